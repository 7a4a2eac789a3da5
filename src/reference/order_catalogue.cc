/*
 * Builds the order catalogue of the target OPD.mdb. Its MX table is filled from the source
 * DRUG.DBF, taking names, prices and dates from the NHI reference MX.mdb; the consultation and
 * dispensing fee items are then added, and the diagnosis list is built. BuildOrderDatabase copies
 * the template databases and the drug table into the target and then drives CatalogueBuild.
 * AddSourceItems must run before AddFeeItems, because the fee pass edits rows the source pass may
 * have written. Each source record either takes a row from one of four reference tables, each
 * opened on first use, or becomes a self-pay row with a generated SE code. Codes that are dropped
 * or merged are recorded in section DUPMX of data.ini, which is saved at the end.
 */
#include "reference/order_catalogue.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "reference/build_files.h"
#include "reference/diagnosis_list.h"
#include "reference/mx_loader.h"
#include "reference/normalize.h"
#include "source/schema.h"
#include "source/source_files.h"

namespace hisconv::reference {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using common::Trim;

// The progress bar is refreshed every 100 records, and pending UI events are processed every 1000.
constexpr std::uint32_t kProgressEvery = 100;
constexpr std::uint32_t kEventEvery = 1000;

// The tables of the NHI reference, in the order a code is looked for when the kind's own table
// does not have it.
enum class RefTable { kMedicine, kOpd, kMaterial, kVaccine };
// AddItem tries the kind's own table first, then these tables in order, skipping the own one. A
// material item, for example, is looked for in material, then medicine, OPD and Vaccine.
constexpr std::array<RefTable, 4> kSearchOrder = {RefTable::kMedicine, RefTable::kOpd,
                                                  RefTable::kMaterial, RefTable::kVaccine};

// These are the table names opened in MX.mdb. The return after the switch covers values outside
// the enum.
std::string_view TableName(RefTable table) {
  switch (table) {
    case RefTable::kMedicine:
      return "medicine";
    case RefTable::kOpd:
      return "OPD";
    case RefTable::kMaterial:
      return "material";
    case RefTable::kVaccine:
      return "Vaccine";
  }
  return "OPD";
}

// The class a code found only in another table takes.
std::string_view ClassOfTable(RefTable table) {
  switch (table) {
    case RefTable::kMedicine:
      return "oral";
    case RefTable::kOpd:
      return "OPD";
    case RefTable::kMaterial:
      return "material";
    case RefTable::kVaccine:
      return "inj";
  }
  return "OPD";
}

struct ItemKind {
  RefTable table;
  std::string_view item_class;
  bool listed;  // false: an unknown letter, whose class comes from the reference row
};

// The kind of item from the first character of DRUG_TYPE (letters are case-sensitive).
ItemKind KindOf(char letter) {
  switch (letter) {
    case '4':
    case 'D':
    case 'E':
    case 'F':
    case 'S':
    case 'T':
      return {RefTable::kOpd, "OPD", true};
    case 'A':
    case 'C':
    case 'P':
      return {RefTable::kOpd, "operate", true};
    case 'H':
    case 'O':
    case 'W':
      return {RefTable::kMedicine, "oral", true};
    case 'I':
      return {RefTable::kMedicine, "inj", true};
    case 'L':
      return {RefTable::kMedicine, "topical", true};
    case 'M':
      return {RefTable::kMaterial, "material", true};
    case 'V':
      return {RefTable::kMaterial, "OPD", true};
    default:
      return {RefTable::kMaterial, "OPD", false};
  }
}

// NHI procedure codes: 62001-88999 and 96000-96030 (compared as text on the first five).
bool IsProcedureCode(std::string_view code) {
  if (code.size() < 5) return false;
  std::string_view head = code.substr(0, 5);
  return (head >= "62001" && head <= "88999") || (head >= "96000" && head <= "96030");
}

// "E2" counts as no code, like an empty one, so such a record always becomes a self-pay row.
bool HasCodeOfItem(std::string_view code) { return !code.empty() && code != "E2"; }

// A reference price: text read as a decimal number (0 when it is not one) or a currency
// column, held in single precision as the reference system keeps it.
double ReferencePrice(const data::Field& field) {
  double value = 0;
  if (const auto* text = std::get_if<std::string>(&field.cell())) {
    std::string_view t = Trim(*text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double parsed = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) value = parsed;
  } else {
    value = field.AsFloat();
  }
  return static_cast<double>(static_cast<float>(value));
}

std::string Utf8(std::string_view cp950) { return common::Cp950ToUtf8(cp950); }

// A date of table OPD (Gregorian "yyyymmdd") as ROC text: the year minus 1911 with three
// digits, then the text's characters 5 to 10.
std::string OpdDateToRoc(std::string_view date, std::string_view code, std::string_view column) {
  std::string_view year_text = date.substr(0, std::min<std::size_t>(4, date.size()));
  std::string_view digits = year_text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  int year = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), year);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw Error(ErrorKind::kFormat, "MX.mdb table OPD, code " + Utf8(code) + ": " +
                                        std::string(column) + " \"" + Utf8(date) +
                                        "\" does not start with a year");
  }
  // The sign stripped for from_chars is restored here.
  if (year_text.front() == '-') year = -year;
  const int roc_year = year - 1911;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, roc_year < 0 ? "-%03d" : "%03d",
                roc_year < 0 ? -roc_year : roc_year);
  std::string text = buffer;
  if (date.size() > 4) text.append(date.substr(4, 6));
  return text;
}

// A date of table material ("yyy/mm/dd") without its separators: the 7th, then the 4th
// character removed.
std::string MaterialDateToRoc(std::string_view date) {
  // For example, "114/03/01" loses index 6 and becomes "114/0301", then loses index 3 and becomes
  // "1140301". Shorter texts lose only the characters they have.
  std::string text(date);
  if (text.size() >= 7) text.erase(6, 1);
  if (text.size() >= 4) text.erase(3, 1);
  return text;
}

// The NHI reference MX.mdb, each table read whole on first use and searched by code from
// memory (without regard to letter case, as the engine compares).
class NhiReference {
 public:
  explicit NhiReference(const fs::path& path) : db_(data::JetDatabase::Open(path)) {}

  // The table's row of `code`, the recordset positioned on it; nullptr when it has none.
  data::Recordset* Find(RefTable table, std::string_view code) {
    // Each table's recordset is opened once and kept. A later Find on the same table moves it, so
    // a returned pointer reads the row of the latest Find.
    std::optional<data::Recordset>& rs = tables_[static_cast<std::size_t>(table)];
    if (!rs) rs.emplace(db_.OpenTable(TableName(table)));
    return rs->Locate("INSUcode", data::Value(code)) ? &*rs : nullptr;
  }

  data::JetDatabase& db() { return db_; }

 private:
  data::JetDatabase db_;
  std::array<std::optional<data::Recordset>, 4> tables_;
};

std::string TextOf(const data::Recordset& rs, std::string_view column) {
  return rs.FieldByName(column).AsText();
}
std::string TrimmedOf(const data::Recordset& rs, std::string_view column) {
  return std::string(Trim(rs.FieldByName(column).AsText()));
}

// Column indexes of DRUG.DBF.
struct DrugFields {
  explicit DrugFields(const data::DbfTable& t)
      : drug_no(t.FieldIndex(source::drug::kCode.name)),
        name(t.FieldIndex(source::drug::kName.name)),
        nhi_code(t.FieldIndex(source::drug::kNhiCode.name)),
        second_name(t.FieldIndex(source::drug::kSecondName.name)),
        type(t.FieldIndex(source::drug::kType.name)),
        date3(t.FieldIndex(source::drug::kDate3.name)),
        unit(t.FieldIndex(source::drug::kUnit.name)),
        cost(t.FieldIndex(source::drug::kCost.name)),
        sale(t.FieldIndex(source::drug::kSale.name)),
        nhi_price(t.FieldIndex(source::drug::kNhiPrice.name)),
        warn(t.FieldIndex(source::drug::kWarning.name)),
        atc(t.FieldIndex(source::drug::kAtcCode.name)),
        usage(t.FieldIndex(source::drug::kUsage.name)) {}
  std::size_t drug_no, name, nhi_code, second_name, type, date3, unit, cost, sale, nhi_price, warn,
      atc, usage;
};

// Holds references only, so every object passed in must outlive the build. The state it keeps
// across records is the code set, the self-pay counter and the tallies.
class CatalogueBuild {
 public:
  CatalogueBuild(const common::Clock& clock, common::UiPort& ui, const UsageRateList& usage_rates,
                 common::IniFile& data_ini, data::Recordset& mx, NhiReference& reference,
                 data::DbfTable& drug)
      : clock_(clock),
        ui_(ui),
        usage_rates_(usage_rates),
        data_ini_(data_ini),
        mx_(mx),
        reference_(reference),
        drug_(drug),
        f_(drug) {}

  void AddSourceItems();
  void AddFeeItems();

 private:
  // This is the trimmed text of a column of the current DRUG.DBF record.
  std::string Field(std::size_t index) const { return std::string(Trim(drug_.View(index))); }
  void AddItem();
  void FillFromReference(const data::Recordset& ref, RefTable table, std::string_view item_class,
                         bool kind_listed, const std::string& name, const std::string& code);
  void FillSelfPay(std::string_view item_class, const std::string& name);
  void SetUsage();

  const common::Clock& clock_;
  common::UiPort& ui_;
  const UsageRateList& usage_rates_;
  common::IniFile& data_ini_;
  data::Recordset& mx_;
  NhiReference& reference_;
  data::DbfTable& drug_;
  DrugFields f_;
  // Filled from MX's existing rows in AddSourceItems and extended by AddItem. A second source
  // record with the same code is therefore caught as a duplicate.
  std::unordered_set<std::string> codes_;  // INSUcode of MX rows, upper-cased
  // This counter numbers the generated codes from SE00000001 upward, once per build.
  int self_pay_counter_ = 0;
  int nhi_found_ = 0;    // records with an NHI code the reference holds
  int nhi_missing_ = 0;  // records with an NHI code the reference lacks (made self-pay rows)
};

void CatalogueBuild::AddSourceItems() {
  for (mx_.First(); !mx_.AtEnd(); mx_.Next()) {
    codes_.insert(common::ToUpperAscii(mx_.FieldByName("INSUcode").AsText()));
  }
  const std::int64_t total = drug_.RecordCount();
  std::uint32_t count = 0;
  auto show = [&]() {
    ui_.SetProgress("CRSGauge", count, total);
    ui_.SetLabel("CRSgono", std::to_string(count));
  };
  for (drug_.First(); !drug_.Eof(); drug_.Next()) {
    AddItem();
    ++count;
    if (count % kProgressEvery == 0) show();
    if (count % kEventEvery == 0) ui_.ProcessEvents();
  }
  // This shows the final count when it is not a multiple of 100. With 250 records, the display
  // updates at 100, 200 and then 250.
  if (count % kProgressEvery != 0) show();
  // Only records with a code of an item are counted, whether the reference has the code or not.
  const std::string counts = std::to_string(nhi_found_ + nhi_missing_);
  if (nhi_missing_ == 0) {
    ui_.Log("統計:有健保碼的項目"_b5 + counts + "筆,健保碼都在健保參考檔MX.mdb找到"_b5);
  } else {
    ui_.Log("警告:有健保碼的項目"_b5 + counts + "筆中有"_b5 + std::to_string(nhi_missing_) +
            "筆的健保碼不在健保參考檔MX.mdb,已做成自費項目"_b5);
  }
}

void CatalogueBuild::AddItem() {
  const std::string name = Field(f_.name);
  // A record without a name is skipped and counted nowhere.
  if (name.empty()) return;
  const std::string code = Field(f_.nhi_code);
  const std::string drug_no = Field(f_.drug_no);

  bool edit_existing = false;
  if (HasCodeOfItem(code)) {
    if (codes_.contains(common::ToUpperAscii(code))) {
      bool overwrite = false;
      if (mx_.Locate("INSUcode", data::Value(code))) {
        // The texts compare as dates when they have the same length. ChangetoMXcode holds the
        // date3 of the record that wrote the row, so with "1140301" over "1130101" the newer
        // record overwrites the row and the earlier record's Tname is mapped to the code. An equal
        // or earlier date drops the new record, and its own number is mapped instead.
        if (Field(f_.date3) > TrimmedOf(mx_, "ChangetoMXcode")) {
          overwrite = true;
          edit_existing = true;
          const std::string former = TrimmedOf(mx_, "Tname");
          if (former != drug_no) WriteCodeMapping(data_ini_, "DUPMX", former, code);
        }
      } else if (name.find("疫苗"_b5) != std::string::npos) {
        overwrite = true;
      } else {
        ui_.Log("找不到健保碼:"_b5 + name + "," + code);
      }
      if (!overwrite) {
        ui_.Log("健保碼重複無覆寫:"_b5 + name + "," + code);
        WriteCodeMapping(data_ini_, "DUPMX", drug_no, code);
        return;
      }
    } else {
      codes_.insert(common::ToUpperAscii(code));
    }
  }

  // The row must be put into Edit or Append mode before the setters that follow.
  if (edit_existing) {
    mx_.Edit();
  } else {
    mx_.Append();
  }

  const std::string type_text = Field(f_.type);
  const ItemKind kind = KindOf(type_text.empty() ? ' ' : type_text.front());
  RefTable table = kind.table;
  std::string_view item_class = kind.item_class;
  if (!kind.listed) {
    const std::string detail = name + "," + code + ",[" + type_text + " ]";
    ui_.Log("分類碼錯誤:"_b5 + detail);
    ui_.Log("分類碼錯誤2:"_b5 + detail);
  }
  // The class of OPD and procedure items is decided by the code. Type 'D' with code "62001B"
  // becomes operate, and type 'A' with "01234C" becomes OPD.
  if (item_class == "OPD" || item_class == "operate") {
    item_class = IsProcedureCode(code) ? "operate" : "OPD";
  }

  const data::Recordset* ref = nullptr;
  // A code found only in another table takes that table's class, so an 'I' item found only in OPD
  // becomes "OPD". The search also runs for "E2", but such a record still becomes self-pay below.
  if (!code.empty()) {
    ref = reference_.Find(table, code);
    for (RefTable other : kSearchOrder) {
      if (ref != nullptr) break;
      if (other == table) continue;
      ref = reference_.Find(other, code);
      if (ref != nullptr) {
        table = other;
        item_class = ClassOfTable(other);
      }
    }
  }
  if (HasCodeOfItem(code) && ref != nullptr) {
    ++nhi_found_;
    FillFromReference(*ref, table, item_class, kind.listed, name, code);
  } else {
    if (HasCodeOfItem(code)) {
      ++nhi_missing_;
      ui_.Log("健保參考檔無此碼:"_b5 + name + "," + code);
    }
    FillSelfPay(item_class, name);
  }
  mx_.Post();
}

void CatalogueBuild::FillFromReference(const data::Recordset& ref, RefTable table,
                                       std::string_view item_class, bool kind_listed,
                                       const std::string& name, const std::string& code) {
  std::string row_class(item_class);
  // Only an unlisted letter takes its class from the reference row. The medicine table decides by
  // dosage form, the material table gives material, and any other table gives operate for a
  // six-character code beginning with 6 to 9.
  if (!kind_listed) {
    if (table == RefTable::kMedicine) {
      const std::string form = TrimmedOf(ref, "DXTYPE");
      if (form.find("眼"_b5) != std::string::npos) {
        row_class = "drop";
      } else if (form == "鼻用噴液劑"_b5 || form == "外用液劑"_b5 || form == "口內膏"_b5 ||
                 form == "栓劑"_b5) {
        row_class = "topical";
      } else if (form == "注射劑"_b5) {
        row_class = "inj";
      } else {
        row_class = "oral";
      }
    } else if (table == RefTable::kMaterial) {
      row_class = "material";
    } else {
      row_class =
          code.size() == 6 && code.front() >= '6' && code.front() <= '9' ? "operate" : "OPD";
    }
  }
  // Material and vaccine rows take their Chinese name from the source record, not from the
  // reference.
  const bool named_by_source = table == RefTable::kMaterial || table == RefTable::kVaccine;
  mx_.SetText("class", row_class);
  mx_.SetText("Sname", name);
  mx_.SetText("Cname", named_by_source ? name : TextOf(ref, "Cname"));
  mx_.SetText("Aname", TrimmedOf(ref, table == RefTable::kMaterial ? "OBJECTNAME" : "ENAME"));
  mx_.SetText("Tname", Field(f_.drug_no));
  mx_.SetCurrency("cost", drug_.Decimal(f_.cost));
  mx_.SetCurrency("selfprice", drug_.Decimal(f_.sale));
  mx_.SetCurrency("INSUprice", ReferencePrice(ref.FieldByName("price")));
  mx_.SetText("INSUcode", code);
  mx_.SetInteger("common", -1);

  const std::string unit_text = Field(f_.unit);
  int unit = UnitCode(unit_text, ui_);
  int perunit = PerUnitCode(unit_text, ui_);
  // A unit that gave 8, being unlisted or a count unit, falls back to the codes of the class for a
  // medicine row. "drop" arises only for unlisted letters.
  if (unit == 8 && table == RefTable::kMedicine) {
    if (row_class == "oral") {
      unit = 1;
      perunit = 2;
    } else if (row_class == "drop") {
      unit = 2;
      perunit = 1;
    } else if (row_class == "inj") {
      unit = 5;
      perunit = 4;
    } else if (row_class == "topical") {
      unit = 3;
      perunit = 1;
    }
  }
  int status = 0;
  mx_.SetText("Ocode", "");
  mx_.SetText("Scode", "");
  mx_.SetText("indication", "");
  mx_.SetText("document", "");
  mx_.SetText("warning", Field(f_.warn));

  switch (table) {
    case RefTable::kMedicine: {
      const std::string oral = TrimmedOf(ref, "oral");
      // An oral mark of "a1" runs after the fallback and overrides it, giving status 32, unit 2
      // and perunit 4.
      if (oral == "a1") {
        status = 32;
        perunit = 4;
        unit = 2;
      }
      mx_.SetText("content", TrimmedOf(ref, "content"));
      mx_.SetBoolean("IsComPlex", TrimmedOf(ref, "complex") == "Y");
      mx_.SetText("OralTablet", oral);
      mx_.SetText("StartDate", TextOf(ref, "StartDate"));
      mx_.SetText("EndDate", TextOf(ref, "EndDate"));
      mx_.SetText("DXtype", TrimmedOf(ref, "DXtype"));
      mx_.SetText("ATCcode", TrimmedOf(ref, "ATCcode"));
      mx_.SetText("INSUmark", "");
      break;
    }
    case RefTable::kVaccine:
      // A vaccine always gets unit 6 and perunit 4, whatever its unit text gave. Its Gregorian
      // start date becomes ROC text, or empty when it is not eight characters.
      perunit = 4;
      unit = 6;
      mx_.SetText("content", "");
      mx_.SetBoolean("IsComPlex", false);
      mx_.SetText("OralTablet", "");
      mx_.SetText("StartDate", IsoToRocText(TextOf(ref, "StartDate")));
      mx_.SetText("EndDate", "");
      mx_.SetText("DXtype", TrimmedOf(ref, "DXtype"));
      mx_.SetText("ATCcode", "");
      mx_.SetText("INSUmark", "");
      break;
    case RefTable::kOpd:
    case RefTable::kMaterial: {
      mx_.SetText("content", "");
      mx_.SetText("OralTablet", "");
      mx_.SetText("DXtype", "");
      mx_.SetText("ATCcode", "");
      mx_.SetBoolean("IsComPlex", false);
      const std::string start = TextOf(ref, "StartDate");
      const std::string end = TextOf(ref, "EndDate");
      if (table == RefTable::kOpd) {
        mx_.SetText("StartDate", OpdDateToRoc(start, code, "StartDate"));
        mx_.SetText("EndDate", OpdDateToRoc(end, code, "EndDate"));
      } else {
        mx_.SetText("StartDate", MaterialDateToRoc(start));
        mx_.SetText("EndDate", MaterialDateToRoc(end));
      }
      mx_.SetText("INSUmark", TextOf(ref, "INSUmark"));
      break;
    }
  }
  mx_.SetInteger("unit", unit);
  mx_.SetInteger("perunit", perunit);
  mx_.SetInteger("status", status);
  SetUsage();
  mx_.SetText("ChangetoMXname", "");
  // This stores the record's date3 for the comparison in AddItem when the same code comes again.
  mx_.SetText("ChangetoMXcode", Field(f_.date3));
}

// Used both for records without a code of an item and for codes the reference lacks. The generated
// code is not added to codes_. The row gets status 2, perunit 0, and today's date as both start
// and end.
void CatalogueBuild::FillSelfPay(std::string_view item_class, const std::string& name) {
  ++self_pay_counter_;
  char self_pay_code[16];
  // For example, counter 1 gives "SE00000001".
  std::snprintf(self_pay_code, sizeof self_pay_code, "SE%08d", self_pay_counter_);
  mx_.SetText("class", item_class);
  mx_.SetText("Sname", name);
  mx_.SetText("Cname", name);
  mx_.SetText("Aname", Field(f_.second_name));
  mx_.SetText("Tname", Field(f_.drug_no));
  mx_.SetCurrency("cost", drug_.Decimal(f_.cost));
  mx_.SetCurrency("selfprice", drug_.Decimal(f_.sale));
  mx_.SetCurrency("INSUprice", drug_.Decimal(f_.nhi_price));
  mx_.SetText("INSUcode", self_pay_code);
  mx_.SetInteger("common", -1);
  mx_.SetInteger("perunit", 0);
  mx_.SetInteger("unit", UnitCode(Field(f_.unit), ui_));
  mx_.SetInteger("status", 2);
  for (std::string_view column : {"Ocode", "Scode", "indication", "document", "content",
                                  "OralTablet", "DXtype", "INSUmark"}) {
    mx_.SetText(column, "");
  }
  mx_.SetBoolean("IsComPlex", false);
  mx_.SetText("warning", Field(f_.warn));
  mx_.SetText("ATCcode", Field(f_.atc));
  const std::string today = common::DateToRoc(clock_.Today());
  mx_.SetText("StartDate", today);
  mx_.SetText("EndDate", today);
  SetUsage();
  mx_.SetText("ChangetoMXname", "");
  mx_.SetText("ChangetoMXcode", "");
}

// The INI list is consulted first. A text that it lacks, or that it lists with 0, goes to
// NormalizeUsage; a recognised result replaces the text, as "tid" becomes "TID" with 3000. An
// unrecognised text is replaced by its UseMethodFix entry in data.ini with ASORDER's rate of 1000,
// or else it is logged and kept as typed with rate 0. An empty text stays empty with 0.
void CatalogueBuild::SetUsage() {
  std::string use_method = Field(f_.usage);
  int rate_index = usage_rates_.Find(use_method).value_or(0);
  if (!use_method.empty() && rate_index == 0) {
    NormalizedUsage normalized = NormalizeUsage(use_method);
    if (normalized.unrecognised.empty()) {
      use_method = normalized.usage;
      rate_index = normalized.rate_index;
    } else {
      std::string fix = data_ini_.ReadString("UseMethodFix", use_method, "");
      if (!fix.empty()) {
        use_method = fix;
        rate_index = normalized.rate_index;
      } else {
        ui_.Log("不明使用頻率:"_b5 + use_method);
      }
    }
  }
  mx_.SetText("UseMethod", use_method);
  mx_.SetInteger("RateIndex", rate_index);
}

// Selects six-character codes that begin with 0 and end in C or D, below "06000A".
void CatalogueBuild::AddFeeItems() {
  ui_.Log("處理OPD.MDB診察費藥事服務費設定"_b5);
  data::Recordset fees = reference_.db().Select(
      "select * from OPD where ((INSUCODE like '0____C') or (INSUCODE like '0____D')) and "
      "(INSUCODE<'06000A')");
  for (; !fees.AtEnd(); fees.Next()) {
    const std::string code = TrimmedOf(fees, "INSUcode");
    const std::string name = TrimmedOf(fees, "CNAME");
    const double price = ReferencePrice(fees.FieldByName("price"));
    // A row already holding the code is overwritten in place. Its former Tname is mapped to the
    // code unless it is empty or equal to the fee name.
    if (mx_.Locate("INSUcode", data::Value(code))) {
      // A source item of this code loses its own code here; the chart conversion and the
      // order sets find it through DUPMX, as they find a merged item.
      const std::string former = TrimmedOf(mx_, "Tname");
      if (!former.empty() && former != name) WriteCodeMapping(data_ini_, "DUPMX", former, code);
      mx_.Edit();
    } else {
      mx_.Append();
    }
    // Fee rows carry the name in all four name columns and one price in all three price columns.
    // They have common 0 where source rows have -1, and unit 8.
    mx_.SetText("class", "OPD");
    for (std::string_view column : {"Sname", "Cname", "Aname", "Tname"}) {
      mx_.SetText(column, name);
    }
    mx_.SetCurrency("cost", price);
    mx_.SetCurrency("selfprice", price);
    mx_.SetCurrency("INSUprice", price);
    mx_.SetText("INSUcode", code);
    mx_.SetInteger("common", 0);
    mx_.SetInteger("perunit", 0);
    mx_.SetInteger("unit", 8);
    mx_.SetInteger("status", 0);
    for (std::string_view column :
         {"Ocode", "Scode", "indication", "warning", "document", "content", "OralTablet", "DXtype",
          "ATCcode", "UseMethod", "ChangetoMXname", "ChangetoMXcode"}) {
      mx_.SetText(column, "");
    }
    mx_.SetBoolean("IsComPlex", false);
    mx_.SetInteger("RateIndex", 0);
    // OpdDateToRoc throws on a date that does not start with a year, which stops the build.
    mx_.SetText("StartDate", OpdDateToRoc(TextOf(fees, "StartDate"), code, "StartDate"));
    mx_.SetText("EndDate", OpdDateToRoc(TextOf(fees, "EndDate"), code, "EndDate"));
    mx_.Post();
  }
}

// Matches the file name without regard to letter case. Without a match it returns the plain joined
// path, so the later open reports that path.
fs::path ProgramFile(const fs::path& program_folder, std::string_view name) {
  return common::ResolveIgnoreCase(program_folder, name).value_or(program_folder / name);
}

}  // namespace

void BuildOrderDatabase(const common::ConversionFolders& folders, const common::Clock& clock,
                        common::UiPort& ui) {
  ui.Log("製作新的診斷處置資料庫"_b5);
  ui.SetLabel("CRSgono", "0");
  // The usage rates are read and checked before any file is copied, so a bad entry stops the build
  // before it writes anything.
  const UsageRateList usage_rates =
      UsageRateList::Load(ProgramFile(folders.program_folder, "KESTRO.INI"));
  common::IniFile data_ini = common::IniFile::Load(
      folders.data_ini.empty() ? folders.clinic_folder / "data.ini" : folders.data_ini);

  common::CreateFolders(common::ResolveForWrite(folders.target_root, "Kestro"));
  const fs::path opd_path = common::ResolveForWrite(folders.target_root, "Kestro/OPD.mdb");
  // OPD.mdb and PERSONAL.mdb are replaced by fresh copies of their templates on each run, and
  // table DX is then emptied.
  ReplaceWithCopy(ProgramFile(folders.program_folder, "OPDbak.mdb"), opd_path);
  ReplaceWithCopy(ProgramFile(folders.program_folder, "PERSONALbak.mdb"),
                  common::ResolveForWrite(folders.target_root, "Kestro/PERSONAL.mdb"));

  data::JetDatabase opd = data::JetDatabase::Open(opd_path);
  opd.Execute("delete from DX");

  // DRUG.DBF is copied into the target root and opened there, so the source folder is only read.
  ReplaceWithCopy(source::FindSourceFile(folders.source_folder, source::kDrugTable)
                      .value_or(folders.source_folder / source::kDrugTable),
                  common::ResolveForWrite(folders.target_root, "DRUG.DBF"));
  data::DbfTable drug = data::DbfTable::Open(folders.target_root, "DRUG.DBF");
  ui.SetProgress("CRSGauge", 0, drug.RecordCount());
  ui.SetLabel("CRStotalNo", std::to_string(drug.RecordCount()));

  {
    data::Recordset mx = opd.OpenTable("MX");
    NhiReference reference(ProgramFile(folders.program_folder, "MX.mdb"));
    WarnWhenNoNhiDrugs(reference.db(), ui);
    CatalogueBuild build(clock, ui, usage_rates, data_ini, mx, reference, drug);
    build.AddSourceItems();
    build.AddFeeItems();
    mx.Close();
  }

  BuildDiagnosisList(folders, opd, data_ini, ui);
  opd.Close();
  // data.ini is saved last, keeping the DUPMX entries of both passes. If anything earlier throws,
  // those entries are never saved.
  data_ini.Save();
  ui.Log("診斷處置資料庫OPD.mdb製作完成"_b5);
}

}  // namespace hisconv::reference
