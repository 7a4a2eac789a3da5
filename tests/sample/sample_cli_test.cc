// `hisconv sample` run as the built binary, and the generator fed with the built program files.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>

#include "common/date_time.h"
#include "common/files.h"
#include "common/text.h"
#include "sample/sample_writer.h"
#include "support/sample_reader.h"
#include "support/temp_dir.h"

namespace hisconv::sample {
namespace {

using namespace hisconv::literals;
using hisconv::testing::ReadDbf;
using hisconv::testing::TempDir;

// Wraps the text in single quotes for the shell and turns each quote inside it into '\'', for
// example it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The output goes to the files stdout and stderr in the folder, where the tests can read them. A
// run ended by a signal returns -1, so it never looks like a normal exit status.
int RunSample(const TempDir& dir, const std::string& args) {
  std::string command = Quote(std::string(HISCONV_BIN_DIR) + "/hisconv") + " sample " + args +
                        " >" + Quote((dir / "stdout").string()) + " 2>" +
                        Quote((dir / "stderr").string());
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(SampleCommand, WritesTheFolderOfEachSystem) {
  TempDir dir;
  // Starts with a space so it can be added straight after the quoted --out path.
  const std::string common_args = " --patients 30 --visits 300 --now 2026-12-12T10:00:00";
  ASSERT_EQ(RunSample(dir, "--out " + Quote((dir / "ys").string()) + common_args), 0)
      << common::ReadFileText(dir / "stderr");
  // Without --system, the output holds S/TITLE.DBF and sample.json.
  EXPECT_TRUE(std::filesystem::exists(dir / "ys" / "S" / "TITLE.DBF"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ys" / "sample.json"));
  EXPECT_NE(common::ReadFileText(dir / "stdout").find("visits: "), std::string::npos);

  ASSERT_EQ(RunSample(dir, "--out " + Quote((dir / "zw").string()) +
                               " --system 展望 --clinic-code 3501234567" + common_args),
            0);
  auto vispara = ReadDbf(dir / "zw" / "VISPARA.DBF");
  EXPECT_EQ(vispara.rows.at(0)["CCO_NO0"], "3501234567");
  EXPECT_FALSE(vispara.rows.at(0)["CNAME"].empty());
  // The 展望 layout writes VISPARA.DBF at the top level and has no S folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "zw" / "S"));

  ASSERT_EQ(RunSample(dir, "--out " + Quote((dir / "cc").string()) + " --system 常誠" +
                               " --clinic-code 3501234567" + common_args),
            0);
  // BASICSET.DBF holds one setting per row: the MEMO column names the setting and C_FIELD holds
  // its value.
  std::map<std::string, std::string> settings;
  for (const auto& row : ReadDbf(dir / "cc" / "MAINDATA" / "BASICSET.DBF").rows) {
    settings[row["MEMO"]] = row["C_FIELD"];
  }
  EXPECT_EQ(settings["診所健保代號"_b5], "3501234567");
  EXPECT_FALSE(settings["診所名稱"_b5].empty());
}

TEST(SampleCommand, WrongUsageExitsWithTwo) {
  TempDir dir;
  const std::string out = " --out " + Quote((dir / "x").string());
  // Every case here is a usage error, and each must give exit status 2.
  const std::string cases[] = {
      "--patients 10",           // no --out
      out + " --from 1130",      // not yyymm
      out + " --system 其他",    // unknown system
      out + " --patients 0",     // nobody
      out + " --now yesterday",  // not a moment
      out + " --colour blue",    // unknown option
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunSample(dir, args), 2);
  }
  // A month range the generator cannot use is bad input, not bad usage.
  EXPECT_EQ(RunSample(dir, out + " --from 11305 --to 11301 --now 2026-12-12T10:00:00"), 1);
}

// The built program files (MX.mdb, ICD10CM.MDB, hospbsc.txt beside the executables) supply the
// codes: procedures and diagnoses resolve there, referrals name listed hospitals.
TEST(SampleProgramFiles, CodesComeFromTheProgramFiles) {
  // The test is skipped rather than failed when the program files have not been built.
  std::filesystem::path home = HISCONV_BIN_DIR;
  if (!std::filesystem::exists(home / "MX.mdb") || !std::filesystem::exists(home / "ICD10CM.MDB")) {
    GTEST_SKIP() << "program files not built";
  }
  TempDir dir;
  SampleOptions o;
  o.patients = 150;
  o.visits = 2000;
  o.seed = 3;
  o.now = *common::ParseIsoDateTime("2026-12-12T10:00:00");
  o.program_folder = home;
  SampleSummary summary = GenerateSample(o, dir.path());

  // Opens the database read-only and collects the first column of each result row into a set.
  auto column = [](const std::filesystem::path& db, const char* sql) {
    std::set<std::string> out;
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
  };
  std::set<std::string> opd = column(home / "MX.mdb", "select INSUcode from OPD");
  std::set<std::string> icd = column(home / "ICD10CM.MDB", "select ICD10 from DX");

  std::size_t procedures = 0, procedures_known = 0;
  for (const auto& row : ReadDbf(dir / "Z" / "DRUG.DBF").rows) {
    // Only rows whose DRUG_TYPE is "4" or "A" count as procedures. Empty codes and "E2" are
    // skipped. Every other code must appear in OPD.INSUcode.
    if (row["DRUG_TYPE"] != "4" && row["DRUG_TYPE"] != "A") continue;
    if (row["DRUG_1AME"].empty() || row["DRUG_1AME"] == "E2") continue;
    ++procedures;
    procedures_known += opd.count(row["DRUG_1AME"]);
  }
  EXPECT_GT(procedures, 5u);
  EXPECT_EQ(procedures_known, procedures);

  std::size_t sick = 0, sick_known = 0;
  for (const auto& row : ReadDbf(dir / "Z" / "SICK.DBF").rows) {
    if (row.deleted || row["ICD10"].empty()) continue;
    ++sick;
    sick_known += icd.count(row["ICD10"]);
  }
  // Most resolve; the deliberate ones (and any the master lacks) do not.
  EXPECT_GT(sick_known * 10, sick * 7) << sick_known << " of " << sick;
  EXPECT_LT(sick_known, sick);

  std::string hospitals = common::ReadFileText(home / "hospbsc.txt");
  std::size_t referrals = 0;
  for (const auto& p : std::filesystem::directory_iterator(dir / "S")) {
    // rfind(..., 0) == 0 is a prefix test, so only files whose names begin with "xp" are read.
    if (p.path().filename().string().rfind("xp", 0) != 0) continue;
    for (const auto& row : ReadDbf(p.path()).rows) {
      if (row["TRANSOUT"] != "Y") continue;
      ++referrals;
      // The hospital code must appear in hospbsc.txt wrapped in double quotes.
      EXPECT_NE(hospitals.find("\"" + row["BACK6"] + "\""), std::string::npos) << row["BACK6"];
    }
  }
  EXPECT_GT(referrals, 0u);
  // The number of rows marked TRANSOUT "Y" must equal the summary's referral count.
  EXPECT_EQ(summary.counts.at("visits_referral"), static_cast<long long>(referrals));
}

// Readers that share no code with hisconv (dbfread, unzip, xmllint) accept what it writes.
TEST(SampleCommand, IndependentReadersAcceptTheFolder) {
  std::string script = std::string(HISCONV_RESOURCES_DIR) + "/../scripts/check-sample.sh";
  // This single shell check needs python3 to import dbfread, and needs xmllint and unzip on the
  // PATH.
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null && command -v xmllint "
                  ">/dev/null && command -v unzip >/dev/null") != 0) {
    GTEST_SKIP() << "dbfread, xmllint or unzip missing (scripts/install-deps.sh installs them)";
  }
  TempDir dir;
  ASSERT_EQ(RunSample(dir, "--out " + Quote((dir / "s").string()) +
                               " --patients 80 --visits 1500 --now 2026-12-12T10:00:00"),
            0);
  // The script's combined output goes to the file check, which is printed if the script fails.
  std::string command = Quote(script) + " " + Quote((dir / "s").string()) + " >" +
                        Quote((dir / "check").string()) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << common::ReadFileText(dir / "check");
}

}  // namespace
}  // namespace hisconv::sample
