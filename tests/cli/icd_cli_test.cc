// hisconv icd through the binary: one group set and found again, the same codes imported from
// each form, a rebuild that names its backup and merges the edits back, a refused import that
// leaves the master's bytes alone, and the check.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv {
namespace {

namespace fs = std::filesystem;
using testing::RunHisconv;

std::string Fixture(const std::string& name) {
  return std::string(HISCONV_TEST_DATA_DIR) + "/icd/" + name;
}

// Counts occurrences of part, overlapping ones included, since each search restarts one position
// past the last match.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(IcdCli, GroupImportsRebuildAndCheck) {
  testing::TempDir home;
  std::string h = home.path().string();
  // Puts icd first and the shared --home and --now right after the subcommand, so each call passes
  // only the subcommand and its own arguments.
  auto icd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "icd");
    args.insert(args.begin() + 2, {"--home", h, "--now", "2026-12-12T10:00:00"});
    return RunHisconv(args);
  };
  // Sets two codes into one group with E119 listed, so find expects count 2 and listed 1, and
  // Scode 07 on both codes after --chronic 7.
  auto set = icd({"set", "E119", "E1165", "--list", "E119", "--sname", "第二型糖尿病", "--dept",
                  "01,02", "--chronic", "7"});
  ASSERT_EQ(set.exit_code, 0) << set.err << set.out;
  EXPECT_NE(set.out.find("\"written\":true"), std::string::npos);
  auto found = icd({"find", "--sname", "第二型糖尿病"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find("\"count\":2,\"listed\":1"), std::string::npos) << found.out;
  EXPECT_EQ(Count(found.out, "\"Scode\":\"07\""), 2u) << found.out;

  // A keyword containing ] is refused with exit 1, even in a dry run.
  auto dry = icd({"set", "J00", "--sname", "感冒", "--dept", "01", "--keyword", "a]", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_NE(dry.err.find("關鍵字不可含"), std::string::npos) << dry.err;

  std::string first_rows;
  // The same code list in xls, xlsx and csv form must each give 9 read, 7 imported and a duplicate
  // warning for G309.
  for (const char* f : {"cm.xls", "cm.xlsx", "cm.csv"}) {
    SCOPED_TRACE(f);
    auto r = icd({"import-cm", Fixture(f)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"read\":9,\"imported\":7"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("重複ICD G309"), std::string::npos) << r.err;
  }
  // The backup name comes from --now 2026-12-12T10:00:00, and the group set earlier must still be
  // found after the rebuild.
  auto rebuild = icd({"rebuild", "--merge-back"});
  ASSERT_EQ(rebuild.exit_code, 0) << rebuild.err;
  EXPECT_NE(rebuild.out.find("ICD10CM_20261212-100000.MDB"), std::string::npos) << rebuild.out;
  EXPECT_TRUE(fs::exists(home.path() / "ICD10CM_20261212-100000.MDB"));
  auto back = icd({"find", "--sname", "第二型糖尿病"});
  EXPECT_NE(back.out.find("\"count\":2,\"listed\":1"), std::string::npos) << back.out;
  EXPECT_EQ(Count(back.out, "\"Scode\":\"07\""), 2u) << back.out;

  // The master's bytes are kept so that the refused import can be shown to leave them unchanged.
  std::string before = common::ReadFileText(home.path() / "ICD10CM.MDB");
  auto refused = icd({"import-cm", Fixture("cm_one_column.xls")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("cm_one_column.xls"), std::string::npos) << refused.err;
  EXPECT_EQ(common::ReadFileText(home.path() / "ICD10CM.MDB"), before);

  auto preview = icd({"preview", "--dept", "01", "--letter", "@"});
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_NE(preview.out.find("第二型糖尿病"), std::string::npos);

  auto check = icd({"check"});
  // Either exit status is accepted; only the findings field is required.
  EXPECT_TRUE(check.exit_code == 0 || check.exit_code == 1) << check.err;
  EXPECT_NE(check.out.find("\"findings\":"), std::string::npos);

  // A missing argument or an unknown subcommand is a usage error, exit 2.
  EXPECT_EQ(icd({"set"}).exit_code, 2);
  EXPECT_EQ(icd({"preview"}).exit_code, 2);
  EXPECT_EQ(icd({"frobnicate"}).exit_code, 2);
}

}  // namespace
}  // namespace hisconv
