// End to end: a generated clinic goes through `hisconv convert --steps basic,patients,charts`,
// and every visit the chart files hold is compared field by field with the source row it came
// from. The expected values are worked out here from the source tables and the clinic's
// settings and catalogues, by the conversion's rules written out again, so that a fault of the
// conversion shows as a mismatch rather than being repeated by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/tables.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "reference/default_order.h"
#include "reference/normalize.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"
#include "store/store_check.h"
#include "support/run_hisconv.h"
#include "support/sample_reader.h"
#include "support/temp_dir.h"

namespace hisconv {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using testing::DbfRow;
using testing::ReadDbf;
using testing::RunHisconv;

// Passed to both the sample and the convert runs, so the generated clinic, its settings folder
// under home (clinic()) and the store folder (vornelo()) all sit under this one code.
constexpr char kCode[] = "3501200000";
// The same fixed moment goes to both runs, so the sample's visits and the conversion's upper time
// limit agree; the test rebuilds it as a serial time at the `now` variable.
constexpr char kNow[] = "2024-03-20T10:00:00";
// Compared as text with each row's seven-character date (u) in the plut loop; rows on or after it
// are left out. Its first five characters are also the month limit on the IC tables.
constexpr char kSplit[] = "1130321";  // tomorrow: every visit up to now is converted

std::string TrimText(std::string_view s) { return std::string(common::Trim(s)); }
std::string Upper(std::string_view s) { return common::ToUpperAscii(s); }
// The size check comes first so substr never starts past the end; an empty `end` always matches.
bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}
// Blank or unparsable text gives 0 rather than throwing, so missing numeric fields compare as
// zero; stoi reads a leading number, so "12ab" gives 12, and an overflowing value is caught and
// gives 0.
int IntegerOf(std::string_view s) {
  std::string t = TrimText(s);
  if (t.empty()) return 0;
  try {
    return std::stoi(t);
  } catch (const std::exception&) {
    return 0;
  }
}
double DecimalOf(std::string_view s) {
  std::string t = TrimText(s);
  if (t.empty()) return 0;
  try {
    return std::stod(t);
  } catch (const std::exception&) {
    return 0;
  }
}
// A six-digit number, or 0 when the text is not one.
int ChartOf(std::string_view code_f) {
  // substr copes with shorter text, so "12" still gives 12; for "000123045" this gives 123, and
  // characters 7 to 9 are used later as the detail row's REQ.
  std::string c(code_f.substr(0, 6));
  if (c.empty() || !std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return 0;
  return std::stoi(c);
}

// emplace keeps the first value when a key repeats in the section.
std::map<std::string, std::string> SectionMap(const common::IniFile& ini, std::string_view name) {
  std::map<std::string, std::string> m;
  for (const common::IniEntry& e : ini.ReadSection(name)) m.emplace(e.key, e.value);
  return m;
}

// The catalogue row fields the order lines are made from.
struct MxRow {
  std::string insu_code, cls, insu_mark;
  int unit = 0, status = 0;
  double insu_price = 0, self_price = 0;
};

// The visit as the source rows say it must be written.
struct ExpectedLine {
  std::string code, usage;
  // dose stays 100 unless a STAT usage or the tablet rule sets it.
  int dose = 100, days = 0;
  double quantity = 0;
  bool from_catalogue = false;
  // Lines from the default-order table leave this unset, and their stored price is then not
  // compared.
  std::optional<double> unit_price;  // catalogue lines
  // Kept in PaymentRate's scale; the appended health-check line stores 100, which the comparison
  // scales by 100.
  int payment_rate = 0;
  // Compared with the stored class word's low nine bits only.
  std::uint16_t class_word = 0;
};
struct ExpectedVisit {
  std::string source;  // plut table and CODE_F, for messages
  // The chart number after any DUPID remapping.
  std::int32_t patient = 0;
  // A serial day count with the time of day as its fraction: floor gives the day, and 10/24 is
  // added for ten o'clock.
  double time = 0;
  std::string doctor_name, doctor_id, case_type, copay_code, mark;
  char copay_class = 0;
  std::string complaint;
  std::vector<std::string> diagnoses;
  std::vector<ExpectedLine> lines;
};

// The fixed old source diagnosis codes the conversion knows without a table (upper case).
const std::map<std::string, std::string>& FixedSourceCodes() {
  // Built once on first use; looked up with the source text upper-cased.
  static const std::map<std::string, std::string> m = {
      {"OTH2", "5589"}, {"0130", "7714"},  {"NEE", "V069"},  {"0149", "7746"},
      {"HEA", "V202"},  {"0105", "7852"},  {"ROS", "6953"},  {"HEA79", "V202"},
      {"0034", "4644"}, {"0191", "6908"},  {"ATO", "6918"},  {"HEA73", "V202"},
      {"V700", "V700"}, {"VACF1", "V048"}, {"0197", "9104"}, {"HEA78", "V202"},
      {"HEA2", "V202"}, {"AST1", "49390"}, {"7088", "7088"}, {"00111", "4619"},
      {"PHA", "0772"},  {"HEA74", "V202"}, {"5282", "5282"}, {"HEA70", "V202"},
      {"HEA7A", "V202"}};
  return m;
}

// The preventive-care diagnosis of an IC mark's two digits; empty when none.
std::string PreventiveDiagnosis(int n) {
  // For example IcDigits("IC23") gives 23 and so "Z008"; digits outside every listed range give
  // "".
  if (n == 11 || n == 71) return "Z00111";
  if ((n >= 12 && n <= 20) || (n >= 72 && n <= 79) || n == 81 || (n >= 87 && n <= 89))
    return "Z002";
  if (n >= 21 && n <= 28) return "Z008";
  if (n == 31 || n == 35 || n == 37) return "Z124";
  if (n >= 41 && n <= 60) return "Z0379";
  if (n == 85) return "Z13811";
  if (n == 91 || n == 93) return "Z1239";
  if (n == 95 || n == 97) return "Z1281";
  return "";
}

// The digits of a four-character "IC" mark, nullopt for any other mark.
std::optional<int> IcDigits(const std::string& mark) {
  // The prefix is upper-cased, so "ic05" is accepted (giving 5); digits that do not parse give 0
  // through IntegerOf.
  if (mark.size() != 4 || Upper(mark.substr(0, 2)) != "IC") return std::nullopt;
  return IntegerOf(mark.substr(2, 2));
}

// The share of an order line's price the insurer pays, × 10000, by the line's class word, the
// catalogue's mark (children's surcharges "E"/"F", "(Un)" adds n %), an emergency visit and the
// patient's age at the visit.
int PaymentRate(std::uint16_t c, const std::string& code, const std::string& mark, bool emergency,
                double birth, double visit) {
  // The low four bits are the drop, oral, injection and topical class words (1, 2, 4, 8), which
  // are paid in full.
  if (c & 0xF) return 10000;
  const common::DateTimeParts b = common::DecodeDateTime(birth);
  const common::DateTimeParts v = common::DecodeDateTime(visit);
  // Within one year this is a plain month count: birth in month 1 and visit in month 3 give 2,
  // which falls in the youngest band.
  const int months = (v.year * 100 + v.month) - (b.year * 100 + b.month);
  const int years = v.year - b.year;
  // The rate of the youngest, of those past five (in yyyymm difference) and, past two years,
  // of the school children and of everybody older than six.
  auto by_age = [&](int young, int infant, int child, int older) {
    // For example a four-year-old is past the first two bands, and 4 is not over 6, so the child
    // rate applies.
    if (months <= 5) return young;
    if (years <= 2) return infant;
    return years > 6 ? older : child;
  };
  // Class words 16 (the default) and 32 ("special"); for a four-year-old with mark "F(U20)" this
  // gives 16000 plus 100 × 20 = 18000.
  if (c & (16 | 32)) {
    int r = 10000;
    if (mark.find('F') != std::string::npos) {
      r = by_age(20000, 18000, 16000, 10000);
    } else if (mark.find('E') != std::string::npos) {
      r = by_age(16000, 13000, 12000, 10000);
    }
    // Without a closing bracket the number runs to the end of the mark.
    if (std::size_t at = mark.find("(U"); at != std::string::npos) {
      std::size_t end = mark.find(')', at);
      r += 100 * IntegerOf(mark.substr(
                     at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
    }
    return r;
  }
  // Neither class 16, 32 nor 64: material lines (128) get 10500 and anything else 0.
  if ((c & 64) == 0) return c & 128 ? 10500 : 0;
  // Operation codes not starting "960": an adult gets 15300, or 18300 for an emergency visit.
  if (code.rfind("960", 0) != 0) return by_age(25300, 23300, 21300, 15300) + (emergency ? 3000 : 0);
  static const std::set<std::string> exempt = {"96002C", "96003C", "96023B", "96025B", "96026B"};
  // Codes starting "960": for example "96001C" for an adult, not an emergency, gives 10000 + 5000
  // = 15000.
  return by_age(16000, 13000, 12000, 10000) + (emergency ? 2000 : 0) +
         (exempt.count(code) ? 0 : 5000);
}

std::string ComplaintItem(std::string_view text) {
  // The text goes in unescaped; the written complaint must match this byte for byte.
  return "<CC><name>" + std::string(text) + "</name></CC>";
}

// The last blank-separated piece of `s`.
std::string LastPiece(const std::string& s) {
  std::size_t at = s.find_last_of(' ');
  // Text with no blank is returned whole, so a DESC2 of just "100" is removed entirely and adds no
  // item.
  return at == std::string::npos ? s : s.substr(at + 1);
}

std::string Complaint(const DbfRow& row) {
  // Up to three items in DESC1, DESC2, DESC3 order; blank fields add nothing, so all-blank fields
  // give "".
  std::string out;
  std::string d1 = TrimText(row["DESC1"]);
  if (!d1.empty()) out += ComplaintItem(d1);
  std::string d2 = TrimText(row["DESC2"]);
  if (!d2.empty()) {
    // For example "cough 100 y" loses " y" here, then its last piece "100" below, and becomes
    // "cough".
    if (EndsWith(Upper(d2), " Y")) d2 = TrimText(d2.substr(0, d2.size() - 2));
    static const std::set<std::string> tokens = {"0", "50", "100", "150", "200"};
    std::string last = LastPiece(d2);
    // Cutting by the piece's length leaves the separating blank, which the trim removes.
    if (tokens.count(last)) d2 = TrimText(d2.substr(0, d2.size() - last.size()));
    if (!d2.empty()) out += ComplaintItem(d2);
  }
  std::string d3 = TrimText(row["DESC3"]);
  if (!d3.empty()) {
    // DESC3 drops only one trailing listed token and has no " Y" step.
    static const std::set<std::string> tokens = {"004IC", "009IC",  "009",   "001",    "500400",
                                                 "00400", "500900", "00900", "500100", "00100",
                                                 "008IC", "010IC",  "0B1IC"};
    std::string last = LastPiece(d3);
    if (tokens.count(last)) d3 = TrimText(d3.substr(0, d3.size() - last.size()));
    if (!d3.empty()) out += ComplaintItem(d3);
  }
  return out;
}

class ConversionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed keeps the generated clinic the same on every run; ASSERT in SetUp ends the test
    // before the body runs.
    testing::CommandResult r = RunHisconv(
        {"sample", "--out", source().string(), "--patients", "300", "--visits", "4000", "--seed",
         "20240320", "--clinic-code", kCode, "--now", kNow, "--home", home().string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The three steps, with the split date, produce the patient files, chart files and day links
    // the body reads.
    r = RunHisconv({"convert", "--home", home().string(), "--source", source().string(), "--now",
                    kNow, "--split-date", kSplit, "--mode", "before", "--steps",
                    "basic,patients,charts"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // Kept for counting the per-row skip lines after the expected visits are built.
    log_ = r.out;
    // The run names the folder it made (the next free number of the day).
    const std::string label = "output folder ";
    std::size_t at = log_.find(label);
    ASSERT_NE(at, std::string::npos) << log_;
    std::size_t end = log_.find('\n', at);
    // The logged text up to the newline is a path inside the output folder; its parent is the
    // target root. With no newline, substr takes the rest of the log.
    target_ = fs::path(log_.substr(at + label.size(), end - at - label.size())).parent_path();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path source() const { return dir_ / "src"; }
  fs::path clinic() const { return home() / "RS" / kCode; }
  fs::path target() const { return target_; }
  fs::path vornelo() const { return target() / "Vornelo" / kCode; }
  fs::path Found(const fs::path& base, std::string_view relative) const {
    // A missing file falls back to the plain joined path, so the later open fails with a readable
    // path.
    return common::ResolveIgnoreCase(base, relative).value_or(base / relative);
  }

  // Home, source and output all live under this temporary folder.
  testing::TempDir dir_;
  std::string log_;
  fs::path target_;
};

// What the run wrote, in file order.
struct WrittenVisit {
  // The chart file's code and the block's 1-based byte position (offset + 1), the form the patient
  // records and day links hold.
  store::VisitRef ref;
  store::VisitBlock block;
};

std::vector<WrittenVisit> ReadAllVisits(const fs::path& folder) {
  // Visits are paired with the expected list by index, so this order (files in ChartFiles order,
  // blocks in byte order) has to follow the source rows' order.
  std::vector<WrittenVisit> out;
  for (const auto& [code, path] : store::ChartFiles(folder)) {
    std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
    std::uint64_t at = 0;
    while (at < bytes.size()) {
      store::VisitBlock v = store::ReadVisitBlock(bytes, at);
      EXPECT_TRUE(v.complete()) << path << ": " << v.FaultText();
      // A broken block is reported once and the rest of that file is skipped, since its end offset
      // cannot be trusted for the next read.
      if (!v.complete()) break;
      out.push_back({{code, static_cast<std::int32_t>(at + 1)}, v});
      at = v.end_offset;
    }
  }
  return out;
}

TEST_F(ConversionEndToEnd, EveryVisitMatchesItsSourceRowAndTheStoreChecksClean) {
  // 1. The converted set is clean.
  store::StoreCheckReport check = store::CheckStore(vornelo());
  // Each kind of problem becomes its own failure with its count; the visit count is checked
  // against the chart files below.
  for (const auto& [kind, count] : check.problem_counts) ADD_FAILURE() << count << " " << kind;

  // The clinic's settings as the chart step read them.
  common::IniFile ini = common::IniFile::Load(clinic() / "data.ini");
  // DUPID maps a chart number to another patient number, DUPMX a drug text to an insurance code,
  // and DXfix an English disease name to a code.
  auto dupid = SectionMap(ini, "DUPID");
  auto dupmx = SectionMap(ini, "DUPMX");
  auto dxfix = SectionMap(ini, "DXfix");
  // Usages the run did not understand are written to UseMethodFix with the value "X" for the
  // engineer to fill in; the run itself read the section before adding them.
  auto use_fix = SectionMap(ini, "UseMethodFix");
  // Without this, placeholder entries would rewrite usages that the run saw as unmapped.
  std::erase_if(use_fix, [](const auto& e) { return e.second == "X"; });
  // Order matters: the first entry is the doctor used when a row's name matches none.
  std::vector<common::IniEntry> doctors = ini.ReadSection("DOCTOR");
  ASSERT_FALSE(doctors.empty());
  const std::string clinic_type = ini.ReadString("system", "ClinicTypeNo", "");
  // Conversion is on unless the setting is exactly "N"; an absent setting reads as "Y".
  const bool convert_complaint = ini.ReadString("system", "轉換主訴"_b5, "Y") != "N";
  // The opening day: the clinic's own, else (no start date given on the command line) 0800101.
  double d0 = std::floor(common::RocToDate(ini.ReadString("system", "開業日期"_b5, "")));
  if (d0 == 0) d0 = std::floor(common::RocToDate("0800101"));
  ASSERT_GT(d0, 0);
  // Visits later than this are left out and logged as date errors.
  const double now = *common::TryEncodeDate(2024, 3, 20) + 10.0 / 24;
  // A usage found in this list keeps its text; any other goes through the normaliser.
  reference::UsageRateList rates = reference::UsageRateList::Load(Found(home(), "KESTRO.INI"));
  // Bounds the patient-record loops and the chart-number limit applied to each row.
  const std::int32_t highest = store::LastPatientNumber(vornelo());
  // A newborn seen under its parent's chart takes its chart out of DUPID during the run and
  // leaves IDFIX pointing at the parent's national ID with the birth mark as second letter; the
  // run itself still wrote the newborn's visits under the parent, found here by that ID.
  {
    // The key drops the ID's second character, so a parent's ID and an ID differing only there map
    // to the same key; with equal keys the lowest patient number stays.
    std::map<std::string, std::int32_t> by_id;
    for (std::int32_t number = 1; number <= highest; ++number) {
      store::PatientRecord record;
      // Absent records and slots with number 0 hold no patient.
      if (!store::LoadPatientRecord(vornelo(), number, record) || record.number() == 0) continue;
      std::string id = record.national_id();
      if (id.size() == 10) by_id.emplace(id.substr(0, 1) + id.substr(2), number);
    }
    for (const auto& [chart, id] : SectionMap(ini, "IDFIX")) {
      ASSERT_EQ(id.size(), 10u) << chart;
      auto parent = by_id.find(id.substr(0, 1) + id.substr(2));
      ASSERT_NE(parent, by_id.end()) << chart;
      // emplace leaves an existing DUPID entry for the chart in place.
      dupid.emplace(chart, std::to_string(parent->second));
    }
  }

  // Catalogues of the clinic's OPD.mdb: the first row of a key wins.
  std::map<std::string, MxRow> mx_by_tname, mx_by_insu;
  std::map<std::string, std::string> dx_by_ref;
  std::set<std::string> dx_codes;
  {
    // Opened from the target, so these are the catalogues as the run wrote them; the first row of
    // each trade name and of each insurance code wins.
    data::JetDatabase opd = data::JetDatabase::Open(Found(target(), "Kestro/OPD.mdb"));
    data::Recordset mx = opd.Select(
        "select Tname, INSUcode, class, INSUmark, unit, status, INSUprice, selfprice from MX");
    for (; !mx.AtEnd(); mx.Next()) {
      MxRow row;
      row.insu_code = mx.FieldByName("INSUcode").AsText();
      row.cls = mx.FieldByName("class").AsText();
      row.insu_mark = mx.FieldByName("INSUmark").AsText();
      row.unit = static_cast<int>(mx.FieldByName("unit").AsInteger());
      row.status = static_cast<int>(mx.FieldByName("status").AsInteger());
      row.insu_price = mx.FieldByName("INSUprice").AsFloat();
      row.self_price = mx.FieldByName("selfprice").AsFloat();
      mx_by_tname.emplace(mx.FieldByName("Tname").AsText(), row);
      mx_by_insu.emplace(row.insu_code, row);
    }
    data::Recordset dx = opd.Select("select refText, ICD10 from DX");
    for (; !dx.AtEnd(); dx.Next()) {
      // The diagnosis by reference text; every ICD10 value also goes into dx_codes, which decides
      // whether a DXfix code is usable.
      dx_by_ref.emplace(dx.FieldByName("refText").AsText(), dx.FieldByName("ICD10").AsText());
      dx_codes.insert(dx.FieldByName("ICD10").AsText());
    }
  }
  ASSERT_FALSE(mx_by_insu.empty());
  // SICK rows by CODE, deleted rows left out, first row of a code kept.
  std::map<std::string, DbfRow> sick;
  for (const DbfRow& row : ReadDbf(Found(target(), "SICK.DBF")).rows) {
    if (!row.deleted) sick.emplace(row["CODE"], row);
  }

  // IC time index: every IC table up to the cut month, oldest first; the first record of a
  // visit key gives its time.
  std::map<std::string, std::string> ic_time;
  {
    // Keyed by month number, so iterating the map reads tables oldest first.
    std::map<int, fs::path> tables;
    for (const auto& e : fs::directory_iterator(Found(source(), "IC"))) {
      std::string name = Upper(e.path().filename().string());
      if (name.rfind("IC", 0) != 0 || !EndsWith(name, ".DBF")) continue;
      // "IC11303.DBF" gives substr(2, 5) = "11303" and so 11303; names that are not numeric give 0
      // and are skipped.
      int month = IntegerOf(name.substr(2, name.size() - 6));
      if (month > 0 && month <= 11303) tables.emplace(month, e.path());
    }
    for (const auto& [month, path] : tables) {
      for (const DbfRow& row : ReadDbf(path).rows) {
        if (row.deleted) continue;
        std::string key = TrimText(row["CODE_F"]);
        std::string time = TrimText(row["DATETIME"]);
        if (time.empty()) time = row["DATE"] + row["TIME"];
        if (key.empty() || time.empty()) continue;
        // emplace keeps the first record of a key, which is the one from the oldest table.
        ic_time.emplace(key, time);
      }
    }
  }

  // Detail rows by month key and CODE + REQ.
  std::map<std::string, std::map<std::string, DbfRow>> xp;
  // Loads each month's detail table once and caches it; std::map nodes do not move on insert, so
  // returned pointers stay valid. A missing table is not cached and gives nullptr each time.
  auto detail_table = [&](const std::string& key) -> const std::map<std::string, DbfRow>* {
    auto it = xp.find(key);
    if (it == xp.end()) {
      std::optional<fs::path> path = common::ResolveIgnoreCase(source(), "S/xp" + key + ".DBF");
      if (!path) return nullptr;
      std::map<std::string, DbfRow> rows;
      for (const DbfRow& row : ReadDbf(*path).rows) {
        if (!row.deleted) rows.emplace(row["CODE"] + "|" + row["REQ"], row);
      }
      it = xp.emplace(key, std::move(rows)).first;
    }
    return &it->second;
  };

  // 2. The expected visits, in source order; the rows the run leaves out are counted by reason.
  std::vector<ExpectedVisit> expected;
  // Holds the first-stage mark until the patient's second-stage visit takes it.
  std::map<std::int32_t, std::string> pending_mark;  // first-stage health checks by patient
  // Date and chart-number skips are checked against the run's log; the others are not logged.
  int skipped_date = 0, skipped_number = 0, skipped_other = 0;
  // Reads plut1, plut2, … until the first number with no file.
  for (int n = 1;; ++n) {
    std::optional<fs::path> plut =
        common::ResolveIgnoreCase(source(), "Z/plut" + std::to_string(n) + ".dbf");
    if (!plut) break;
    for (const DbfRow& row : ReadDbf(*plut).rows) {
      if (row.deleted) continue;
      const std::string& date = row["DATE"];
      if (date.empty()) {
        ++skipped_other;
        continue;
      }
      // The years 100-109 begin with "A" and 110-119 with "B" in place of their first two digits.
      std::string u = date[0] == 'A'   ? "10" + date.substr(1, 5)
                      : date[0] == 'B' ? "11" + date.substr(1, 5)
                                       : "0" + date;
      // Text comparison orders the seven-character date strings the same way as the dates.
      if (u >= kSplit) {
        ++skipped_other;
        continue;
      }
      // A leading "0" is dropped, so "0yyMMdd" gives the four characters "yyMM", and "1yyMMdd"
      // gives the five "1yyMM", naming the xp table of that month.
      std::string month_key = u[0] == '0' ? u.substr(1, 4) : u.substr(0, 5);
      const std::map<std::string, DbfRow>* details = detail_table(month_key);
      // With no detail table the row is skipped and counted as "other", unlogged.
      if (details == nullptr) {
        ++skipped_other;
        continue;
      }
      const std::string& code_f = row["CODE_F"];
      ExpectedVisit e;
      e.source = plut->filename().string() + " " + code_f;
      auto ic = ic_time.find(TrimText(code_f));
      // No IC record: the row's date at midnight. An IC record of the same date gives its full
      // time; one of another date keeps the row's date with the six characters after the IC date,
      // its time.
      if (ic == ic_time.end()) {
        e.time = common::RocToDate(u);
      } else if (ic->second.substr(0, 7) == u) {
        e.time = common::RocToDateTime(ic->second);
      } else {
        e.time = common::RocToDateTime(
            u + ic->second.substr(std::min<std::size_t>(7, ic->second.size()), 6));
      }
      // Rows before the opening day or after now are logged by the run and counted here.
      if (std::floor(e.time) < d0 || e.time > now) {
        ++skipped_date;
        continue;
      }
      const int chart = ChartOf(code_f);
      // Non-digit chart text gives 0 and passes this limit.
      if (chart > highest) {
        ++skipped_number;
        continue;
      }
      auto dup = dupid.find(std::to_string(chart));
      e.patient = dup != dupid.end() ? IntegerOf(dup->second) : chart;

      double birth = 0;
      {
        store::PatientRecord record;
        // Stays 0 when no record loads; it only feeds the age bands of PaymentRate.
        if (store::LoadPatientRecord(vornelo(), e.patient, record)) birth = record.birth_date();
      }

      // Header.
      std::string plut_type = row["TYPE"];
      // The detail key is the chart part (six characters) and the visit part (next three) of
      // CODE_F.
      auto detail = details->find(code_f.substr(0, 6) + "|" + code_f.substr(6, 3));
      bool first_stage_taken = false;
      if (detail != details->end()) {
        const DbfRow& d = detail->second;
        e.case_type = common::CutBytes(d["KIND"], 2);
        if (e.case_type == "10") e.case_type = "A3";
        e.mark = common::CutBytes(TrimText(d["CARD"]), 4);
        // A two-character mark starting with X becomes "C001"; longer X marks are handled for case
        // E1 below.
        if (e.mark.size() == 2 && (e.mark[0] == 'X' || e.mark[0] == 'x')) e.mark = "C001";
        // For example an IC21 visit then an IC23 visit of one patient: the second visit takes the
        // mark IC21 and first_stage_taken; the pending mark is cleared either way, so a third IC23
        // keeps its own.
        if (e.mark == "IC21" || e.mark == "IC22" || e.mark == "IC25" || e.mark == "IC27") {
          if (e.mark == "IC25") e.mark = "IC23";
          if (e.mark == "IC27") e.mark = "IC24";
          pending_mark[e.patient] = e.mark;
        } else if (e.mark == "IC23" || e.mark == "IC24" || e.mark == "IC26" || e.mark == "IC28") {
          std::string& pending = pending_mark[e.patient];
          if (pending.rfind("IC", 0) == 0) {
            e.mark = pending;
            first_stage_taken = true;
          }
          pending.clear();
        }
        if (e.case_type == "E1" && !e.mark.empty() && e.mark[0] == 'X') e.mark = "F000";
        e.copay_code = TrimText(d["PAY_CODE"]);
        if (e.copay_code.empty()) e.copay_code = "D10";
        if (d["TYPE"] == "A" && TrimText(e.mark).empty()) e.mark = "A900";
        // Case "04" with zero days becomes "09", after the pay code and mark steps above.
        if (e.case_type == "04" && IntegerOf(d["DAYS"]) == 0) e.case_type = "09";
      } else if (plut_type == "1") {
        e.case_type = "VA", e.mark = "SELF", e.copay_code = "000";
      } else if (plut_type == "A" && TrimText(row["BP"]).empty()) {
        e.case_type = "01", e.mark = "A900", e.copay_code = "D10";
      } else {
        e.case_type = "01", e.mark = "SELF", e.copay_code = "000";
      }
      std::optional<char> cls = common::CopayClassOf(e.copay_code);
      // An unknown copay code gives class '0' and code "000".
      if (!cls) {
        e.copay_class = '0';
        e.copay_code = "000";
      } else {
        e.copay_class = e.case_type == "D2" || e.case_type == "A3" ? '3' : *cls;
      }
      // These case types get "009" whatever the copay code was, even after an unknown one.
      if (e.case_type == "A3" || e.case_type == "D2" || e.case_type == "B1") e.copay_code = "009";
      // The name is cut before matching DOCTOR keys, and the fallback entry is cut again below
      // since INI keys and values can be longer.
      e.doctor_name = common::CutBytes(TrimText(row["DORNAME"]), 10);
      for (const common::IniEntry& d : doctors) {
        if (d.key == e.doctor_name) {
          e.doctor_id = d.value;
          break;
        }
      }
      if (e.doctor_id.empty()) {
        e.doctor_name = doctors[0].key;
        e.doctor_id = doctors[0].value;
      }
      e.doctor_name = common::CutBytes(e.doctor_name, 10);
      e.doctor_id = common::CutBytes(e.doctor_id, 10);

      // Health-check service code.
      std::string service;
      // For example a second-stage visit that took IC21 has k = 21 and first_stage_taken, so the
      // service is "23"; digits in neither table give no service line.
      if (std::optional<int> ic_n = IcDigits(e.mark)) {
        int k = *ic_n;
        static const std::map<int, std::pair<std::string, std::string>> two_stage = {
            {21, {"21", "23"}}, {22, {"22", "24"}}, {23, {"25", "26"}}, {24, {"27", "28"}}};
        static const std::set<int> own = {31, 35, 37, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                                          71, 72, 73, 75, 76, 77, 78, 79, 85, 91, 93, 95, 97};
        if (auto t = two_stage.find(k); t != two_stage.end()) {
          service = first_stage_taken ? t->second.second : t->second.first;
        } else if (own.count(k)) {
          service = std::to_string(k);
        }
      }

      // Chief complaint and diagnoses.
      if (convert_complaint) e.complaint = Complaint(row);
      std::optional<int> ic_n = IcDigits(e.mark);
      // A preventive code replaces the SICK_CODE lookup; SIC2 and SIC3 are resolved either way.
      std::string preventive = ic_n ? PreventiveDiagnosis(*ic_n) : "";
      // Lookups in order: DX reference text, then SICK by code (its ENG_NAME through DXfix, where
      // a code not in DX adds nothing, else its ICD), then the fixed list, else "NOCODE". A blank
      // field adds nothing.
      auto resolve = [&](const std::string& field) {
        std::string x = TrimText(row[field]);
        if (x.empty()) return;
        if (auto d = dx_by_ref.find(x); d != dx_by_ref.end()) {
          e.diagnoses.push_back(common::CutBytes(d->second, 10));
        } else if (auto s = sick.find(x); s != sick.end()) {
          std::string m = TrimText(s->second["ENG_NAME"]);
          if (auto fix = dxfix.find(m); fix != dxfix.end()) {
            if (dx_codes.count(fix->second)) e.diagnoses.push_back(fix->second);
          } else {
            e.diagnoses.push_back(common::CutBytes(s->second["ICD"], 10));
          }
        } else if (auto f = FixedSourceCodes().find(Upper(x)); f != FixedSourceCodes().end()) {
          e.diagnoses.push_back(f->second);
        } else {
          e.diagnoses.push_back("NOCODE");
        }
      };
      if (!preventive.empty()) {
        e.diagnoses.push_back(preventive);
      } else {
        resolve("SICK_CODE");
      }
      resolve("SIC2");
      resolve("SIC3");
      if (e.diagnoses.empty()) e.diagnoses.push_back("NOCODE");

      // Order lines.
      for (int j = 1; j <= 28; ++j) {
        std::string x = TrimText(row["DRUG" + std::to_string(j)]);
        if (x.empty()) break;
        const MxRow* mx = nullptr;
        // Trade name first, then the DUPMX alias (a blank alias is ignored) or the text itself as
        // an insurance code.
        if (auto t = mx_by_tname.find(x); t != mx_by_tname.end()) {
          mx = &t->second;
        } else {
          auto alias = dupmx.find(x);
          std::string key = alias != dupmx.end() && !TrimText(alias->second).empty()
                                ? TrimText(alias->second)
                                : x;
          if (auto i = mx_by_insu.find(key); i != mx_by_insu.end()) mx = &i->second;
        }
        std::optional<reference::tnoMXset> fallback;
        if (mx == nullptr) {
          fallback = reference::DefaultOrder(x);
          if (!fallback) continue;
        }
        ExpectedLine line;
        line.from_catalogue = mx != nullptr;
        line.code = mx ? mx->insu_code : fallback->code;
        std::string usage = TrimText(row["NO" + std::to_string(j)]);
        bool self_paid = false;
        // For example "BIDX" is self-paid "BID" and "QIDS" becomes "QID", while "HS" keeps its S.
        if (EndsWith(usage, "X") || EndsWith(usage, "x")) {
          self_paid = true;
          usage = TrimText(usage.substr(0, usage.size() - 1));
        }
        if (!EndsWith(Upper(usage), "HS") && (EndsWith(usage, "S") || EndsWith(usage, "s"))) {
          usage = TrimText(usage.substr(0, usage.size() - 1));
        }
        // DUPMX-style renaming of usages, applied after the X and S are stripped.
        if (auto f = use_fix.find(usage); f != use_fix.end()) usage = f->second;
        int rate = 0;
        if (std::optional<int> r = rates.Find(usage)) {
          line.usage = usage;
          rate = *r;
        } else {
          // The usage grammar is the normaliser's own, tested with it; here only that the line
          // carries what it makes of the source text.
          reference::NormalizedUsage nu = reference::NormalizeUsage(usage);
          line.usage = nu.usage;
          rate = nu.rate_index;
        }
        line.usage = common::CutBytes(line.usage, 18);
        line.days = IntegerOf(row["PS" + std::to_string(j)]);
        const double qty = DecimalOf(row["QTY" + std::to_string(j)]);
        const std::string cls_text = mx ? mx->cls : fallback->mx_class;
        // STAT keeps the given quantity as is: qty 1.5 gives dose 150.
        const bool stat = Upper(usage) == "STAT";
        if (stat) {
          line.quantity = qty;
          line.dose = static_cast<int>(common::RoundHalfUp(qty * 100));
        } else if (mx ? mx->unit == 1 : cls_text == "oral") {
          line.quantity = qty * line.days;
        } else {
          line.quantity = qty;
        }
        // For example quantity 6, 3 days and rate 20 give 6 × 100000 / 3 / 20 = 10000; zero days
        // or rate leave 100.
        auto tablet_dose = [&] {
          line.dose =
              line.days != 0 && rate != 0
                  ? static_cast<int>(common::RoundHalfUp(line.quantity * 100000 / line.days / rate))
                  : 100;
        };
        if (cls_text == "drop") {
          line.class_word = 1;
        } else if (cls_text == "oral") {
          line.class_word = 2;
          // This runs before tablet_dose, so such lines also get their dose from quantity 1.
          if (mx && (mx->status & 0x20) != 0) line.quantity = 1;
          tablet_dose();
        } else if (cls_text == "inj") {
          line.class_word = 4;
        } else if (cls_text == "topical") {
          line.class_word = 8;
          if (mx && mx->unit == 1) tablet_dose();
        } else if (cls_text == "special") {
          line.class_word = 32;
        } else if (cls_text == "operate") {
          line.class_word = 64;
        } else if (cls_text == "material") {
          line.class_word = 128;
        } else {
          // Any class text not listed, including an empty one, gets 16.
          line.class_word = 16;
        }
        if (mx) {
          static const std::set<std::string> referral = {"01036C", "01037C", "01038C"};
          // A copay class '0' visit starts as self-pay (2); catalogue status bit 2 or 8 overrides
          // that, and a self-paid usage forces 8. For example status 0 under class '0' gives the
          // self price, and any 8 gives 0.
          double price = referral.count(line.code) ? 0 : mx->insu_price;
          int flags = e.copay_class == '0' ? 2 : 0;
          if (mx->status & 2) {
            flags = 2;
          } else if (mx->status & 8) {
            flags = 8;
          }
          if (self_paid) flags = 8;
          if (flags & 2) price = mx->self_price;
          if (flags & 8) price = 0;
          line.unit_price = price;
        }
        // The children's marks come from the catalogue; default-order lines have none, and case
        // "02" counts as an emergency.
        line.payment_rate = PaymentRate(line.class_word, line.code, mx ? mx->insu_mark : "",
                                        e.case_type == "02", birth, e.time);
        e.lines.push_back(line);
      }
      if (!service.empty()) {
        // A line that already carries the service code, or its companion for 21, 25 and 27, stops
        // the extra line.
        std::string companion =
            service == "21" || service == "25" || service == "27" ? service + "+L1001C" : "NOitemX";
        bool listed = std::any_of(e.lines.begin(), e.lines.end(), [&](const ExpectedLine& l) {
          return l.code == service || l.code == companion;
        });
        if (!listed) {
          // Appended only when the catalogue holds the service code.
          if (auto i = mx_by_insu.find(service); i != mx_by_insu.end()) {
            ExpectedLine line;
            line.code = service;
            line.usage = "ASORDER";
            line.days = 1;
            line.quantity = 1;
            line.class_word = 16;
            line.from_catalogue = true;
            line.unit_price = i->second.insu_price;
            // Below 500, so it is compared as 10000 where the totals read the rate.
            line.payment_rate = 100;
            e.lines.push_back(line);
          }
        }
      }
      expected.push_back(std::move(e));
    }
  }
  ASSERT_GT(expected.size(), 3000u);

  // The run logs each row it leaves out for its date or its chart number.
  auto occurrences = [&](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) {
      if (at == 0 || log_[at - 1] == '\n') ++count;  // a log line, not the run's summary
    }
    return count;
  };
  // The log is UTF-8 while the literals are Big5 bytes, hence the conversion before searching.
  EXPECT_EQ(occurrences(common::Cp950ToUtf8("門診日期錯誤:"_b5)),
            static_cast<std::size_t>(skipped_date));
  EXPECT_EQ(occurrences(common::Cp950ToUtf8("病歷號過大:"_b5)),
            static_cast<std::size_t>(skipped_number));
  // At least one date skip keeps the count check from passing on zero.
  EXPECT_GT(skipped_date, 0);

  // Pair the written visits with the expected ones in order.
  std::vector<WrittenVisit> written = ReadAllVisits(vornelo());
  // Equal counts first, so the pairing by index stays in range.
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_EQ(check.visits, written.size());
  int compared_lines = 0, compared_diagnoses = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const ExpectedVisit& e = expected[i];
    const store::VisitBlock& v = written[i].block;
    SCOPED_TRACE(e.source);
    ASSERT_NE(v.link(), nullptr);
    ASSERT_NE(v.header(), nullptr);
    const store::VisitHeader& h = *v.header();
    EXPECT_EQ(v.link()->patient_number(), e.patient);
    EXPECT_EQ(h.patient_number(), e.patient);
    // Compared exactly, since both sides come from the same date conversion.
    EXPECT_EQ(v.link()->visit_time(), e.time);
    EXPECT_EQ(h.visit_time(), e.time);
    EXPECT_EQ(h.doctor_name(), e.doctor_name);
    EXPECT_EQ(h.doctor_id(), e.doctor_id);
    EXPECT_EQ(h.case_type(), e.case_type);
    EXPECT_EQ(h.sequence_mark(), e.mark);
    EXPECT_EQ(h.copay_code(), e.copay_code);
    EXPECT_EQ(h.copay_class(), static_cast<std::uint8_t>(e.copay_class));
    // The complaint block must exist even when the text is empty.
    ASSERT_NE(v.complaint(), nullptr);
    EXPECT_EQ(*v.complaint(), e.complaint);

    std::vector<std::string> diagnoses;
    std::vector<const store::OrderLine*> lines;
    // Diagnoses and order lines keep their block order; other payload kinds are ignored.
    for (const store::VisitBlockEntry& b : v.blocks) {
      if (const auto* d = std::get_if<store::DiagnosisEntry>(&b.payload)) {
        diagnoses.push_back(d->code());
      } else if (const auto* o = std::get_if<store::OrderLine>(&b.payload)) {
        lines.push_back(o);
      }
    }
    EXPECT_EQ(diagnoses, e.diagnoses);
    compared_diagnoses += static_cast<int>(diagnoses.size());

    ASSERT_EQ(lines.size(), e.lines.size());
    std::int64_t drug = 0, treatment = 0, material = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const store::OrderEntry& o = lines[k]->entry;
      const ExpectedLine& x = e.lines[k];
      SCOPED_TRACE("order line " + std::to_string(k + 1) + " " + x.code);
      EXPECT_EQ(o.code(), x.code);
      EXPECT_EQ(o.usage(), x.usage);
      EXPECT_EQ(o.days(), x.days);
      // Stored as float, so the expected value is cast before comparing.
      EXPECT_EQ(o.quantity(), static_cast<float>(x.quantity));
      EXPECT_EQ(o.dose(), x.dose);
      EXPECT_EQ(o.class_word() & 0x1FF, x.class_word);
      // Only catalogue lines have a computed price.
      if (x.unit_price) {
        EXPECT_EQ(o.unit_price(), static_cast<float>(*x.unit_price));
      }
      EXPECT_EQ(o.visit_time(), e.time);
      ++compared_lines;

      // Point totals from the stored lines: drugs by price × quantity, the others weighted by
      // their payment rate; self-paid and flagged lines and those of drug kinds a-e count nothing.
      const std::uint16_t c = o.class_word(), f = o.flags();
      const bool counted = (f & (0x2 | 0x8 | 0x40 | 0x800)) == 0;
      // A rate below 500 is a percentage, stored × 100 where the totals read it.
      const bool rate_read = (c & 0xF) ? counted : (f & 0x200) == 0;
      EXPECT_EQ(o.payment_rate(),
                rate_read && x.payment_rate < 500 ? x.payment_rate * 100 : x.payment_rate);
      const double amount = static_cast<double>(o.unit_price()) * o.quantity();
      if (c & 0xF) {
        EXPECT_GE(o.payment_rate(), 500);
        if (counted) drug += common::RoundHalfUp(amount);
      } else if ((f & 0x200) == 0) {
        EXPECT_GE(o.payment_rate(), 500);
        const std::uint8_t kind = o.drug_kind();
        if (counted && !(kind >= 'a' && kind <= 'e')) {
          // For example price 200, quantity 1 and rate 10500 give 210 points, added to material
          // for class word 128 and to treatment otherwise.
          std::int64_t points = common::RoundHalfUp(amount * o.payment_rate() / 10000);
          (c & 128 ? material : treatment) += points;
        }
      }
    }
    // The header totals must equal the sums of the stored lines.
    EXPECT_EQ(h.drug_points(), drug);
    EXPECT_EQ(h.treatment_points(), treatment);
    EXPECT_EQ(h.material_points(), material);
  }
  EXPECT_GT(compared_lines, 5000);
  EXPECT_GT(compared_diagnoses, 3000);

  // 3. Each patient record's visit head is the patient's last written visit; each day's count is
  // its number of visits, and its head the day's last visit.
  std::map<std::int32_t, store::VisitRef> last_of_patient;
  std::map<std::int64_t, std::pair<int, store::VisitRef>> days;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Later visits overwrite earlier ones, leaving each patient's and each day's last visit in
    // file order.
    last_of_patient[expected[i].patient] = written[i].ref;
    auto& day = days[static_cast<std::int64_t>(std::floor(expected[i].time))];
    ++day.first;
    day.second = written[i].ref;
  }
  int patients = 0;
  for (std::int32_t number = 1; number <= highest; ++number) {
    store::PatientRecord record;
    if (!store::LoadPatientRecord(vornelo(), number, record) || record.number() == 0) continue;
    ++patients;
    auto it = last_of_patient.find(number);
    // A patient with no written visit must hold the empty reference {0, 0}.
    store::VisitRef want = it == last_of_patient.end() ? store::VisitRef{0, 0} : it->second;
    EXPECT_EQ(record.last_visit().file_code, want.file_code) << "patient " << number;
    EXPECT_EQ(record.last_visit().position, want.position) << "patient " << number;
  }
  EXPECT_GT(patients, 250);
  store::DayLinkImage day_link = store::DayLinkImage::Load(store::DayLinkPath(vornelo()));
  // The link file starts at the opening day, floored above.
  EXPECT_EQ(day_link.base_day(), static_cast<std::int32_t>(d0));
  std::size_t days_seen = 0;
  // Record k is day d0 + k - 1, so record 1 is the opening day; record 0 is not checked.
  for (std::size_t k = 1; k < day_link.size(); ++k) {
    const auto day = static_cast<std::int64_t>(d0) + static_cast<std::int64_t>(k) - 1;
    auto it = days.find(day);
    const store::DayLinkRecord& r = day_link.record(k);
    if (it == days.end()) {
      EXPECT_EQ(r.count(), 0) << "day " << common::DateToRoc(static_cast<double>(day));
      continue;
    }
    ++days_seen;
    EXPECT_EQ(r.count(), it->second.first) << "day " << common::DateToRoc(static_cast<double>(day));
    EXPECT_EQ(r.visit().file_code, it->second.second.file_code);
    EXPECT_EQ(r.visit().position, it->second.second.position);
  }
  // Every day that has visits must fall inside the link file's range.
  EXPECT_EQ(days_seen, days.size());
}

}  // namespace
}  // namespace hisconv
