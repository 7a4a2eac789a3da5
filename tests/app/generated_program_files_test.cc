// The program files generated into the folder of the executables: the databases carry the tables
// and columns the conversion reads and writes with their Jet types, the seed rows hang together,
// and the text files are cp950 with the sections and header their readers look for.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/program_files.h"
#include "common/files.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

namespace fs = std::filesystem;

// Folder given by HISCONV_BIN_DIR, where the generated files lie. The tests read those files in
// place and copy them to a temporary folder before any write.
const fs::path kBin = HISCONV_BIN_DIR;

// Owns one SQLite connection for a test. The file is opened read-write without the create flag, so
// a missing file is an open failure rather than a new empty database. That failure is recorded as
// non-fatal so the test carries on. Copying is deleted because the destructor closes the handle.
class Db {
 public:
  explicit Db(const fs::path& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) ADD_FAILURE() << path << ": " << sqlite3_errmsg(db_);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Every row of `sql` as texts (NULL as an empty text).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    // A statement that fails to prepare is reported and gives no rows, so One then returns an
    // empty text.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // A NULL column yields a null pointer here, which is kept as an empty text.
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // Returns the first column of the first row, or an empty text when there is none, so a missing
  // row and an empty value compare alike. Counts come back as decimal texts such as "1".
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }

  // SQLITE_OK or the engine's code, for statements expected to fail.
  int Execute(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Each listed file must be a non-empty regular file beside the executables, and no file named like
// it with .tmp appended may remain next to it.
TEST(GeneratedProgramFiles, StandBesideTheExecutables) {
  for (const ProgramFile& file : kProgramFiles) {
    SCOPED_TRACE(file.name);
    const fs::path path = kBin / std::string(file.name);
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_GT(fs::file_size(path), 0u);
    if (file.is_database) {
      // The SQLite header is 16 bytes ending in NUL. The explicit length keeps that byte, which
      // the plain C-string constructor would drop.
      EXPECT_TRUE(common::ReadFileText(path).starts_with(std::string("SQLite format 3\0", 16)));
    }
    EXPECT_FALSE(fs::exists(kBin / (std::string(file.name) + ".tmp")));
  }
}

// The Jet kind of a column as the access layer presents it, from its declared type.
std::string JetKind(Db& db, const std::string& table, const std::string& type, bool primary_key) {
  // The text pattern needs a length in parentheses. TEXT(50) is text, while a bare TEXT falls
  // through to the last line and reads "undeclared Jet type TEXT", which then shows in the map
  // mismatch.
  static const std::regex kText(R"(TEXT\(\d+\)|MEMO|LONGTEXT)");
  if (std::regex_match(type, kText)) return "text";
  // This is checked before the plain integer line, so an integer key never reports integer. The
  // counter test searches the table's whole CREATE statement, so AUTOINCREMENT anywhere in it
  // marks the key.
  if (type == "INTEGER" && primary_key) {
    std::string sql = db.One("SELECT sql FROM sqlite_master WHERE name='" + table + "'");
    return sql.find("AUTOINCREMENT") != std::string::npos ? "counter" : "key without counter";
  }
  if (type == "BYTE" || type == "SMALLINT" || type == "INTEGER") return "integer";
  if (type == "FLOAT" || type == "DOUBLE") return "floating";
  if (type == "CURRENCY") return "currency";
  if (type == "YESNO") return "yesno";
  if (type == "DATETIME") return "datetime";
  return "undeclared Jet type " + type;
}

std::map<std::string, std::string> ColumnKinds(Db& db, const std::string& table) {
  std::map<std::string, std::string> kinds;
  for (const auto& row : db.Rows("PRAGMA table_info(\"" + table + "\")")) {
    // cid, name, type, notnull, default, pk
    kinds[row[1]] = JetKind(db, table, row[2], row[5] != "0");
  }
  return kinds;
}

// Columns as "name:kind" with the kinds t(ext), i(nteger), c(urrency), f(loating), y(es/no),
// d(ate-time) and n (counter).
std::map<std::string, std::string> Expected(std::initializer_list<const char*> columns) {
  static const std::map<char, std::string> kKinds = {
      {'t', "text"},  {'i', "integer"},  {'c', "currency"}, {'f', "floating"},
      {'y', "yesno"}, {'d', "datetime"}, {'n', "counter"}};
  std::map<std::string, std::string> out;
  for (std::string column : columns) {
    std::size_t colon = column.find(':');
    // Splits at the first colon and reads the letter after it, so "classID:n" gives classID as
    // counter. A letter outside the table throws from at().
    out[column.substr(0, colon)] = kKinds.at(column[colon + 1]);
  }
  return out;
}

TEST(GeneratedProgramFiles, DatabasesHoldTheTablesAndColumnsWithTheirJetTypes) {
  // Each case below compares a table's whole column map with exact equality. An extra column, a
  // missing one, a wrong kind, or a name differing only in case all fail, so MXquick's Scode and
  // the staging table's sCode are distinct names.
  const std::map<std::string, std::string> kMxQuick =
      Expected({"classID:i",   "INSUcode:t", "Scode:t",    "Ocode:t",    "Sname:t",
                "defDose:i",   "defUnit:t",  "dose:i",     "Unit:t",     "rate:t",
                "RateIndex:f", "route:t",    "days:i",     "total:c",    "totalUnit:t",
                "addition:i",  "cost:c",     "price:c",    "pertimeN:i", "pertimeU:t",
                "mode:i",      "date:d",     "dateMode:i", "status:i",   "note:t"});
  const std::map<std::string, std::string> kMxSet =
      Expected({"classID:n", "setName:t", "owner:t", "classMode:t"});
  std::map<std::string, std::string> dx_to_mx = Expected({"DXname:t", "owner:t", "checkStatus:i"});
  // DXtoMX has eight numbered slots of name, classID and setname on top of its three plain
  // columns, 27 columns in all.
  for (int k = 1; k <= 8; ++k) {
    dx_to_mx["name" + std::to_string(k)] = "text";
    dx_to_mx["classID" + std::to_string(k)] = "integer";
    dx_to_mx["setname" + std::to_string(k)] = "text";
  }

  struct Case {
    std::string database;
    std::string table;
    std::map<std::string, std::string> columns;
  };
  const Case cases[] = {
      // The clinic's order and diagnosis database.
      {"OPDbak.mdb", "MX",
       Expected(
           {"INSUcode:t",       "Tname:t",      "Sname:t",     "Cname:t",     "Aname:t",
            "class:t",          "class2:t",     "common:i",    "cost:c",      "selfprice:c",
            "INSUprice:c",      "unit:i",       "perunit:i",   "status:i",    "Ocode:t",
            "Scode:t",          "indication:t", "warning:t",   "document:t",  "content:t",
            "IsComPlex:y",      "OralTablet:t", "StartDate:t", "EndDate:t",   "DXtype:t",
            "ATCcode:t",        "INSUmark:t",   "UseMethod:t", "RateIndex:i", "ChangetoMXname:t",
            "ChangetoMXcode:t", "p2:t",         "p24:t"})},
      {"OPDbak.mdb", "DX",
       Expected({"ICD10:t", "refText:t", "Sname:t", "Ename:t", "Cname:t", "keyword1:t",
                 "keyword2:t", "keyword3:t", "keyword4:t", "department:t", "SORTNUM:i",
                 "SORTSCORE:i", "SORTPOWER:i", "status:i", "Scode:t", "common:y", "bList:y"})},
      // Order sets: the data set's, and the item window's of the same layout.
      {"PERSONALbak.mdb", "MXset", kMxSet},
      {"PERSONALbak.mdb", "MXquick", kMxQuick},
      {"PERSONALbak.mdb", "DXtoMX", dx_to_mx},
      {"personal.mdb", "MXset", kMxSet},
      {"personal.mdb", "MXquick", kMxQuick},
      // The staging table of the order sets.
      {"ANTCHECK_BLANK.MDB", "MXquick",
       Expected({"classID:i", "INSUcode:t", "sCode:t",     "oCode:t",     "sName:t",
                 "defDose:i", "defUnit:t",  "dose:i",      "Unit:t",      "rate:t",
                 "route:t",   "days:i",     "total:c",     "totalunit:t", "addition:i",
                 "cost:c",    "price:c",    "pertimeN:i",  "perTimeU:t",  "mode:i",
                 "status:i",  "note:t",     "rateIndex:f", "DXname:t",    "SubSetNo:i"})},
      // The NHI order reference.
      {"MX.mdb", "OPD",
       Expected({"INSUcode:t", "CNAME:t", "ENAME:t", "price:t", "StartDate:t", "EndDate:t",
                 "INSUmark:t"})},
      {"MX.mdb", "medicine",
       Expected({"INSUcode:t", "Cname:t", "ENAME:t", "price:t", "DXTYPE:t", "oral:t", "content:t",
                 "complex:t", "StartDate:t", "EndDate:t", "ATCcode:t"})},
      {"MX.mdb", "material",
       Expected({"INSUcode:t", "Cname:t", "OBJECTNAME:t", "price:t", "StartDate:t", "EndDate:t",
                 "INSUmark:t"})},
      {"MX.mdb", "Vaccine",
       Expected({"INSUcode:t", "Sname:t", "ENAME:t", "price:c", "selfprice:c", "DXtype:t",
                 "StartDate:t", "MEMONOTE:t", "DXSALES:t", "SPECIFICATION:t", "SPEUNIT:t"})},
      {"MX.mdb", "QuitSmoke",
       Expected({"INSUcode:t", "CNAME:t", "ENAME:t", "PRICE:c", "content:t"})},
      // The diagnosis master and the NHI code tables.
      {"ICD10CM.MDB", "DX",
       Expected({"bList:y", "ICD10:t", "recTime:d", "common:y", "status:i", "Scode:t", "Sname:t",
                 "Ename:t", "Cname:t", "clinicTypes:t", "keyword:t", "department:t", "SORTNUM:i",
                 "SORTSCORE:i", "SORTPOWER:i"})},
      {"ICD10CM.MDB", "DXlong",
       Expected({"orderNo:i", "Scode:t", "begCode:t", "endCOde:t", "memoNote:t"})},
      {"ICD10CM.MDB", "ICD10", Expected({"ICDcode:t", "Ename:t", "Cname:t"})},
      {"ICD10CM.MDB", "ICD10PCS", Expected({"ICD10:t", "Ename:t", "Cname:t"})},
      {"ICD10CM.MDB", "PCS", Expected({"ICD10:t", "ENAME:t", "CNAME:t", "INSUcode:t"})},
  };

  // Collects per database the tables the cases name, so the loop below can require that each
  // database holds those tables and no others.
  std::map<std::string, std::set<std::string>> tables_named;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database + " " + c.table);
    Db db(kBin / c.database);
    EXPECT_EQ(ColumnKinds(db, c.table), c.columns);
    tables_named[c.database].insert(c.table);
  }
  // No database carries a table that nothing names.
  for (const auto& [database, named] : tables_named) {
    SCOPED_TRACE(database);
    Db db(kBin / database);
    std::set<std::string> present;
    // Names starting with sqlite_ are left out because SQLite adds its own tables, such as
    // sqlite_sequence once a table uses AUTOINCREMENT.
    for (const auto& row : db.Rows("SELECT name FROM sqlite_master WHERE type='table' AND "
                                   "name NOT LIKE 'sqlite_%'")) {
      present.insert(row[0]);
    }
    EXPECT_EQ(present, named);
  }
  // The master keeps its code in the second column; a merge copies rows by position.
  Db master(kBin / "ICD10CM.MDB");
  // Row 1 of table_info is the second column and field 1 is its name. at() throws if the table has
  // fewer columns.
  EXPECT_EQ(master.Rows("PRAGMA table_info(DX)").at(1).at(1), "ICD10");
}

TEST(GeneratedProgramFiles, CountersAndUniqueKeysBehaveAsTheEngineMust) {
  testing::TempDir dir;
  // The writes below run on copies in a temporary folder, so the generated files stay as built.
  // PERSONALbak.mdb is copied under the name PERSONAL.mdb.
  fs::copy_file(kBin / "PERSONALbak.mdb", dir / "PERSONAL.mdb");
  fs::copy_file(kBin / "ICD10CM.MDB", dir / "ICD10CM.MDB");

  Db personal(dir / "PERSONAL.mdb");
  // Sets a and b take numbers 1 and 2, and after b is deleted, c takes 3. Without AUTOINCREMENT,
  // SQLite would give c the largest number in use plus one, which is 2, reusing b's.
  ASSERT_EQ(
      personal.Execute("INSERT INTO MXset (setName, owner, classMode) VALUES ('a','NA','NA');"
                       "INSERT INTO MXset (setName, owner, classMode) VALUES ('b','NA','NA');"
                       "DELETE FROM MXset WHERE setName='b';"
                       "INSERT INTO MXset (setName, owner, classMode) VALUES ('c','NA','NA')"),
      SQLITE_OK);
  // A number once given is not given again, even after its set is deleted.
  EXPECT_EQ(personal.Rows("SELECT setName, classID FROM MXset ORDER BY classID"),
            (std::vector<std::vector<std::string>>{{"a", "1"}, {"c", "3"}}));

  Db master(dir / "ICD10CM.MDB");
  // J069 is a DX row, and the join at the end of the master test ties every DX row to a code-list
  // row. So this insert repeats a listed code and hits a unique constraint.
  EXPECT_EQ(master.Execute("INSERT INTO ICD10 (ICDcode, Ename, Cname) VALUES ('J069', 'x', 'y')"),
            SQLITE_CONSTRAINT);
  // The diagnosis list has no key of its own: the master editor's groups repeat short names.
  EXPECT_EQ(master.Execute("INSERT INTO DX (ICD10, Sname) SELECT ICD10, Sname FROM DX LIMIT 1"),
            SQLITE_OK);
}

TEST(GeneratedProgramFiles, ChineseTextReadsBack) {
  Db master(kBin / "ICD10CM.MDB");
  // Texts are compared against UTF-8 literals, so the columns must hold UTF-8 as SQLite reads it
  // back. The two yes/no columns hold -1 for yes, as Jet stores true.
  EXPECT_EQ(
      master.Rows("SELECT Sname, Cname, Ename, clinicTypes, keyword, bList, common "
                  "FROM DX WHERE ICD10='J069'"),
      (std::vector<std::vector<std::string>>{{"上呼吸道感染", "急性上呼吸道感染",
                                              "Acute upper respiratory infection, unspecified",
                                              "01,02,04,09,", "[感冒][URI]", "-1", "-1"}}));
  EXPECT_EQ(master.One("SELECT Cname FROM ICD10 WHERE ICDcode='I10'"), "本態性(原發性)高血壓");

  Db reference(kBin / "MX.mdb");
  EXPECT_EQ(reference.One("SELECT CNAME FROM OPD WHERE INSUcode='A2001C'"), "流感疫苗接種處置費");
}

// Each code of the master: a leaf (the rebuild from the code list adds only codes no longer code
// starts with), with a short name the picker can show, departments and keywords in the editor's
// notation, and exactly one listed code per short name.
TEST(GeneratedProgramFiles, DiagnosisMasterRowsAreWhatTheEditorWouldWrite) {
  Db master(kBin / "ICD10CM.MDB");
  const auto rows = master.Rows(
      "SELECT ICD10, Sname, Cname, Ename, clinicTypes, keyword, bList, status, Scode, recTime "
      "FROM DX ORDER BY ICD10");
  ASSERT_GE(rows.size(), 300u);

  // Department codes in the order of the department table.
  const std::vector<std::string> kDepartments = {
      "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12",
      "13", "14", "15", "22", "16", "2A", "2B", "40", "41", "42", "43", "44", "45",
      "46", "47", "48", "49", "60", "81", "82", "83", "84", "85", "86", "87", "88"};
  // A letter, a digit, then up to five letters or digits, so codes have two to seven characters
  // and are written without a dot.
  const std::regex kCode("[A-Z][0-9][0-9A-Z]{0,5}");
  const std::regex kKeywords(R"((\[[^\[\]]+\])+)");
  std::map<std::string, int> listed_per_name;
  std::set<std::string> codes;
  for (const auto& row : rows) codes.insert(row[0]);
  for (const auto& row : rows) {
    const std::string& code = row[0];
    SCOPED_TRACE(code);
    EXPECT_TRUE(std::regex_match(code, kCode));
    // Every code that starts with this one sorts right after it, so checking only the next larger
    // code in the set finds any child. With J06 and J069 both present, J06 is flagged as a parent.
    auto next = codes.upper_bound(code);
    EXPECT_FALSE(next != codes.end() && next->starts_with(code)) << "parent of " << *next;

    // The picker's limit is measured in cp950 bytes, where a Chinese character takes two, so the
    // name is converted before measuring: 24 bytes hold 12 such characters.
    const std::string sname = common::Utf8ToCp950(row[1]);
    EXPECT_FALSE(sname.empty());
    EXPECT_LE(sname.size(), 24u) << "short name longer than the picker shows";
    EXPECT_FALSE(row[2].empty());
    EXPECT_FALSE(row[3].empty());

    std::size_t last = 0;
    std::string types = row[4];
    // clinicTypes must end in a comma, so every find below lands on one. Each code's place in
    // kDepartments must exceed the last one's, which forbids repeats and demands table order. For
    // example, 01,02,04,09, gives places 2, 3, 5 and 10. Since 22 stands before 16 in the table,
    // 22,16, passes and 16,22, fails.
    ASSERT_TRUE(!types.empty() && types.back() == ',');
    for (std::size_t start = 0; start < types.size();) {
      std::size_t comma = types.find(',', start);
      auto at =
          std::find(kDepartments.begin(), kDepartments.end(), types.substr(start, comma - start));
      ASSERT_NE(at, kDepartments.end()) << types;
      // Counting from 1 lets the first code exceed the starting value 0.
      std::size_t index = static_cast<std::size_t>(at - kDepartments.begin()) + 1;
      EXPECT_GT(index, last) << "out of department-table order: " << types;
      last = index;
      start = comma + 1;
    }
    // One or more bracketed terms with no brackets inside, as in [感冒][URI]. An empty keyword text
    // fails.
    EXPECT_TRUE(std::regex_match(row[5], kKeywords)) << row[5];
    // Chronic marks come from the master editor; none is set here.
    EXPECT_EQ(row[7], "0");
    EXPECT_EQ(row[8], "");
    EXPECT_EQ(row[9].size(), 23u) << row[9];
    // Only rows with bList set to -1 are counted, keyed by short name. Short names with no such
    // row never enter the map and are not checked.
    if (row[6] == "-1") ++listed_per_name[row[1]];
  }
  for (const auto& [name, listed] : listed_per_name) EXPECT_EQ(listed, 1) << name;

  // The code list the master is rebuilt from holds the same codes.
  EXPECT_EQ(master.One("SELECT count(*) FROM ICD10"), std::to_string(rows.size()));
  EXPECT_EQ(master.One("SELECT count(*) FROM DX JOIN ICD10 ON ICDcode=ICD10 "
                       "AND ICD10.Cname=DX.Cname AND ICD10.Ename=DX.Ename"),
            std::to_string(rows.size()));
}

// A cp950 INI file read the plain way: sections in file order with their keys in order.
using IniSections =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

IniSections ReadIni(const fs::path& path) {
  const std::string bytes = common::ReadFileText(path);
  EXPECT_TRUE(common::IsCp950(bytes)) << path;
  IniSections sections;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Every line must end in CRLF. A last line without one is reported and dropped, and a bare LF
    // inside a line is reported.
    std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "line without CRLF in " << path;
    if (end == std::string::npos) break;
    EXPECT_EQ(bytes.substr(start, end - start).find('\n'), std::string::npos) << "bare LF";
    // Lines are turned from cp950 into UTF-8 so callers compare them with UTF-8 literals.
    std::string line = common::Cp950ToUtf8(bytes.substr(start, end - start));
    start = end + 2;
    if (line.empty()) continue;
    if (line.front() == '[') {
      EXPECT_EQ(line.back(), ']') << line;
      sections.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    // A key splits at its first equals sign, so a value may hold more of them. A line with no
    // equals sign, or a key before any section, is reported and dropped.
    std::size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    EXPECT_FALSE(sections.empty()) << "key before any section: " << line;
    if (equals == std::string::npos || sections.empty()) continue;
    sections.back().second.push_back({line.substr(0, equals), line.substr(equals + 1)});
  }
  return sections;
}

// Returns the keys of the first section with that name, or nullptr when there is none. The pointer
// points into ini and is valid only while ini lives.
const std::vector<std::pair<std::string, std::string>>* FindSection(const IniSections& ini,
                                                                    const std::string& name) {
  for (const auto& [section, keys] : ini) {
    if (section == name) return &keys;
  }
  return nullptr;
}

TEST(GeneratedProgramFiles, KestroIniHasTheClientSectionsAndIntegerRateIndexes) {
  const IniSections ini = ReadIni(kBin / "KESTRO.INI");
  for (const char* section : {"System", "Kestro", "MXuseMethod"}) {
    EXPECT_NE(FindSection(ini, section), nullptr) << section;
  }
  const auto* usage = FindSection(ini, "MXuseMethod");
  ASSERT_NE(usage, nullptr);
  // Copying the keys into a map collapses a repeated one, so a map smaller than the list means a
  // text was given twice.
  std::map<std::string, std::string> rates(usage->begin(), usage->end());
  EXPECT_EQ(rates.size(), usage->size()) << "a usage text given twice";
  // A value that is not a whole number ends the order-catalogue build.
  for (const auto& [text, rate] : rates) {
    // Positive whole numbers without a leading zero or sign: 500 passes, while 0500 and 1.5 fail.
    EXPECT_TRUE(std::regex_match(rate, std::regex("[1-9][0-9]*"))) << text << "=" << rate;
  }
  // Q8H matches TID at 3000 and Q6H matches QID at 4000. A key missing from the map is inserted as
  // empty and fails its comparison.
  EXPECT_EQ(rates["QD"], "1000");
  EXPECT_EQ(rates["BID"], "2000");
  EXPECT_EQ(rates["TID"], "3000");
  EXPECT_EQ(rates["QID"], "4000");
  EXPECT_EQ(rates["Q8H"], "3000");
  EXPECT_EQ(rates["Q6H"], "4000");
  EXPECT_EQ(rates["QOD"], "500");
}

// Every package item must be found where the installer looks: orders in the reference's OPD
// table (else it shows an error and skips the item), diagnoses in the master, and each item of a
// preventive-care set among the orders the packages install before the sets are built.
TEST(GeneratedProgramFiles, MxSetupPackagesPointAtRowsThatExist) {
  const IniSections ini = ReadIni(kBin / "MXsetup.ini");
  Db reference(kBin / "MX.mdb");
  Db master(kBin / "ICD10CM.MDB");

  // Seeded with four codes the preventive-care sets may name besides the package orders gathered
  // below.
  std::set<std::string> installed_orders = {"A2001C", "A2051C", "A2052C", "V0018V"};
  for (const char* package : {"居家醫療", "預防保健", "愛滋病", "氣喘醫療"}) {
    SCOPED_TRACE(package);
    // Each package needs an order section and a diagnosis section named after it. Each order code
    // must match exactly one OPD row, and a missing code gives count 0.
    const auto* orders = FindSection(ini, std::string(package) + "套件處置");
    const auto* diagnoses = FindSection(ini, std::string(package) + "套件診斷");
    ASSERT_NE(orders, nullptr);
    ASSERT_NE(diagnoses, nullptr);
    for (const auto& [code, name] : *orders) {
      EXPECT_EQ(reference.One("SELECT count(*) FROM OPD WHERE INSUcode='" + code + "'"), "1")
          << code;
      EXPECT_FALSE(name.empty()) << code;
      installed_orders.insert(code);
    }
    // The package gives a diagnosis the short name the picker already shows for it.
    for (const auto& [code, name] : *diagnoses) {
      // One returns an empty text for a code absent from DX, so a missing diagnosis fails unless
      // its listed name is also empty.
      EXPECT_EQ(master.One("SELECT Sname FROM DX WHERE ICD10='" + code + "'"), name) << code;
    }
  }
  // The quit-smoking package has only its order section checked. Its codes are not added to
  // installed_orders, so a preventive-care set naming one would fail.
  const auto* quit_smoking = FindSection(ini, "戒菸治療套件處置");
  ASSERT_NE(quit_smoking, nullptr);
  for (const auto& [code, name] : *quit_smoking) {
    EXPECT_EQ(reference.One("SELECT count(*) FROM OPD WHERE INSUcode='" + code + "'"), "1") << code;
  }
  // Installed on its own, with a reference lookup.
  EXPECT_EQ(reference.One("SELECT count(*) FROM OPD WHERE INSUcode='A2001C'"), "1");

  int sets = 0;
  for (const auto& [section, keys] : ini) {
    if (section.find("預防保健處置組合") == std::string::npos) continue;
    SCOPED_TRACE(section);
    ++sets;
    std::map<std::string, std::string> values(keys.begin(), keys.end());
    EXPECT_FALSE(values["name"].empty());
    ASSERT_FALSE(values["item1code"].empty());
    // Items are read from item1code upward and stop at the first empty code, so items after a gap
    // in the numbering are not checked. Reading a missing key through operator[] inserts an empty
    // text, which the digit pattern below rejects.
    for (int n = 1; !values["item" + std::to_string(n) + "code"].empty(); ++n) {
      const std::string item = "item" + std::to_string(n);
      EXPECT_TRUE(installed_orders.contains(values[item + "code"])) << values[item + "code"];
      for (const char* key :
           {"defDse", "dose", "RateIndex", "days", "total", "addition", "mode", "status"}) {
        EXPECT_TRUE(std::regex_match(values[item + key], std::regex("[0-9]+")))
            << item << key << "=" << values[item + key];
      }
    }
  }
  // At least three preventive-care set sections must exist.
  EXPECT_GE(sets, 3);
}

// Splits one line of the hospital list at the commas outside double quotes.
std::vector<std::string> SplitQuoted(const std::string& line) {
  // Starts with one cell, so n separating commas give n+1 cells and an empty line gives one empty
  // cell. Quote characters stay in the cells: "a,b","c" splits into "a,b" and "c", each still
  // quoted.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back().push_back(c);
    }
  }
  return cells;
}

TEST(GeneratedProgramFiles, HospitalListHasTheNhiHeaderAndQuotedRows) {
  const std::string bytes = common::ReadFileText(kBin / "hospbsc.txt");
  ASSERT_TRUE(common::IsCp950(bytes));
  std::vector<std::string> lines;
  // Splits the file at CRLF, and a last line without CRLF stops the test.
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(common::Cp950ToUtf8(bytes.substr(start, end - start)));
    start = end + 2;
  }
  ASSERT_GE(lines.size(), 20u);

  // Header cells are matched without quotes while every data cell below must carry them, so the
  // header line is written unquoted.
  const std::vector<std::string> header = SplitQuoted(lines[0]);
  EXPECT_NE(lines[0].find("醫事機構代碼"), std::string::npos);
  auto name_column = std::find(header.begin(), header.end(), "醫事機構名稱");
  ASSERT_NE(name_column, header.end());
  auto code_column = std::find(header.begin(), header.end(), "醫事機構代碼");
  ASSERT_NE(code_column, header.end());

  bool comma_inside_quotes = false;
  std::set<std::string> codes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // Each row must have as many cells as the header. The code column's index comes from its
    // position in the header.
    const std::vector<std::string> cells = SplitQuoted(lines[i]);
    ASSERT_EQ(cells.size(), header.size());
    for (const std::string& cell : cells) {
      ASSERT_GE(cell.size(), 2u);
      EXPECT_TRUE(cell.front() == '"' && cell.back() == '"') << cell;
      if (cell.find(',') != std::string::npos) comma_inside_quotes = true;
    }
    const std::string& code = cells[code_column - header.begin()];
    // The code cell must be ten digits or capital letters inside quotes, and no code may repeat.
    EXPECT_TRUE(std::regex_match(code, std::regex("\"[0-9A-Z]{10}\""))) << code;
    EXPECT_TRUE(codes.insert(code).second) << "code listed twice";
  }
  // At least one cell must hold a comma, so the file exercises the quote handling a reader needs.
  EXPECT_TRUE(comma_inside_quotes);
}

}  // namespace
}  // namespace hisconv::app
