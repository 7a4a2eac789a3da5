/*
 * Tests EnsureProgramFiles, which fills a program home folder with the files listed in
 * kProgramFiles by copying them from an installation folder. A file the home already has under any
 * letter case is left alone, and the installed files are also found whatever their case. If an
 * installed file is missing, a not-found error is raised before anything is copied. The returned
 * list names only the files actually copied. ExecutableFolder is checked against the build's
 * binary folder.
 */
#include "app/program_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/files.h"
#include "support/temp_dir.h"

namespace hisconv::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// An installation folder holding every program file, each with its own name as content.
void FillInstallation(const fs::path& folder) {
  // Each file's content is "installed " plus its name, so reading it back shows which source it
  // came from.
  for (const ProgramFile& file : kProgramFiles) {
    WriteFile(folder / std::string(file.name), "installed " + std::string(file.name));
  }
}

TEST(EnsureProgramFiles, CopiesEveryFileIntoANewHome) {
  TempDir installed;
  TempDir root;
  FillInstallation(installed.path());
  // Neither the home nor its parent exists yet; EnsureProgramFiles has to create both.
  const fs::path home = root / "nested" / "home";

  std::vector<std::string_view> copied = EnsureProgramFiles(home, installed.path());

  EXPECT_EQ(copied.size(), std::size(kProgramFiles));
  for (const ProgramFile& file : kProgramFiles) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(common::ReadFileText(home / std::string(file.name)),
              "installed " + std::string(file.name));
  }
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(std::size(kProgramFiles)));
  // A second run finds everything in place.
  EXPECT_TRUE(EnsureProgramFiles(home, installed.path()).empty());
}

// kestro.ini and MX.MDB differ in case from the listed names, yet they count as present. So two
// fewer files are copied and no second spelling appears.
TEST(EnsureProgramFiles, KeepsFilesTheHomeAlreadyHasUnderAnyCase) {
  TempDir installed;
  TempDir home;
  FillInstallation(installed.path());
  WriteFile(home / "kestro.ini", "edited by the clinic");
  WriteFile(home / "MX.MDB", "clinic reference");

  std::vector<std::string_view> copied = EnsureProgramFiles(home.path(), installed.path());

  EXPECT_EQ(copied.size(), std::size(kProgramFiles) - 2);
  EXPECT_EQ(common::ReadFileText(home / "kestro.ini"), "edited by the clinic");
  EXPECT_EQ(common::ReadFileText(home / "MX.MDB"), "clinic reference");
  EXPECT_FALSE(fs::exists(home / "KESTRO.INI"));
  EXPECT_FALSE(fs::exists(home / "MX.mdb"));
  EXPECT_EQ(common::ReadFileText(home / "MXsetup.ini"), "installed MXsetup.ini");
}

// With one installed file gone, the call fails naming that file and the home stays empty, so every
// source is checked before the first copy.
TEST(EnsureProgramFiles, ABrokenInstallationCopiesNothing) {
  TempDir installed;
  TempDir home;
  FillInstallation(installed.path());
  fs::remove(installed / "hospbsc.txt");

  try {
    EnsureProgramFiles(home.path(), installed.path());
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("hospbsc.txt"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(EnsureProgramFiles, FindsInstalledFilesWhateverTheirCase) {
  TempDir installed;
  TempDir home;
  FillInstallation(installed.path());
  // After the rename the copy can only succeed if the installed file is found without regard to
  // case.
  fs::rename(installed / "ICD10CM.MDB", installed / "icd10cm.mdb");

  EnsureProgramFiles(home.path(), installed.path());

  // Created under the spelling the system gives it.
  EXPECT_EQ(common::ReadFileText(home / "ICD10CM.MDB"), "installed ICD10CM.MDB");
}

// HISCONV_BIN_DIR comes from the test build. fs::equivalent compares the folders themselves, so
// different spellings of the same path still match.
TEST(ExecutableFolder, IsTheFolderOfTheRunningTests) {
  // The test binary is built into the folder of the executables.
  EXPECT_TRUE(fs::equivalent(ExecutableFolder(), HISCONV_BIN_DIR));
}

}  // namespace
}  // namespace hisconv::app
