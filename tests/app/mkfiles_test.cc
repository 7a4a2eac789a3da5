// mkfiles, the build step that generates the program files: the same resources give the same
// bytes, and text the clinic system could not read in cp950 stops it without touching the files
// already there.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/program_files.h"
#include "common/files.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

struct MkfilesRun {
  int exit_code;
  std::string error_output;
};

MkfilesRun RunMkfiles(const fs::path& resources, const fs::path& output, const fs::path& scratch) {
  const fs::path errors = scratch / "mkfiles.err";
  const std::string command = std::string("'") + HISCONV_MKFILES + "' '" + resources.string() +
                              "' '" + output.string() + "' 2>'" + errors.string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          fs::exists(errors) ? common::ReadFileText(errors) : ""};
}

TEST(Mkfiles, SameResourcesGiveTheSameBytes) {
  TempDir first;
  TempDir second;
  ASSERT_EQ(RunMkfiles(HISCONV_RESOURCES_DIR, first / "out", first.path()).exit_code, 0);
  ASSERT_EQ(RunMkfiles(HISCONV_RESOURCES_DIR, second / "out", second.path()).exit_code, 0);
  for (const ProgramFile& file : kProgramFiles) {
    SCOPED_TRACE(file.name);
    const std::string bytes = common::ReadFileText(first / "out" / std::string(file.name));
    EXPECT_EQ(bytes, common::ReadFileText(second / "out" / std::string(file.name)));
    EXPECT_EQ(bytes, common::ReadFileText(fs::path(HISCONV_BIN_DIR) / std::string(file.name)));
  }
}

// A copy of the resources with one file changed, and an output folder holding an earlier build.
class MkfilesFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(HISCONV_RESOURCES_DIR, dir_ / "resources", fs::copy_options::recursive);
    for (const ProgramFile& file : kProgramFiles) {
      WriteFile(dir_ / "out" / std::string(file.name), "earlier build");
    }
  }

  void Append(const std::string& relative, const std::string& text) {
    const fs::path path = dir_ / "resources" / relative;
    WriteFile(path, common::ReadFileText(path) + text);
  }

  // The failed run left the earlier build as it was and no temporary file.
  void ExpectEarlierBuildKept() {
    for (const ProgramFile& file : kProgramFiles) {
      SCOPED_TRACE(file.name);
      EXPECT_EQ(common::ReadFileText(dir_ / "out" / std::string(file.name)), "earlier build");
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }

  TempDir dir_;
};

TEST_F(MkfilesFailure, SeedTextWithoutCp950CodeStopsTheBuild) {
  // 瘻 has no cp950 code; the NHI's own Big5 lists carry "?" in its place.
  Append("seed/ICD10CM.sql", "UPDATE DX SET Cname = '肛門瘻管' WHERE ICD10 = 'K602';\n");

  MkfilesRun run = RunMkfiles(dir_ / "resources", dir_ / "out", dir_.path());

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error_output.find("ICD10CM.MDB"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("table DX, column Cname"), std::string::npos) << run.error_output;
  ExpectEarlierBuildKept();
}

TEST_F(MkfilesFailure, TemplateLineWithoutCp950CodeIsNamed) {
  Append("templates/MXsetup.ini", "[瘻管]\n");

  MkfilesRun run = RunMkfiles(dir_ / "resources", dir_ / "out", dir_.path());

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error_output.find("MXsetup.ini:"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("cp950"), std::string::npos) << run.error_output;
  // The databases, generated first, are rebuilt; the text files are not touched.
  EXPECT_EQ(common::ReadFileText(dir_ / "out" / "MXsetup.ini"), "earlier build");
  EXPECT_EQ(common::ReadFileText(dir_ / "out" / "hospbsc.txt"), "earlier build");
}

TEST_F(MkfilesFailure, BadSeedStatementNamesTheFile) {
  Append("seed/MX.sql", "INSERT INTO OPD (NoSuchColumn) VALUES ('x');\n");

  MkfilesRun run = RunMkfiles(dir_ / "resources", dir_ / "out", dir_.path());

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error_output.find("MX.sql"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("NoSuchColumn"), std::string::npos) << run.error_output;
  EXPECT_EQ(common::ReadFileText(dir_ / "out" / "MX.mdb"), "earlier build");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "MX.mdb.tmp"));
}

}  // namespace
}  // namespace hisconv::app
