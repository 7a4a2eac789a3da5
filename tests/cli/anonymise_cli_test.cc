// `hisconv anonymise` and `hisconv detect` run as the built binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "store/small_store.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"
#include "support/tool_fixtures.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::CommandResult;
using hisconv::testing::ReadTree;
using hisconv::testing::RunHisconv;
using hisconv::testing::TempDir;

// Passed as --now, so names taken from the time read 20261212_100000 or 1151212.
constexpr char kNow[] = "2026-12-12T10:00:00";

// Runs anonymise on a copy of the converted sample and checks the JSON summary on stdout and the
// messages and warnings on stderr. It then checks that the result passes check.
TEST(AnonymiseCommand, AnonymisesAConvertedSetThatThenChecksClean) {
  TempDir dir;
  testing::CopyTree(testing::ConvertedSampleVornelo(), dir / "Vornelo");
  const fs::path folder = dir / "Vornelo" / testing::kSampleCode;
  CommandResult r = RunHisconv({"anonymise", folder.string(), "--seed", "1", "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const std::string backup =
      (dir / "Vornelo" / (std::string(testing::kSampleCode) + "_AnonymiseBak_20261212_100000"))
          .string();
  // Takes the summary from the last newline followed by "{", or the whole output if there is no
  // such newline.
  const std::string json =
      r.out.substr(r.out.rfind("\n{") == std::string::npos ? 0 : r.out.rfind("\n{") + 1);
  EXPECT_NE(json.find("\"done\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"seed\":\"1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"backup_folder\":\"" + backup + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"what\":\"staff_file\""), std::string::npos) << json;
  // Messages and warnings on stderr: the completion text, the backup, what stays identifying.
  EXPECT_NE(r.err.find("霧化完成,請修改member.scr內資料"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("原始資料(含真實個資)備份在:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: identifying data left: birth_date in PtData.000"),
            std::string::npos)
      << r.err;
  CommandResult check = RunHisconv({"check", folder.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // A dry run of the result writes nothing.
  const auto before = ReadTree(dir.path());
  r = RunHisconv({"anonymise", folder.string(), "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadTree(dir.path()), before);
}

// Usage errors exit 2. Errors about the folder exit 1 with exactly one stderr line and a summary
// with done false. No case changes the tree.
TEST(AnonymiseCommand, BadInputExitsOneWithOneLineAndChangesNothing) {
  TempDir dir;
  testing::WriteSmallStore(dir / "Vornelo" / "3501");
  testing::WriteFile(dir / "Vornelo" / "notes" / "a.txt", "x");
  // This store exists on disk, but ".." in its folder name is refused as a clinic code.
  testing::WriteSmallStore(dir / "Vornelo" / "35..01");
  const auto before = ReadTree(dir.path());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  };
  const Case cases[] = {
      {{"anonymise", (dir / "Vornelo" / "9999").string()}, 1, "找不到診所資料夾:"},
      {{"anonymise", (dir / "Vornelo" / "notes").string()}, 1, "不是診所資料夾"},
      {{"anonymise", (dir / "Vornelo" / "35..01").string()}, 1, "資料夾名稱不是可用的診所代碼:"},
      {{"anonymise", (dir / "Vornelo" / "3501").string(), "--seed", "x"},
       2,
       "hisconv anonymise: --seed"},
      {{"anonymise"}, 2, "hisconv anonymise: missing FOLDER"},
  };
  for (const Case& c : cases) {
    // The last argument labels each case.
    SCOPED_TRACE(c.args.back());
    CommandResult r = RunHisconv(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // rfind at 0 checks that stderr begins with the expected text.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    if (c.exit_code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.out.find("\"done\":false"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(ReadTree(dir.path()), before);
}

// detect tries each --root in order. r1 is empty and r2 holds a 展望 sample, so r2's VISW is found
// and its output folder is made under the home, per system and clinic code. Folder paths in the
// output end in "/".
TEST(DetectCommand, FindsTheSystemOnTheRootsInOrder) {
  TempDir dir;
  fs::create_directories(dir / "r1");
  CommandResult r = RunHisconv({"sample", "--out", (dir / "r2" / "VISW").string(), "--system",
                                "展望", "--clinic-code", "3501300000", "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path home = dir / "home";
  r = RunHisconv({"detect", "--root", (dir / "r1").string(), "--root", (dir / "r2").string(),
                  "--home", home.string(), "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // For 展望 the day folder ends in _H.
  const std::string out_dir = (home / "展望" / "3501300000" / "1151212_H").string() + "/";
  EXPECT_NE(r.out.find("\"his\":\"展望\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"his_dir\":\"" + (dir / "r2" / "VISW").string() + "/\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"clinic_id\":\"3501300000\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"output_dir\":\"" + out_dir + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"roots\":[\"" + (dir / "r1").string() + "/\",\"" + (dir / "r2").string() +
                       "/\"]"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_directory(fs::path(out_dir) / "Vornelo"));

  // With only the empty root, nothing is found: exit 1, one stderr line, an empty his and a null
  // output_dir.
  r = RunHisconv({"detect", "--root", (dir / "r1").string(), "--home", home.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "找不到任何HIS系統\n");
  EXPECT_NE(r.out.find("\"his\":\"\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"output_dir\":null"), std::string::npos) << r.out;
}

// --dir names the source folder itself, so detect looks at that folder without searching any
// roots.
TEST(DetectCommand, TheChosenFolderIsLookedAtAlone) {
  TempDir dir;
  CommandResult r = RunHisconv({"sample", "--out", (dir / "wmhis").string(), "--system", "常誠",
                                "--clinic-code", "3502000000", "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunHisconv({"detect", "--dir", (dir / "wmhis").string(), "--home", (dir / "home").string(),
                  "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"his\":\"常誠\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"clinic_id\":\"3502000000\""), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(dir / "home" / "常誠" / "3502000000" / "1151212_H" / "Kestro"));
}

}  // namespace
}  // namespace hisconv::cli
