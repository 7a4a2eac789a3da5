// `hisconv convert` run as the built binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using hisconv::testing::CommandResult;
using hisconv::testing::RunHisconv;
using hisconv::testing::TempDir;

// Runs `hisconv convert` with stdin not a terminal, as in a script.
CommandResult RunConvert(std::vector<std::string> args, const std::string& verb = "convert") {
  // The verb goes first, so callers pass only options; apply, restore and demo reuse this helper
  // with their own verb.
  args.insert(args.begin(), verb);
  return RunHisconv(args);
}

class ConvertCommand : public ::testing::Test {
 protected:
  // Every test starts with an empty home and a source holding only S/TITLE.DBF, whose clinic
  // number 3501200000 names the RS/3501200000 folder that the outputs land in.
  ConvertCommand() {
    fs::create_directories(home());
    fs::create_directories(source() / "S");
    data::DbfWriter writer(source() / "S" / "TITLE.DBF",
                           {{"H_NAME", 'C', 40, 0}, {"H_NO", 'C', 10, 0}});
    // The clinic name is written with spaces between the characters; the select output reports it
    // as 仁愛診所, without them.
    writer.AppendRow({"仁 愛 診 所"_b5, "3501200000"});
    writer.Finish();
  }
  fs::path home() const { return dir_ / "home"; }
  fs::path source() const { return dir_ / "來源"; }
  // The fixed --now of 2026-12-12 gives the dated folder 1151212 (115 = 2026 − 1911, then month
  // and day), and the backup suffix 20261212_100000 in the apply test.
  std::vector<std::string> Base() const {
    return {"--home",          home().string(), "--source",
            source().string(), "--now",         "2026-12-12T10:00:00"};
  }
  // Takes base by value so that the result of Base() can be extended in place and returned.
  static std::vector<std::string> With(std::vector<std::string> base,
                                       std::initializer_list<std::string> more) {
    base.insert(base.end(), more);
    return base;
  }

  TempDir dir_;
};

// Only the select step runs: stdout is one JSON line of the chosen settings with an empty steps
// list, and the run must create the Kestro and Vornelo folders and record the source in
// DataEdit.ini.
TEST_F(ConvertCommand, SelectsTheSourceAndPrintsTheFolders) {
  CommandResult r = RunConvert(With(Base(), {"--steps", "select"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // stderr holds exactly these two warnings, one for the missing pharmacist and one for the unset
  // opening date.
  EXPECT_EQ(r.err, "沒有藥師資料,無藥師請忽略\n尚未設定開業日期\n");
  const std::string rs = (home() / "RS" / "3501200000").string();
  // With no extra options the defaults show: split date 1070101, date mode 0, file size 6, and
  // suffix _1 for the first run of the day.
  EXPECT_EQ(r.out,
            "{\"CRSHIS\":\"耀聖\",\"CRSclinicName\":\"仁愛診所\",\"CRSclinicID\":\"3501200000\","
            "\"CRSdir\":\"" +
                source().string() + "/\",\"ClinicFolder\":\"" + rs + "/\",\"TargetRoot\":\"" + rs +
                "/1151212_1/\",\"VorneloFolder\":\"" + rs +
                "/1151212_1/Vornelo/3501200000/\",\"DataIni\":\"" + rs +
                "/data.ini\",\"CstartDate\":\"\",\"CRSPharmacistName\":\"\","
                "\"CRSPharmacistID\":\"\",\"CRSsplitDate\":\"1070101\",\"CmakeDateMode\":0,"
                "\"CRSfileSize\":6,\"steps\":[]}\n");
  EXPECT_TRUE(fs::is_directory(home() / "RS/3501200000/1151212_1/Kestro"));
  EXPECT_TRUE(fs::is_directory(home() / "RS/3501200000/1151212_1/Vornelo/3501200000"));
  // The source is stored under the Big5 key of the Rsystem section in the form FolderTextFromPath
  // gives; a later run without --source reads it back from there.
  EXPECT_EQ(common::ReadIniString(home() / "DataEdit.ini", "Rsystem", "一轉目錄"_b5, ""),
            common::FolderTextFromPath(source()));
}

// A home that does not exist yet is created and filled with the program's reference files before
// the clinic folder is made.
TEST_F(ConvertCommand, NewHomeReceivesTheProgramFiles) {
  const fs::path fresh = dir_ / "new" / "home";
  CommandResult r =
      RunConvert({"--home", fresh.string(), "--source", source().string(), "--steps", "select"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (std::string_view name : {"ICD10CM.MDB", "MX.mdb", "KESTRO.INI", "hospbsc.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(fresh / name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(fresh / "RS" / "3501200000"));
}

// --mode before maps to CmakeDateMode 1, and an empty --split-date both empties CRSsplitDate and
// moves the target to suffix _2.
TEST_F(ConvertCommand, PageOptionsAndTheLastFolderOfDataEditIni) {
  CommandResult r = RunConvert(
      With(Base(), {"--mode", "before", "--pharmacist", "林藥師", "--pharmacist-id", "A123456789",
                    "--file-size", "12", "--split-date", "", "--steps", "select"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"TargetRoot\":\"" + (home() / "RS/3501200000/1151212_2/").string()),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"CRSPharmacistName\":\"林藥師\",\"CRSPharmacistID\":\"A123456789\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"CRSsplitDate\":\"\",\"CmakeDateMode\":1,\"CRSfileSize\":12"),
            std::string::npos)
      << r.out;

  // Without --source the folder chosen last time answers the dialog.
  r = RunConvert({"--home", home().string(), "--now", "2026-12-13T08:00:00", "--steps", "select"});
  // One day later the target is 1151213_1, so the suffix count starts again with the new date.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"TargetRoot\":\"" + (home() / "RS/3501200000/1151213_1/").string()),
            std::string::npos)
      << r.out;
}

// A VISPARA.DBF in the source root makes the folder read as a different system; the refusal comes
// before any output is made, so stdout stays empty and RS is never created.
TEST_F(ConvertCommand, RefusedFolderIsExitStatusOne) {
  common::WriteFileAtomically(source() / "VISPARA.DBF", std::string_view("x"));
  CommandResult r = RunConvert(Base());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "你選取的系統是展望,與目前設定要耀聖系統不合\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(home() / "RS"));
}

TEST_F(ConvertCommand, BadInput) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string_view err;  // a part of stderr
  };
  // Option errors exit 2, while a home that is a file or a source that does not exist exits 1; the
  // expected text only has to appear somewhere in stderr.
  const std::vector<Case> cases = {
      {"unknown step", With(Base(), {"--steps", "select,nonsense"}), 2,
       "unknown step \"nonsense\" (steps: select"},
      {"bad mode", With(Base(), {"--mode", "later"}), 2, "--mode"},
      {"file size", With(Base(), {"--file-size", "13"}), 2, "--file-size"},
      {"bad clock", With(Base(), {"--now", "yesterday"}), 2, "--now"},
      {"unknown option", With(Base(), {"--colour", "red"}), 2, "colour"},
      {"home that cannot be a folder",
       {"--home", (source() / "S" / "TITLE.DBF").string(), "--source", source().string()},
       1,
       "TITLE.DBF"},
      {"missing source",
       {"--home", home().string(), "--source", (dir_ / "none").string()},
       1,
       "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunConvert(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // No failing case, whether a usage error or a runtime error, may leave an RS folder behind.
    EXPECT_FALSE(fs::exists(home() / "RS"));
  }
}

TEST_F(ConvertCommand, WithoutStepsRunsTheOneShotSequenceAndReportsEachStep) {
  const fs::path report = dir_ / "report.json";
  CommandResult r = RunConvert(With(Base(), {"--split-date", "", "--report", report.string()}));
  // The fixture has no DRUG.DBF: the first step ends the sequence with its error, and the
  // summary says which step failed.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("DRUG.DBF"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("== conversion summary ==\n"), std::string::npos) << r.out;
  // The summary names the failed step and begins its error text; the report file records the same
  // step with ran set to false.
  EXPECT_NE(r.out.find("basic: failed (Cannot open table"), std::string::npos) << r.out;
  std::string json = common::ReadFileText(report);
  EXPECT_NE(json.find("{\"step\":\"basic\",\"ran\":false,\"error\":\"Cannot open"),
            std::string::npos)
      << json;
  // An empty cut date switched the sequence to the folder "_2".
  EXPECT_NE(json.find("\"output_folder\":\"" + (home() / "RS/3501200000/1151212_2").string()),
            std::string::npos)
      << json;

  // A step run by name is reported the same way, with its log lines by kind.
  r = RunConvert(With(Base(), {"--steps", "claims"}));
  // Run by name, claims succeeds in the same fixture that made basic fail, and the summary counts
  // its log lines by kind.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("claims: ran"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 x 用健保申報檔修正病歷"), std::string::npos) << r.out;
}

// apply moves the installed files into a backup folder named from --now and copies the
// conversion's Kestro over the install root; restore then needs the InitBak snapshot under the
// clinic folder.
TEST_F(ConvertCommand, ApplyBacksUpTheInstallAndRestoreNeedsItsSnapshot) {
  const fs::path install = dir_ / "C";
  std::vector<std::string> args = With(Base(), {"--install-root", install.string()});
  // The contents new and old tell the converted copy from the installed one afterwards.
  testing::WriteFile(home() / "RS/3501200000/1151212_1/Kestro/OPD.mdb", "new");
  fs::create_directories(install / "Kestro");
  testing::WriteFile(install / "Kestro" / "OPD.mdb", "old");

  CommandResult r = RunConvert(args, "apply");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("已經套用"), std::string::npos) << r.err;
  EXPECT_EQ(common::ReadFileText(install / "Kestro" / "OPD.mdb"), "new");
  // The backup folder name is built from --now 2026-12-12T10:00:00 as 20261212_100000.
  EXPECT_EQ(
      common::ReadFileText(install / "KestroVorneloBak_20261212_100000" / "Kestro" / "OPD.mdb"),
      "old");
  EXPECT_TRUE(fs::is_directory(install / "Vornelo" / "3501200000"));

  r = RunConvert(Base(), "restore");
  EXPECT_EQ(r.exit_code, 1);
  // Without InitBak, restore exits 1 with this message and leaves the output OPD.mdb in place.
  EXPECT_NE(r.err.find("沒有前二階段資料備份:"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(home() / "RS/3501200000/1151212_1/Kestro/OPD.mdb"));

  testing::WriteFile(home() / "RS/3501200000/InitBak/Kestro/OPD.mdb", "snapshot");
  r = RunConvert(Base(), "restore");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Once the snapshot exists, restore copies it over the output, so new becomes snapshot.
  EXPECT_EQ(common::ReadFileText(home() / "RS/3501200000/1151212_1/Kestro/OPD.mdb"), "snapshot");
}

// One demo command builds a sample source under --dir, converts it, checks the store and writes
// report.json there.
TEST(DemoCommand, ConvertsTheSampleClinicAndChecksTheResult) {
  TempDir dir;
  CommandResult r =
      RunConvert({"--dir", (dir / "demo").string(), "--now", "2026-12-12T10:00:00"}, "demo");
  EXPECT_NE(r.out.find("== conversion summary =="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("claims: ran"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== store check of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"clean\":true"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir / "demo" / "report.json"));
  EXPECT_TRUE(fs::is_directory(dir / "demo" / "source" / "02"));
}

}  // namespace
}  // namespace hisconv::cli
