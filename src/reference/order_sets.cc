/*
 * Turns the source's per-diagnosis order groups of TREAT.DBF into order sets of PERSONAL.mdb in
 * two passes. The first pass copies TREAT.DBF into TargetRoot and translates each record against
 * MX and DX of OPD.mdb and the INI settings into an OrderLine. It appends that line to the scratch
 * MXquick table of ANTCHECK.MDB, tagged with its diagnosis short name and group number, and
 * collects the diagnoses in first-seen order. The second pass runs after OPD.mdb is closed and
 * filters the staging table per diagnosis and group 1 to 8. It creates an MXset row per non-empty
 * group, copies that group's lines to MXquick and writes one DXtoMX row per diagnosis with a bit
 * mask of its groups.
 */
#include "reference/order_sets.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "reference/default_order.h"
#include "reference/normalize.h"
#include "source/schema.h"
#include "source/source_files.h"

namespace hisconv::reference {

namespace {

using namespace hisconv::literals;
using data::JetDatabase;
using data::Recordset;

// Widths in bytes of the parts of an order line, as the chart's order lines hold them.
constexpr std::size_t kCodeWidth = 12;
// Each width is applied through Cut in TranslateLine, so a value ending in a double-byte character
// may come out one byte shorter than its width.
constexpr std::size_t kSpecialCodeWidth = 2;
constexpr std::size_t kSecondaryCodeWidth = 9;
constexpr std::size_t kShortNameWidth = 26;
constexpr std::size_t kDoseUnitWidth = 4;
constexpr std::size_t kUsageWidth = 18;
constexpr std::size_t kRouteWidth = 6;
constexpr std::size_t kTotalUnitWidth = 6;
constexpr std::size_t kRemarkWidth = 42;
// Bytes of the diagnosis name that start a set's name.
constexpr std::size_t kSetNameStem = 24;
// Only SubSetNo values 1 to 8 become sets; staged lines with any other group number stay in the
// staging table and are never copied. Group k sets bit k−1 of DXtoMX.checkStatus.
constexpr int kGroupsPerDiagnosis = 8;

// Status bits of MX.status.
constexpr std::int64_t kSelfPay = 2;
// TranslateLine tests kSelfPay before kNoCharge, so an item carrying both bits is priced as
// self-pay; kByTheBottle matters only to the oral class in ApplyClass.
constexpr std::int64_t kNoCharge = 8;
constexpr std::int64_t kByTheBottle = 32;

// A cut that never leaves half a double-byte character behind: the set names are followed by
// "_" + k, which a dangling lead byte would swallow as its trail byte.
std::string Cut(std::string_view text, std::size_t width) {
  // Example: width 5 on "AB" followed by three double-byte characters would end on the lead byte
  // at offset 4, so the cut keeps 4 bytes, "AB" plus one character.
  return std::string(text.substr(0, common::CharBoundary(text, width)));
}

// The settings of one run.
struct Settings {
  // Consulted first for a line's usage; a usage it does not list falls back to NormalizeUsage.
  UsageRateList usage_rates;  // KESTRO.INI [MXuseMethod]
  // Only read in this step; nothing here writes data.ini back.
  common::IniFile data_ini;   // [DUPMX], [DXcodefix], [UseMethodFix]
};

// One translated TREAT.DBF line, as it is staged.
struct OrderLine {
  std::string insu_code;
  std::string s_code;
  std::string o_code;
  std::string s_name;
  // Held ×100, so the default 100 means one unit per use. It is kept only when neither the STAT
  // case nor DoseOverDays (oral items, and topical MX items of unit 1) replaces it.
  std::int64_t dose = 100;
  std::string unit;
  std::string rate;
  int rate_index = 0;
  // ApplyClass sets the route in each of its branches, so this default never reaches a staged
  // line.
  std::string route = "PO";
  std::int64_t days = 0;
  double total = 0;
  std::string total_unit;
  // Stays 100 except for the material class, which ApplyClass sets to 105.
  std::int64_t addition = 100;
  double price = 0;
  std::int64_t mode = 16;
  // Becomes kSelfPay or kNoCharge only for MX items carrying that bit; default orders keep 0.
  std::int64_t status = 0;
  std::string note;
};

// What the line needs of its item: an MX row or a default order.
struct Item {
  // False means the item came from DefaultOrder; then unit, status, dx_type and the MX prices stay
  // zero or empty, and only default_price prices the line.
  bool from_mx = false;
  std::string mx_class;
  std::int64_t unit = 0;
  std::int64_t status = 0;
  std::string dx_type;
  double insu_price = 0;
  double self_price = 0;
  double default_price = 0;
};

// KESTRO.INI is looked up in the program folder regardless of case. When no entry matches, the
// plain path is still handed to UsageRateList::Load.
Settings LoadSettings(const common::ConversionFolders& folders) {
  Settings settings;
  std::filesystem::path kestro = common::ResolveIgnoreCase(folders.program_folder, "KESTRO.INI")
                                     .value_or(folders.program_folder / "KESTRO.INI");
  settings.usage_rates = UsageRateList::Load(kestro);
  settings.data_ini = common::IniFile::Load(folders.data_ini);
  return settings;
}

// TargetRoot TREAT.DBF, replaced by a fresh copy of the source's Z\TREAT.DBF (with its memo file
// when there is one).
std::filesystem::path CopyTreatTable(const common::ConversionFolders& folders) {
  // The source table must exist before anything in TargetRoot is deleted, so a missing source
  // leaves the earlier copy in place.
  auto source = source::FindSourceFile(folders.source_folder, source::kTreatTable);
  if (!source) {
    throw Error(ErrorKind::kNotFound,
                common::PathForMessage(folders.source_folder / "Z" / "TREAT.DBF") +
                    ": the source's order-set table is missing");
  }
  std::filesystem::path target = folders.target_root / "TREAT.DBF";
  // Every table and memo file of that name is removed first, whatever the case of its name, so a
  // memo file of an earlier copy cannot pair with the new table. The while loop repeats because
  // several case variants can coexist.
  for (std::string_view name : {"TREAT.DBF", "TREAT.DBT", "TREAT.FPT"}) {
    while (auto old = common::FindEntryIgnoreCase(folders.target_root, name)) {
      std::error_code ec;
      std::filesystem::remove(*old, ec);
      if (ec) {
        throw Error(ErrorKind::kIo,
                    common::PathForMessage(*old) + ": cannot delete: " + ec.message());
      }
    }
  }
  auto copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      throw Error(ErrorKind::kIo, common::PathForMessage(from) + ": cannot copy to " +
                                      common::PathForMessage(to) + ": " + ec.message());
    }
  };
  copy(*source, target);
  for (std::string_view memo : {"TREAT.DBT", "TREAT.FPT"}) {
    // Memo files are searched case-insensitively beside the found table and copied under
    // upper-case names.
    if (auto found = common::FindEntryIgnoreCase(source->parent_path(), memo)) {
      copy(*found, folders.target_root / std::string(memo));
    }
  }
  return target;
}

// The MX row of a source order code: by Tname; else by the NHI code DUPMX gives it; else by the
// code as an NHI code. Leaves `mx` on the row when found.
bool FindItem(Recordset& mx, const std::string& code, const common::IniFile& data_ini) {
  // A Tname match wins over DUPMX. A DUPMX entry, once present, replaces the plain INSUcode lookup
  // instead of adding to it: if its NHI code is not in MX, the result is false without trying
  // `code` itself.
  if (mx.Locate("Tname", code)) return true;
  std::string replacement(common::Trim(data_ini.ReadString("DUPMX", code, "")));
  if (!replacement.empty()) return mx.Locate("INSUcode", replacement);
  return mx.Locate("INSUcode", code);
}

// The dose per use × 100 that spreads `total` over the days at the usage's rate.
std::int64_t DoseOverDays(const OrderLine& line) {
  // Zero days or a zero rate index keep one unit, avoiding a division by zero. Otherwise, e.g.
  // total 9, days 3, rate_index 3000 gives RoundHalfUp(9·100000/3/3000) = 100.
  if (line.days == 0 || line.rate_index == 0) return 100;
  return common::RoundHalfUp(line.total * 100000.0 / static_cast<double>(line.days) /
                             static_cast<double>(line.rate_index));
}

// Mode, units, route and dose by the item's class.
void ApplyClass(const Item& item, OrderLine& line) {
  // Classes compare case-insensitively. Any class other than drop, oral, inj and topical falls to
  // the last branch, where special, operate and material refine mode 16.
  const std::string& c = item.mx_class;
  auto is = [&c](std::string_view name) { return common::EqualsIgnoreCase(c, name); };
  if (is("drop")) {
    line.mode = 1;
    line.unit = "gtt";
    line.total_unit = "drop";
    line.route = "OU";
  } else if (is("oral")) {
    line.mode = 2;
    line.unit = "tab";
    line.total_unit = "tab";
    line.route = "PO";
    // Only MX rows carry the bottle bit. Total is forced to 1 before DoseOverDays, so the dose
    // spreads one bottle over the days.
    if (item.from_mx && (item.status & kByTheBottle) != 0) {
      line.unit = "ml";
      line.total_unit = "bot";
      line.total = 1;
    }
    line.dose = DoseOverDays(line);
  } else if (is("inj")) {
    line.mode = 4;
    line.unit = "ml";
    line.total_unit = "amp";
    line.route = "IM";
  } else if (is("topical")) {
    line.mode = 8;
    // MX topicals of unit 1 are counted like tablets, with the route taken from the dosage form in
    // DXtype; unknown forms get XX.
    if (item.from_mx && item.unit == 1) {
      line.unit = "tab";
      line.total_unit = "tab";
      std::string_view form = common::Trim(item.dx_type);
      if (form == "陰道錠"_b5) {
        line.route = "VAG";
      } else if (form == "栓劑"_b5) {
        line.route = "RECT";
      } else {
        line.route = "XX";
      }
      line.dose = DoseOverDays(line);
    } else {
      line.unit = "gtt";
      line.total_unit = "tube";
      line.route = "SKIN";
    }
  } else {
    line.mode = 16;
    if (is("special")) line.mode = 32;
    if (is("operate")) line.mode = 64;
    if (is("material")) {
      line.mode = 128;
      line.addition = 105;
    }
    // Non-drug classes have no dose unit; the total unit is the generic count text.
    line.unit.clear();
    line.total_unit = "次(個)"_b5;
    line.route = "XX";
  }
}

// The TREAT.DBF fields a line reads.
struct TreatFields {
  std::size_t drug_no, no, ps, qty, memo, sick_code, seq;
  // Field indices are resolved once per table and then reused for every record.
  explicit TreatFields(const data::DbfTable& t)
      : drug_no(t.FieldIndex(source::treat::kOrderCode.name)),
        no(t.FieldIndex(source::treat::kUsage.name)),
        ps(t.FieldIndex(source::treat::kDays.name)),
        qty(t.FieldIndex(source::treat::kQuantity.name)),
        memo(t.FieldIndex(source::treat::kMemo.name)),
        sick_code(t.FieldIndex(source::treat::kDiagnosis.name)),
        seq(t.FieldIndex(source::treat::kSequence.name)) {}
};

// The order line of the current TREAT.DBF record and the short name of its diagnosis, or nullopt
// (logged) when its item or diagnosis is not found.
std::optional<std::pair<OrderLine, std::string>> TranslateLine(const data::DbfTable& treat,
                                                               const TreatFields& f, Recordset& mx,
                                                               Recordset& dx,
                                                               const Settings& settings,
                                                               common::UiPort& ui) {
  std::string code(treat.View(f.drug_no));
  OrderLine line;
  Item item;
  // The MX cursor stays on the found row while its columns are read; the same cursor serves the
  // next line's lookup.
  if (FindItem(mx, code, settings.data_ini)) {
    item.from_mx = true;
    line.insu_code = mx.FieldByName("INSUcode").AsText();
    line.s_code = mx.FieldByName("Scode").AsText();
    line.o_code = mx.FieldByName("Ocode").AsText();
    line.s_name = mx.FieldByName("Sname").AsText();
    item.mx_class = mx.FieldByName("class").AsText();
    item.unit = mx.FieldByName("unit").AsInteger();
    item.status = mx.FieldByName("status").AsInteger();
    item.dx_type = mx.FieldByName("DXtype").AsText();
    item.insu_price = mx.FieldByName("INSUprice").AsCurrency();
    item.self_price = mx.FieldByName("selfprice").AsCurrency();
  } else if (auto fallback = DefaultOrder(code)) {
    line.insu_code = fallback->code;
    line.s_name = fallback->name;
    item.mx_class = fallback->mx_class;
    item.default_price = fallback->price;
  } else {
    ui.Log("OPD.mdb找不到組合處置:["_b5 + code + "] ");
    return std::nullopt;
  }
  // The cuts follow the choice of source, so MX and default-order texts alike fit the chart's
  // widths.
  line.insu_code = Cut(line.insu_code, kCodeWidth);
  line.s_code = Cut(line.s_code, kSpecialCodeWidth);
  line.o_code = Cut(line.o_code, kSecondaryCodeWidth);
  line.s_name = Cut(line.s_name, kShortNameWidth);
  // Days are read before the usage and quantity because the per-day total and DoseOverDays both
  // need them.
  line.days = treat.Integer(f.ps);

  std::string usage(common::Trim(treat.View(f.no)));
  // UseMethodFix rewrites the usage before any lookup; the rewritten usage also decides the STAT
  // case below.
  if (auto fixed = settings.data_ini.Get("UseMethodFix", usage)) usage = *fixed;
  if (auto rate = settings.usage_rates.Find(usage)) {
    line.rate = usage;
    line.rate_index = *rate;
  } else {
    NormalizedUsage normalized = NormalizeUsage(usage);
    line.rate = normalized.usage;
    line.rate_index = normalized.rate_index;
    // An unrecognised usage is only logged; the line is still staged with the normalized rate.
    if (!normalized.unrecognised.empty()) {
      ui.Log("組合使用不明頻率語法:["_b5 + normalized.unrecognised + "]");
    }
  }

  double quantity = treat.Decimal(f.qty);
  // STAT takes the quantity as both total and dose ×100, e.g. 1.5 gives dose 150. ApplyClass runs
  // afterwards and, for oral or unit-1 topical items, replaces that dose with DoseOverDays.
  if (common::EqualsIgnoreCase(usage, "STAT")) {
    line.total = quantity;
    line.dose = common::RoundHalfUp(quantity * 100.0);
  } else {
    // For MX items of unit 1, or default orders of class oral, the quantity is per day: e.g. 3
    // over 5 days gives total 15.
    bool per_day = item.from_mx ? item.unit == 1 : common::EqualsIgnoreCase(item.mx_class, "oral");
    line.total = per_day ? quantity * static_cast<double>(line.days) : quantity;
  }
  // Must follow the total, because DoseOverDays inside ApplyClass reads it.
  ApplyClass(item, line);

  if (item.from_mx) {
    line.price = item.insu_price;
    if ((item.status & kSelfPay) != 0) {
      line.status = kSelfPay;
      line.price = item.self_price;
    } else if ((item.status & kNoCharge) != 0) {
      line.status = kNoCharge;
      line.price = 0;
    }
  } else {
    line.price = item.default_price;
  }
  line.note = std::string(common::Trim(treat.View(f.memo)));

  // These cuts come after ApplyClass because it sets the unit, route and total unit.
  line.unit = Cut(line.unit, kDoseUnitWidth);
  line.rate = Cut(line.rate, kUsageWidth);
  line.route = Cut(line.route, kRouteWidth);
  line.total_unit = Cut(line.total_unit, kTotalUnitWidth);
  line.note = Cut(line.note, kRemarkWidth);

  // A DXcodefix entry redirects the lookup to DX.ICD10. Without one, the trimmed source code is
  // matched against DX.refText; a DXcodefix miss does not fall back to refText.
  std::string diagnosis(common::Trim(treat.View(f.sick_code)));
  bool found = false;
  if (auto icd10 = settings.data_ini.Get("DXcodefix", diagnosis)) {
    found = dx.Locate("ICD10", *icd10);
  } else {
    found = dx.Locate("refText", diagnosis);
  }
  if (!found) {
    ui.Log("OPD找不到組合診斷:["_b5 + diagnosis + "] ");
    return std::nullopt;
  }
  // DX is still on the located row, so its Sname names the diagnosis the line is grouped under.
  return std::make_pair(std::move(line), dx.FieldByName("Sname").AsText());
}

// The columns not carried by OrderLine (classID, defDose, defUnit, cost, pertimeN, perTimeU) are
// written as zero or empty. The price is rounded to 2 decimals here and again when copied.
void StageLine(Recordset& staging, const OrderLine& line, const std::string& dx_name,
               std::int64_t group) {
  staging.Append();
  staging.SetInteger("classID", 0);
  staging.SetText("INSUcode", line.insu_code);
  staging.SetText("sCode", line.s_code);
  staging.SetText("oCode", line.o_code);
  staging.SetText("sName", line.s_name);
  staging.SetInteger("defDose", 0);
  staging.SetText("defUnit", "");
  staging.SetInteger("dose", line.dose);
  staging.SetText("Unit", line.unit);
  staging.SetText("rate", line.rate);
  staging.SetText("route", line.route);
  staging.SetInteger("days", line.days);
  staging.SetCurrency("total", line.total);
  staging.SetText("totalunit", line.total_unit);
  staging.SetInteger("addition", line.addition);
  staging.SetCurrency("cost", 0);
  staging.SetCurrency("price", RoundToDecimals(2, line.price));
  staging.SetInteger("pertimeN", 0);
  staging.SetText("perTimeU", "");
  staging.SetInteger("mode", line.mode);
  staging.SetInteger("status", line.status);
  staging.SetText("note", line.note);
  staging.SetFloat("rateIndex", line.rate_index);
  staging.SetText("DXname", dx_name);
  staging.SetInteger("SubSetNo", group);
  staging.Post();
}

// The staged lines of one set (the staging recordset filtered to them) as MXquick rows.
void CopySetLines(Recordset& staging, Recordset& quick, std::int64_t class_id, double now) {
  // Several text columns get these two blanks appended and note gets one; INSUcode and Sname are
  // copied as they are.
  static constexpr std::string_view kTwoBlanks = "  ";
  for (; !staging.AtEnd(); staging.Next()) {
    auto text = [&staging](std::string_view column) {
      return staging.FieldByName(column).AsText();
    };
    auto integer = [&staging](std::string_view column) {
      return staging.FieldByName(column).AsInteger();
    };
    quick.Append();
    quick.SetInteger("classID", class_id);
    quick.SetText("INSUcode", text("INSUcode"));
    quick.SetText("Scode", text("sCode") + std::string(kTwoBlanks));
    quick.SetText("Ocode", text("oCode") + std::string(kTwoBlanks));
    quick.SetText("Sname", text("sName"));
    quick.SetInteger("defDose", integer("defDose"));
    quick.SetText("defUnit", text("defUnit") + std::string(kTwoBlanks));
    quick.SetInteger("dose", integer("dose"));
    quick.SetText("Unit", text("Unit") + std::string(kTwoBlanks));
    quick.SetText("rate", text("rate") + std::string(kTwoBlanks));
    quick.SetFloat("RateIndex", staging.FieldByName("rateIndex").AsFloat());
    quick.SetText("route", text("route") + std::string(kTwoBlanks));
    quick.SetInteger("days", integer("days"));
    quick.SetCurrency("total", staging.FieldByName("total").AsCurrency());
    quick.SetText("totalUnit", text("totalunit") + std::string(kTwoBlanks));
    quick.SetInteger("addition", integer("addition"));
    quick.SetCurrency("cost", staging.FieldByName("cost").AsCurrency());
    quick.SetCurrency("price", RoundToDecimals(2, staging.FieldByName("price").AsCurrency()));
    quick.SetInteger("pertimeN", integer("pertimeN"));
    quick.SetText("pertimeU", text("perTimeU") + std::string(kTwoBlanks));
    quick.SetInteger("mode", integer("mode"));
    // Every copied line carries the same `now`, taken once per run.
    quick.SetDateTime("date", now);
    quick.SetInteger("dateMode", 0);
    quick.SetInteger("status", integer("status"));
    quick.SetText("note", text("note") + " ");
    quick.Post();
  }
}

}  // namespace

double RoundToDecimals(int decimals, double x) {
  double f = std::pow(10.0, decimals);
  // Example: decimals 2, x = 0.125 gives trunc(12.5 + 0.5)/100 = 0.13, and x = −0.125 gives −0.13.
  // Zero takes the second branch and yields −0.0, which compares equal to 0.
  return x > 0 ? std::trunc(x * f + 0.5) / f : std::trunc(x * f - 0.5) / f;
}

void BuildOrderSets(const common::ConversionFolders& folders, const common::Clock& clock,
                    common::UiPort& ui) {
  Settings settings = LoadSettings(folders);
  std::filesystem::path kestro = common::ResolveForWrite(folders.target_root, "Kestro");

  // The staging table lives in ANTCHECK.MDB, apart from the OPD and PERSONAL databases being read
  // and written.
  JetDatabase work = JetDatabase::Open(folders.target_root / "ANTCHECK.MDB");
  // The staging table is this step's scratch: lines left by an earlier run would join the sets.
  work.Execute("delete from MXquick");
  Recordset staging = work.OpenTable("MXquick");
  JetDatabase opd = JetDatabase::Open(kestro / "OPD.mdb");
  Recordset mx = opd.OpenTable("MX");
  Recordset dx = opd.OpenTable("DX");

  data::DbfTable treat = data::DbfTable::OpenPath(CopyTreatTable(folders));
  TreatFields fields(treat);

  // Diagnosis names in order of first appearance, compared without regard to case.
  std::vector<std::string> diagnoses;
  std::unordered_set<std::string> seen;
  for (treat.First(); !treat.Eof(); treat.Next()) {
    // Records with an empty order code are skipped without a log.
    if (treat.View(fields.drug_no).empty()) continue;
    auto translated = TranslateLine(treat, fields, mx, dx, settings, ui);
    if (!translated) continue;
    auto& [line, dx_name] = *translated;
    // The group number comes from the record's sequence field; only values 1 to 8 are read back
    // later.
    StageLine(staging, line, dx_name, treat.Integer(fields.seq));
    // The first spelling of a name is kept, and later names differing only in ASCII case add no
    // second DXtoMX row.
    if (seen.insert(common::ToUpperAscii(dx_name)).second) diagnoses.push_back(dx_name);
  }
  // MX and DX are needed only for translation, so OPD.mdb is closed before PERSONAL.mdb is opened.
  mx.Close();
  dx.Close();
  opd.Close();

  JetDatabase personal = JetDatabase::Open(kestro / "PERSONAL.mdb");
  Recordset sets = personal.OpenTable("MXset");
  Recordset quick = personal.OpenTable("MXquick");
  Recordset dx_to_mx = personal.OpenTable("DXtoMX");
  double now = clock.Now();
  for (const std::string& dx_name : diagnoses) {
    // The DXtoMX row is opened before the group loop, which fills its slot columns while MXset and
    // MXquick get rows of their own. A diagnosis whose lines all lie outside groups 1 to 8 still
    // gets a row, with mask 0.
    dx_to_mx.Append();
    std::int64_t mask = 0;
    for (int k = 1; k <= kGroupsPerDiagnosis; ++k) {
      staging.SetFilter("DXname=? and SubSetNo=?", {dx_name, k});
      if (staging.AtEnd()) continue;
      // Example: group 3 of a 30-byte ASCII name yields its first 24 bytes plus "_3".
      std::string set_name = Cut(dx_name, kSetNameStem) + "_" + std::to_string(k);
      sets.Append();
      sets.SetText("setName", set_name);
      sets.SetText("owner", "NA");
      // Every set gets classMode oral, whatever its lines hold.
      sets.SetText("classMode", "oral");
      sets.Post();
      // The first set of that name: two diagnoses that share their first 24 bytes and a group
      // number both point to the first one's set.
      std::int64_t class_id = sets.Lookup("setName", set_name, "classID")->AsInteger();
      // Groups 1 and 3 give 1 + 4 = 5.
      mask += std::int64_t{1} << (k - 1);
      std::string slot = std::to_string(k);
      dx_to_mx.SetText("name" + slot, slot);
      dx_to_mx.SetInteger("classID" + slot, class_id);
      dx_to_mx.SetText("setname" + slot, set_name);
      CopySetLines(staging, quick, class_id, now);
    }
    dx_to_mx.SetText("DXname", dx_name);
    dx_to_mx.SetText("owner", "NA");
    dx_to_mx.SetInteger("checkStatus", mask);
    dx_to_mx.Post();
  }
  staging.Close();
  work.Close();
  sets.Close();
  quick.Close();
  dx_to_mx.Close();
  personal.Close();
}

}  // namespace hisconv::reference
