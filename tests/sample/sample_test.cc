/*
 * Generates a sample clinic folder with GenerateSample and checks it against the SampleSummary it
 * returns. The folder holds DBF tables under S and Z, IC card tables, zipped claim XML under 02
 * and sample.json. Most tests share one folder that SampleFolderTest builds once per suite and
 * read it back through the DBF, XML and zip helpers. The determinism test builds its own small
 * folders, and the options test only calls BuildSampleClinic. Date texts that begin with a letter
 * are widened to seven digits before they are compared or used as keys.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/national_id.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "sample/claim_xml.h"
#include "sample/sample_writer.h"
#include "support/sample_reader.h"
#include "support/temp_dir.h"

namespace hisconv::sample {
namespace {

namespace fs = std::filesystem;
using testing::DbfTable;
using testing::ReadDbf;
using testing::XmlElements;

// Fixed present moment, so date-dependent counts such as visits_after_today come out the same on
// every run. The parse result is dereferenced unchecked, so the literal must stay parseable.
double Now() { return *common::ParseIsoDateTime("2026-12-12T10:00:00"); }

// 200 patients and 3000 visits. The PATDB loops below read rows 1 through 200, and
// ClaimCasesAgreeWithTheVisits expects more than 2500 claim cases, so both depend on these
// numbers.
SampleOptions SmallOptions(std::uint64_t seed = 7) {
  SampleOptions o;
  o.patients = 200;
  o.visits = 3000;
  o.seed = seed;
  o.now = Now();
  return o;
}

// A missing tag and an empty element both give "", so callers cannot tell them apart.
std::string One(const std::string& xml, const std::string& tag) {
  auto v = XmlElements(xml, tag);
  return v.empty() ? "" : v.front();
}
// A missing or empty element gives 0. Otherwise atoll parses the leading digits.
long long Num(const std::string& xml, const std::string& tag) {
  std::string v = One(xml, tag);
  return v.empty() ? 0 : std::atoll(v.c_str());
}

// One clinic for the whole suite: generating it is the expensive part.
class SampleFolderTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The directory must exist before GenerateSample
  // writes into it, and summary_ keeps the returned summary for every test.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    summary_ = new SampleSummary(GenerateSample(SmallOptions(), dir_->path()));
  }
  // Frees the two objects in reverse order of creation.
  static void TearDownTestSuite() {
    delete summary_;
    delete dir_;
  }
  static const fs::path& Root() { return dir_->path(); }
  // A missing key gives 0, so a misspelled key shows up as a count mismatch rather than an
  // exception.
  static long long Count(const std::string& key) {
    auto it = summary_->counts.find(key);
    return it == summary_->counts.end() ? 0 : it->second;
  }
  static const std::vector<std::string>& List(const std::string& key) {
    // Static, so the reference returned for a missing key stays valid after the call.
    static const std::vector<std::string> kEmpty;
    auto it = summary_->lists.find(key);
    return it == summary_->lists.end() ? kEmpty : it->second;
  }
  // Files of a folder whose names begin with `prefix` (case-insensitive), sorted.
  static std::vector<fs::path> Files(const std::string& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Root() / folder)) {
      std::string name = e.path().filename().string();
      // substr clamps to the name's length, so a name shorter than the prefix is compared whole.
      // An empty prefix, as used for folder 02, takes every entry.
      if (common::EqualsIgnoreCase(name.substr(0, prefix.size()), prefix)) out.push_back(e.path());
    }
    // directory_iterator gives no order. Sorting makes back() the last table by name, which the
    // CARD1 check relies on.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<fs::path> PlutTables() {
    std::vector<fs::path> out;
    // Takes plut1.dbf, plut2.dbf and so on, stopping at the first missing number, so a gap hides
    // every later table.
    for (int n = 1; fs::exists(Root() / "Z" / ("plut" + std::to_string(n) + ".dbf")); ++n) {
      out.push_back(Root() / "Z" / ("plut" + std::to_string(n) + ".dbf"));
    }
    return out;
  }

  // Owned raw pointers shared by all tests of the suite; they are null before SetUpTestSuite and
  // after TearDownTestSuite.
  static testing::TempDir* dir_;
  static SampleSummary* summary_;
};
testing::TempDir* SampleFolderTest::dir_ = nullptr;
SampleSummary* SampleFolderTest::summary_ = nullptr;

TEST(SampleDatesTest, LetterRuleOfSourceDates) {
  struct Case {
    int y, m, d;
    const char* text;
  };
  // ROC year 113 (2024) is written B3 and ROC 100 (2011) is written A0, so ROC years 100 and above
  // put a letter for the hundreds and tens. Lower years keep two digits, as 88 for 1999. DateToRoc
  // instead gives three zero-padded year digits.
  const Case cases[] = {{2024, 1, 5, "B30105"}, {2011, 12, 31, "A01231"}, {2020, 6, 1, "A90601"},
                        {2021, 1, 1, "B00101"}, {1999, 7, 8, "880708"},   {1976, 12, 31, "651231"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case is a real date, so the optional is dereferenced without a check.
    double day = *common::TryEncodeDate(c.y, c.m, c.d);
    EXPECT_EQ(SourceDateText(day), c.text);
  }
  EXPECT_EQ(common::DateToRoc(*common::TryEncodeDate(2018, 1, 1)), "1070101");
  EXPECT_EQ(common::DateToRoc(*common::TryEncodeDate(1956, 1, 8)), "0450108");
}

TEST(SampleOptionsTest, RefusesOptionsThatMakeNoClinic) {
  struct Case {
    const char* name;
    void (*change)(SampleOptions&);
  };
  // Months are ROC year and month, as 11305. Each case breaks one rule. The future range lies
  // after Now, whose ROC year is 115.
  const Case cases[] = {
      {"no patients", [](SampleOptions& o) { o.patients = 0; }},
      {"first after last", [](SampleOptions& o) { o.from_month = 11305, o.to_month = 11301; }},
      {"month 13", [](SampleOptions& o) { o.from_month = 11213; }},
      {"future range", [](SampleOptions& o) { o.from_month = 11601, o.to_month = 11602; }},
      {"short clinic code", [](SampleOptions& o) { o.clinic_code = "12345"; }},
      {"no present moment", [](SampleOptions& o) { o.now = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleOptions o = SmallOptions();
    c.change(o);
    // Only Error is caught, so any other exception type also fails the test. ADD_FAILURE is
    // reached only when nothing is thrown.
    try {
      BuildSampleClinic(o);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
    }
  }
}

TEST(SampleDeterminismTest, SameSeedGivesTheSameBytes) {
  testing::TempDir a, b, c;
  // a and b get seed 11 and c gets seed 12, all with the same smaller clinic.
  SampleOptions o = SmallOptions(11);
  o.patients = 60;
  o.visits = 700;
  GenerateSample(o, a.path());
  GenerateSample(o, b.path());
  o.seed = 12;
  GenerateSample(o, c.path());
  std::size_t files = 0;
  // Each regular file under a must exist under b with equal bytes. Counting b's files as well
  // catches files that only b has.
  for (const auto& e : fs::recursive_directory_iterator(a.path())) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), a.path());
    SCOPED_TRACE(rel.string());
    ASSERT_TRUE(fs::exists(b.path() / rel));
    EXPECT_EQ(common::ReadFileBytes(e.path()), common::ReadFileBytes(b.path() / rel));
    ++files;
  }
  std::size_t files_b = 0;
  for (const auto& e : fs::recursive_directory_iterator(b.path())) files_b += e.is_regular_file();
  EXPECT_EQ(files, files_b);
  // Keeps the comparison from passing on a nearly empty folder.
  EXPECT_GT(files, 20u);
  // A different seed must change at least the patient table.
  EXPECT_NE(common::ReadFileBytes(a.path() / "S" / "PATDB.DBF"),
            common::ReadFileBytes(c.path() / "S" / "PATDB.DBF"));
}

TEST_F(SampleFolderTest, TablesCarryTheFieldsTheConversionReads) {
  struct Case {
    fs::path file;
    std::vector<std::string> fields;
  };
  std::vector<std::string> plut = {"CODE_F", "DATE",  "TYPE",      "BP",   "DORNAME", "DESC1",
                                   "DESC2",  "DESC3", "SICK_CODE", "SIC2", "SIC3"};
  // Appends DRUG1..DRUG28, NO1..NO28, PS1..PS28 and QTY1..QTY28, 112 fields after the 11 fixed
  // ones.
  for (const char* f : {"DRUG", "NO", "PS", "QTY"}) {
    for (int j = 1; j <= 28; ++j) plut.push_back(f + std::to_string(j));
  }
  std::vector<Case> cases = {
      {Root() / "S" / "TITLE.DBF",
       {"H_NAME", "H_NO", "H_TEL", "H_ADDR", "H_DEPT", "H_TYPE", "DR_NAME", "DR_ID", "DR_NAME1",
        "DR_ID1"}},
      {Root() / "S" / "PATDB.DBF", {"NAME", "ID", "BIRTH", "SEX", "TEL", "ADDR", "WARN", "PASS"}},
      {Root() / "Z" / "DRUG.DBF",
       {"DRUG_NO", "DRUG_NAME", "DRUG_1AME", "DRUG_NO1", "DRUG_TYPE", "DATE3", "UNIT", "COST",
        "SALE", "C_PRICE", "WARN", "ATC_CODE", "NO"}},
      {Root() / "Z" / "SICK.DBF", {"CODE", "ENG_NAME", "ICD", "ICD10", "S_CODE"}},
      {Root() / "Z" / "TREAT.DBF", {"DRUG_NO", "NO", "PS", "QTY", "MEMO", "SICK_CODE", "SEQ"}},
  };
  // The number of plut, xp and ic tables depends on the generated range, so their cases are taken
  // from the folder.
  for (const fs::path& p : PlutTables()) cases.push_back({p, plut});
  for (const fs::path& p : Files("S", "xp")) {
    cases.push_back({p,
                     {"CODE", "REQ", "TRANSOUT", "BACK6", "DAYS", "H_TYPE", "KIND", "CARD",
                      "PAY_CODE", "TYPE", "DATE_SERNO", "S_DAYS"}});
  }
  for (const fs::path& p : Files("IC", "ic")) {
    cases.push_back({p,
                     {"CODE_F", "DATETIME", "DATE", "TIME", "NEWB", "NEWBD", "NO", "ID", "PARENT_N",
                      "PARENT_B"}});
  }
  // The visit data must span at least two plut tables.
  EXPECT_GE(PlutTables().size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    DbfTable t = ReadDbf(c.file);
    for (const std::string& f : c.fields) EXPECT_TRUE(t.Has(f)) << f;
    EXPECT_FALSE(t.rows.empty());
    // Every value in every row must be CP950 text. ASSERT ends the test at the first bad value.
    for (const auto& row : t.rows) {
      for (const auto& [name, value] : row.fields) {
        ASSERT_TRUE(common::IsCp950(value)) << name << " " << value;
      }
    }
  }
  // The first table of details predates CARD1; later ones have it.
  ASSERT_FALSE(List("xp_tables_without_card1").empty());
  // The listed name is relative to folder S. The last xp table by sorted name must carry CARD1.
  EXPECT_FALSE(ReadDbf(Root() / "S" / List("xp_tables_without_card1")[0]).Has("CARD1"));
  EXPECT_TRUE(ReadDbf(Files("S", "xp").back()).Has("CARD1"));
}

TEST_F(SampleFolderTest, SummaryCountsMatchTheFiles) {
  DbfTable pat = ReadDbf(Root() / "S" / "PATDB.DBF");
  // Row counts include deleted rows.
  EXPECT_EQ(static_cast<long long>(pat.rows.size()), Count("patient_rows"));
  long long deleted = 0, empty_names = 0, letter_a = 0, letter_b = 0;
  // Deleted rows are counted over the whole table and empty names only among live rows. Birth
  // letters are counted over rows 1 to 200 only.
  for (std::size_t i = 0; i < pat.rows.size(); ++i) {
    deleted += pat.rows[i].deleted;
    empty_names += !pat.rows[i].deleted && pat.rows[i]["NAME"].empty();
    if (i >= 1 && i <= 200) {
      // rfind(x, 0) == 0 is a starts-with test.
      letter_a += pat.rows[i]["BIRTH"].rfind("A", 0) == 0;
      letter_b += pat.rows[i]["BIRTH"].rfind("B", 0) == 0;
    }
  }
  EXPECT_EQ(deleted, Count("patients_deleted"));
  EXPECT_EQ(empty_names, Count("patients_empty_name"));
  EXPECT_EQ(letter_a, Count("births_letter_A"));
  EXPECT_EQ(letter_b, Count("births_letter_B"));
  EXPECT_GT(letter_a, 0);
  EXPECT_GT(letter_b, 0);

  long long visits = 0, deleted_visits = 0;
  std::size_t table = 0;
  std::set<std::string> keys;
  for (const fs::path& p : PlutTables()) {
    DbfTable t = ReadDbf(p);
    // plut_rows holds each table's row count as text, in PlutTables order. at() throws if the list
    // is shorter than the number of tables.
    EXPECT_EQ(std::to_string(t.rows.size()), List("plut_rows").at(table++));
    visits += static_cast<long long>(t.rows.size());
    for (const auto& r : t.rows) {
      deleted_visits += r.deleted;
      // CODE_F must be unique across all visit tables, deleted rows included, because later tests
      // use it as a key.
      EXPECT_TRUE(keys.insert(r["CODE_F"]).second) << "visit key twice: " << r["CODE_F"];
    }
  }
  EXPECT_EQ(visits, Count("visits"));
  EXPECT_EQ(deleted_visits, Count("visits_deleted"));
  EXPECT_EQ(visits - deleted_visits, Count("plut_rows_live"));

  std::map<std::string, long long> kinds;
  long long xp_rows = 0;
  for (const fs::path& p : Files("S", "xp")) {
    DbfTable t = ReadDbf(p);
    xp_rows += static_cast<long long>(t.rows.size());
    for (const auto& r : t.rows) kinds[r["KIND"]]++;
  }
  EXPECT_EQ(xp_rows, Count("xp_rows"));
  // Only these six KIND values are compared with their kind_ counters. Other kinds are not
  // checked.
  for (const char* k : {"04", "08", "E1", "A3", "10", "02"}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(kinds[k], Count(std::string("kind_") + k));
  }
  long long ic_rows = 0, newborn_rows = 0;
  for (const fs::path& p : Files("IC", "ic")) {
    DbfTable t = ReadDbf(p);
    ic_rows += static_cast<long long>(t.rows.size());
    // Any NEWB other than "0", including an empty one, counts as a newborn row.
    for (const auto& r : t.rows) newborn_rows += r["NEWB"] != "0";
  }
  EXPECT_EQ(ic_rows, Count("ic_rows"));
  EXPECT_EQ(newborn_rows, Count("ic_rows_newborn"));

  // An empty prefix takes every entry of folder 02 as an archive.
  std::vector<fs::path> archives = Files("02", "");
  EXPECT_EQ(static_cast<long long>(archives.size()), Count("claim_archives"));
  long long cases = 0;
  for (const fs::path& a : archives) {
    // Each ddata element of an archive's TOTFA.XML is one claim case.
    cases +=
        static_cast<long long>(XmlElements(testing::ReadZipMember(a, "TOTFA.XML"), "ddata").size());
  }
  EXPECT_EQ(cases, Count("claim_cases"));

  EXPECT_EQ(static_cast<long long>(ReadDbf(Root() / "Z" / "DRUG.DBF").rows.size()),
            Count("drug_rows"));
  EXPECT_EQ(static_cast<long long>(ReadDbf(Root() / "Z" / "SICK.DBF").rows.size()),
            Count("sick_rows"));
  EXPECT_EQ(static_cast<long long>(ReadDbf(Root() / "Z" / "TREAT.DBF").rows.size()),
            Count("treat_rows"));
  // sample.json is the same summary in UTF-8.
  std::string json = common::ReadFileText(Root() / "sample.json");
  // The JSON is checked by substring, so the test depends on the exact spacing after the colon.
  EXPECT_NE(json.find("\"visits\": " + std::to_string(Count("visits"))), std::string::npos);
  EXPECT_NE(json.find("\"opening_date\""), std::string::npos);
}

TEST_F(SampleFolderTest, IdsHaveValidChecksumsExceptTheDeliberateOnes) {
  DbfTable pat = ReadDbf(Root() / "S" / "PATDB.DBF");
  long long invalid = 0, repeats = 0;
  std::set<std::string> seen;
  // Same row range as the birth-letter count in SummaryCountsMatchTheFiles.
  for (std::size_t i = 1; i <= 200; ++i) {
    std::string id = pat.rows[i]["ID"];
    if (!common::IsValidNationalId(id)) {
      ++invalid;
    }
    // Only ten-character IDs not starting with '@' are checked for repeats. They are upper-cased
    // first, so two IDs that differ only in case count as a repeat.
    if (id.size() == 10 && id[0] != '@') {
      if (!seen.insert(common::ToUpperAscii(id)).second) ++repeats;
    }
  }
  // ids_case_duplicate appears in both sums: such an ID fails IsValidNationalId and also repeats
  // an earlier ID once upper-cased.
  EXPECT_EQ(invalid, Count("ids_placeholder") + Count("ids_short") + Count("ids_empty") +
                         Count("ids_bad_checksum") + Count("ids_case_duplicate"));
  EXPECT_EQ(repeats,
            Count("ids_duplicate") + Count("ids_case_duplicate") + Count("ids_newborn_parent"));
  for (const char* k : {"ids_placeholder", "ids_short", "ids_empty", "ids_bad_checksum",
                        "ids_case_duplicate", "ids_duplicate", "ids_newborn_parent"}) {
    // Each oddity must occur at least once, so the equalities above cannot pass with every count
    // zero.
    EXPECT_GT(Count(k), 0) << k;
  }
  EXPECT_TRUE(common::IsValidNationalId(ReadDbf(Root() / "S" / "TITLE.DBF").rows[0]["DR_ID"]));
}

TEST_F(SampleFolderTest, ClaimPointsAreConsistent) {
  ASSERT_FALSE(Files("02", "").empty());
  for (const fs::path& a : Files("02", "")) {
    SCOPED_TRACE(a.filename().string());
    std::string xml = testing::ReadZipMember(a, "TOTFA.XML");
    // The archive must start with the Big5 declaration and the outpatient root, each ending in
    // CRLF.
    ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"Big5\"?>\r\n<outpatient>\r\n", 0), 0u);
    // Every LF must follow a CR. The prefix check guarantees that the first LF is not at position
    // 0, so xml[at - 1] is in range.
    for (std::size_t at = xml.find('\n'); at != std::string::npos; at = xml.find('\n', at + 1)) {
      ASSERT_EQ(xml[at - 1], '\r') << at;
    }
    EXPECT_TRUE(common::IsCp950(xml));
    long long sum41 = 0, copay_cases = 0, sum40 = 0;
    std::vector<std::string> cases = XmlElements(xml, "ddata");
    for (const std::string& c : cases) {
      // sub[k] sums p12 by the first digit of p3, so p3 is expected to begin with 0 to 3.
      long long sub[4] = {0, 0, 0, 0};
      for (const std::string& p : XmlElements(c, "pdata")) {
        double q = std::atof(One(p, "p10").c_str()), u = std::atof(One(p, "p11").c_str()),
               pct = std::atof(One(p, "p8").c_str());
        long long p12 = Num(p, "p12");
        // p12 is p10 × p11 × p8 percent, rounded half up. For example q=3, u=2.5 and p8=100 give
        // 7.5, and floor(8.0) gives 8.
        EXPECT_EQ(p12, static_cast<long long>(std::floor(q * u * pct / 100 + 0.5)));
        sub[One(p, "p3")[0] - '0'] += p12;
      }
      // d32, d33 and d34 hold the sums for p3 digits 1 to 3, d36 the sum for digit 0, and d39 the
      // total of all four.
      EXPECT_EQ(Num(c, "d32"), sub[1]);
      EXPECT_EQ(Num(c, "d33"), sub[2]);
      EXPECT_EQ(Num(c, "d34"), sub[3]);
      EXPECT_EQ(Num(c, "d36"), sub[0]);
      EXPECT_EQ(Num(c, "d39"), sub[0] + sub[1] + sub[2] + sub[3]);
      // The copay d40 is d57 plus d58. The claimed d41 is the total minus the copay and must not
      // be negative.
      EXPECT_EQ(Num(c, "d40"), Num(c, "d57") + Num(c, "d58"));
      EXPECT_EQ(Num(c, "d41"), Num(c, "d39") - Num(c, "d40"));
      EXPECT_GE(Num(c, "d41"), 0);
      sum41 += Num(c, "d41");
      sum40 += Num(c, "d40");
      copay_cases += Num(c, "d40") > 0;
    }
    std::string tdata = One(xml, "tdata");
    // Archive totals: t37 counts cases and must equal t17 + t31; t38 and t40 sum d41 and d40; t39
    // counts cases with a copay.
    EXPECT_EQ(Num(tdata, "t37"), static_cast<long long>(cases.size()));
    EXPECT_EQ(Num(tdata, "t38"), sum41);
    EXPECT_EQ(Num(tdata, "t17") + Num(tdata, "t31"), Num(tdata, "t37"));
    EXPECT_EQ(Num(tdata, "t39"), copay_cases);
    EXPECT_EQ(Num(tdata, "t40"), sum40);
  }
}

TEST_F(SampleFolderTest, ClaimCasesAgreeWithTheVisits) {
  DbfTable pat = ReadDbf(Root() / "S" / "PATDB.DBF");
  std::map<std::string, std::string> nhi;  // DRUG_NO -> DRUG_1AME
  // A later row with the same DRUG_NO overwrites an earlier one.
  for (const auto& r : ReadDbf(Root() / "Z" / "DRUG.DBF").rows) nhi[r["DRUG_NO"]] = r["DRUG_1AME"];
  // Detail rows by visit key.
  std::map<std::string, const testing::DbfRow*> details;
  // details points into the rows of these tables. All tables are read before any pointer is taken,
  // and they live until the test ends.
  std::vector<DbfTable> xp_tables;
  for (const fs::path& p : Files("S", "xp")) xp_tables.push_back(ReadDbf(p));
  for (const DbfTable& t : xp_tables) {
    // CODE followed by REQ is the key the plut rows look up by CODE_F.
    for (const auto& r : t.rows) details[r["CODE"] + r["REQ"]] = &r;
  }
  // Live visits by (card holder's ID, date, sequence number).
  struct Seen {
    std::string kind, copay;
    std::set<std::string> codes;
  };
  std::map<std::string, Seen> visits;
  for (const fs::path& p : PlutTables()) {
    for (const auto& r : ReadDbf(p).rows) {
      // Deleted visits and visits without a detail row are not expected in any claim.
      if (r.deleted) continue;
      auto d = details.find(r["CODE_F"]);
      if (d == details.end()) continue;
      // The first six characters of CODE_F give a 1-based chart number that indexes PATDB rows.
      int chart = std::atoi(r["CODE_F"].substr(0, 6).c_str());
      std::string date = r["DATE"];
      // Widens to seven digits: B30105 becomes 11 + 30105 = 1130105, and 880708 becomes 0880708.
      if (date[0] >= 'A')
        date = std::to_string(10 + date[0] - 'A') + date.substr(1);
      else
        date = "0" + date;
      Seen s;
      s.kind = (*d->second)["KIND"];
      s.copay = (*d->second)["PAY_CODE"];
      // Empty or unknown DRUG cells go through nhi's operator[] and add an empty code to the set.
      for (int j = 1; j <= 28; ++j) s.codes.insert(nhi[r["DRUG" + std::to_string(j)]]);
      // The claim carries the exception codes of visits without a card number.
      std::string card = (*d->second)["CARD"];
      // For example, card "X1" becomes C001. Other X cards on E1 visits become F000, and an empty
      // card becomes A000, so the key matches d29.
      if (card.size() == 2 && card[0] == 'X') card = "C001";
      if (s.kind == "E1" && !card.empty() && card[0] == 'X') card = "F000";
      if (card.empty()) card = "A000";
      // Key is the patient's ID, the seven-digit date and the card, in the same form as the
      // claim's d3, date and d29.
      visits[pat.rows[static_cast<std::size_t>(chart - 1)]["ID"] + "|" + date + "|" + card] = s;
    }
  }
  std::size_t matched = 0, total = 0, unknown = 0;
  for (const fs::path& a : Files("02", "")) {
    std::string xml = testing::ReadZipMember(a, "TOTFA.XML");
    for (const std::string& c : XmlElements(xml, "ddata")) {
      std::string id = One(c, "d3");
      // The single case with the listed unknown ID must be in the archive whose first five name
      // characters match the second list entry. It is left out of the matching.
      if (id == List("unknown_id_case").at(0)) {
        EXPECT_EQ(a.filename().string().substr(0, 5), List("unknown_id_case").at(1));
        ++unknown;
        continue;
      }
      ++total;
      std::string d1 = One(c, "d1"), seq = One(c, "d29");
      // Kind 08 cases take their date from d10, all others from d9.
      std::string date = d1 == "08" ? One(c, "d10") : One(c, "d9");
      auto v = visits.find(id + "|" + date + "|" + seq);
      if (v == visits.end()) {
        ADD_FAILURE() << "no visit for " << id << " " << date << " " << seq;
        continue;
      }
      ++matched;
      // A visit of kind 10 is claimed as A3. Every other kind must equal d1.
      EXPECT_EQ(v->second.kind == "10" ? "A3" : v->second.kind, d1);
      std::string copay = v->second.copay.empty() ? "D10" : v->second.copay;
      // An empty PAY_CODE is claimed as D10. A3 and D2 cases always claim 009.
      if (d1 == "A3" || d1 == "D2") copay = "009";
      EXPECT_EQ(One(c, "d15"), copay);
      for (const std::string& p : XmlElements(c, "pdata")) {
        std::string p3 = One(p, "p3");
        // Lines with p3 of 0 are skipped, as are A3 lines with p3 2 and a two-character p4. Every
        // other p4 must be one of the visit's drug codes.
        if (p3 == "0" || (d1 == "A3" && p3 == "2" && One(p, "p4").size() == 2)) continue;
        EXPECT_TRUE(v->second.codes.count(One(p, "p4"))) << One(p, "p4");
      }
    }
  }
  // Every claimed case must match a visit, and the clinic of 3000 visits must yield more than 2500
  // of them.
  EXPECT_GT(total, 2500u);
  EXPECT_EQ(matched, total);
  EXPECT_EQ(unknown, 1u);
  // The month without an archive lies inside the range and has visits.
  std::string missing = List("missing_claim_month").at(0);
  // The month has its xp table but no archive named month followed by XML.zip.
  EXPECT_FALSE(fs::exists(Root() / "02" / (missing + "XML.zip")));
  EXPECT_TRUE(fs::exists(Root() / "S" / ("xp" + missing + ".DBF")));
}

// Each deliberate oddity is in the files as often as the summary says.
TEST_F(SampleFolderTest, OdditiesAreInTheFilesAsCounted) {
  std::set<std::string> drug_nos;
  std::map<std::string, std::set<std::string>> dates_of_code;
  for (const auto& r : ReadDbf(Root() / "Z" / "DRUG.DBF").rows) {
    drug_nos.insert(r["DRUG_NO"]);
    // drug_nos takes every row, deleted ones too, for the unknown-code count below. The date map
    // takes only live rows with a DRUG_1AME.
    if (!r.deleted && !r["DRUG_1AME"].empty()) dates_of_code[r["DRUG_1AME"]].insert(r["DATE3"]);
  }
  long long codes_with_two_dates = 0;
  // A code counts once however many distinct DATE3 values it has beyond one.
  for (const auto& [code, dates] : dates_of_code) codes_with_two_dates += dates.size() > 1;
  EXPECT_GE(codes_with_two_dates, 2);

  std::map<std::string, int> icd_rows;
  for (const auto& r : ReadDbf(Root() / "Z" / "SICK.DBF").rows) {
    if (!r.deleted && !r["ICD10"].empty()) icd_rows[r["ICD10"]]++;
  }
  long long repeated_icd = 0;
  for (const auto& [code, n] : icd_rows) repeated_icd += n > 1;
  // Only the number of repeated ICD10 codes is compared with the list, not the codes themselves.
  EXPECT_EQ(repeated_icd, static_cast<long long>(List("sick_repeated_codes").size()));

  std::set<int> groups;
  for (const auto& r : ReadDbf(Root() / "Z" / "TREAT.DBF").rows) {
    // atoi gives 0 for an empty or non-numeric SEQ, so group 0 can come from such rows.
    groups.insert(std::atoi(r["SEQ"].c_str()));
  }
  for (int seq : {1, 2, 3, 4, 8, 9, 0}) EXPECT_TRUE(groups.count(seq)) << seq;

  // Visits: plut rows.
  std::string opening = List("opening_date").at(0);
  long long x = 0, s = 0, unknown_codes = 0, unlisted = 0, before = 0, after = 0;
  std::map<std::string, std::string> date_of;  // CODE_F -> 7-character date
  for (const fs::path& p : PlutTables()) {
    for (const auto& r : ReadDbf(p).rows) {
      std::string date = r["DATE"];
      // Same widening as in ClaimCasesAgreeWithTheVisits, so dates compare as seven-digit text.
      date = (date[0] >= 'A' ? std::to_string(10 + date[0] - 'A') : "0") + date.substr(1);
      date_of[r["CODE_F"]] = date;
      before += date < opening;
      // 1151212 is Now's date in the same ROC form. Text comparison orders correctly only when
      // both sides have seven digits.
      after += date > "1151212";
      // The listed name is UTF-8 and is converted to CP950 to match the DBF text.
      unlisted += r["DORNAME"] == common::Utf8ToCp950(List("unlisted_doctor").at(0));
      for (int j = 1; j <= 28; ++j) {
        const std::string& code = r["DRUG" + std::to_string(j)];
        const std::string& usage = r["NO" + std::to_string(j)];
        if (code.empty()) continue;
        if (!drug_nos.count(code)) ++unknown_codes;
        // Usages ending in X and usages ending in S are counted separately. HS is excluded from
        // the S count.
        if (!usage.empty() && usage.back() == 'X') ++x;
        if (!usage.empty() && usage.back() == 'S' && usage != "HS") ++s;
      }
    }
  }
  EXPECT_EQ(x, Count("plut_lines_X"));
  EXPECT_EQ(s, Count("plut_lines_S"));
  EXPECT_EQ(unknown_codes, Count("order_lines_unknown_code"));
  EXPECT_EQ(unlisted, Count("visits_unlisted_doctor"));
  EXPECT_EQ(before, Count("visits_before_opening"));
  EXPECT_EQ(after, Count("visits_after_today"));

  // Visit details.
  long long referrals = 0, newborn_903 = 0, refills = 0, pairs = 0, orphans = 0;
  // Maps each chart to (visit date, card) marks, which are sorted before pairing.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> checks;  // chart
  for (const fs::path& p : Files("S", "xp")) {
    DbfTable t = ReadDbf(p);
    for (const auto& r : t.rows) {
      if (r["TRANSOUT"] == "Y") {
        ++referrals;
        EXPECT_EQ(r["BACK6"].size(), 10u);
      }
      newborn_903 += r["PAY_CODE"] == "903";
      if (r["KIND"] == "08") {
        ++refills;
        EXPECT_EQ(r["DATE_SERNO"].size(), 6u);
        if (t.Has("CARD1")) {
          EXPECT_EQ(r["CARD1"].size(), 4u);
        }
        EXPECT_EQ(std::atoi(r["S_DAYS"].c_str()), 84);
      }
      if (r["CARD"] == "IC21" || r["CARD"] == "IC23") {
        // A visit key missing from date_of inserts and uses an empty date, which sorts first.
        checks[r["CODE"]].push_back({date_of[r["CODE"] + r["REQ"]], r["CARD"]});
      }
    }
  }
  for (auto& [chart, marks] : checks) {
    // Sorting by date and then card walks each chart's marks oldest first.
    std::sort(marks.begin(), marks.end());
    bool pending = false;
    for (const auto& [date, card] : marks) {
      if (card == "IC21") pending = true;
      // An IC23 after a pending IC21 is a pair and clears the pending mark. An IC23 with none
      // pending is an orphan. For example, IC21, IC23, IC23 gives one pair and one orphan, and
      // IC21, IC21, IC23 gives one pair.
      if (card == "IC23") (pending ? pairs : orphans)++, pending = false;
    }
  }
  EXPECT_EQ(referrals, Count("visits_referral"));
  EXPECT_EQ(newborn_903, Count("visits_newborn_903"));
  EXPECT_EQ(refills, Count("kind_08"));
  EXPECT_EQ(pairs, Count("health_check_pairs"));
  EXPECT_EQ(orphans, Count("health_check_second_without_first"));

  // IC card records: newborn fields and the two ways of stating the time.
  long long date_time_fields = 0;
  for (const fs::path& p : Files("IC", "ic")) {
    for (const auto& r : ReadDbf(p).rows) {
      // A row either fills DATETIME with 13 characters, or leaves it empty and spreads 13
      // characters over DATE and TIME.
      if (r["DATETIME"].empty()) {
        ++date_time_fields;
        EXPECT_EQ(r["DATE"].size() + r["TIME"].size(), 13u);
      } else {
        EXPECT_EQ(r["DATETIME"].size(), 13u);
      }
      if (r["NEWB"] != "0") {
        // Compared as text, NEWBD must sort after 0010101. PARENT_B must hold seven characters.
        EXPECT_GT(r["NEWBD"], "0010101");
        EXPECT_FALSE(r["PARENT_N"].empty());
        EXPECT_EQ(r["PARENT_B"].size(), 7u);
        EXPECT_FALSE(r["NO"].empty());
      }
    }
  }
  EXPECT_EQ(date_time_fields, Count("ic_rows_date_time_fields"));
}

}  // namespace
}  // namespace hisconv::sample
