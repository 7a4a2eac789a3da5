/*
 * Checks folder copying and deleting. CopyFolder puts the source folder itself under the
 * destination, while CopyFolderContents copies only what is inside it; both replace files of the
 * same name and keep other files. DeleteFolder removes whole trees, and each of these reports a
 * refusal by returning false.
 */
#include "common/folders.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_dir.h"

namespace hisconv::common {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

TEST(CopyFolder, LandsUnderTheDestinationOverwritingExistingFiles) {
  TempDir dir;
  WriteFile(dir / "src/Kestro/KESTRO.INI", "new");
  WriteFile(dir / "src/Kestro/sub/OPD.mdb", "db");
  WriteFile(dir / "dst/Kestro/KESTRO.INI", "old");
  WriteFile(dir / "dst/Kestro/keep.txt", "kept");

  // The copy arrives as dst/Kestro, replacing KESTRO.INI, adding the subfolder and leaving
  // keep.txt alone.
  EXPECT_TRUE(CopyFolder(dir / "src/Kestro", dir / "dst"));
  EXPECT_EQ(ReadFileText(dir / "dst/Kestro/KESTRO.INI"), "new");
  EXPECT_EQ(ReadFileText(dir / "dst/Kestro/sub/OPD.mdb"), "db");
  EXPECT_EQ(ReadFileText(dir / "dst/Kestro/keep.txt"), "kept");

  // Trailing separator on the source and a destination that does not exist yet.
  EXPECT_TRUE(CopyFolder(dir.path() / "src/Kestro/", dir / "fresh/deeper"));
  // The trailing separator still yields the folder name Kestro, and missing destination folders
  // are created.
  EXPECT_EQ(ReadFileText(dir / "fresh/deeper/Kestro/sub/OPD.mdb"), "db");
}

TEST(CopyFolder, RefusesMissingSourceAndCopyIntoItself) {
  TempDir dir;
  // A refused copy creates nothing at the destination.
  EXPECT_FALSE(CopyFolder(dir / "missing", dir / "dst"));
  EXPECT_FALSE(fs::exists(dir / "dst"));

  WriteFile(dir / "a/f.txt", "x");
  EXPECT_FALSE(CopyFolder(dir / "a", dir / "a"));
  // Copying a into its parent would land on a itself.
  EXPECT_FALSE(CopyFolder(dir / "a", dir.path()));  // onto itself
  EXPECT_FALSE(fs::exists(dir / "a/a"));
  WriteFile(dir / "file.txt", "x");
  // A file is not a folder to copy.
  EXPECT_FALSE(CopyFolder(dir / "file.txt", dir / "dst"));
}

TEST(CopyFolderContents, CopiesFilesAndSubfoldersReplacingFilesOfTheSameName) {
  TempDir dir;
  WriteFile(dir / "from" / "PATDB.DBF", "table");
  WriteFile(dir / "from" / "Vornelo" / "X" / "PtData.000", "patients");
  WriteFile(dir / "to" / "PATDB.DBF", "older");
  WriteFile(dir / "to" / "other.txt", "kept");
  EXPECT_TRUE(CopyFolderContents(dir / "from", dir / "to"));
  EXPECT_EQ(ReadFileText(dir / "to" / "PATDB.DBF"), "table");
  EXPECT_EQ(ReadFileText(dir / "to" / "Vornelo" / "X" / "PtData.000"), "patients");
  EXPECT_EQ(ReadFileText(dir / "to" / "other.txt"), "kept");
  EXPECT_FALSE(CopyFolderContents(dir / "missing", dir / "to"));
  // A folder where a file of the source would go cannot be replaced by it.
  WriteFile(dir / "blocked" / "PATDB.DBF" / "inside", "x");
  // A folder in the way of PATDB.DBF makes the whole copy report false.
  EXPECT_FALSE(CopyFolderContents(dir / "from", dir / "blocked"));
}

TEST(DeleteFolder, DeletesTreesAndRefusesWhatItCannot) {
  TempDir dir;
  WriteFile(dir / "gone/a/b/c.txt", "x");
  EXPECT_TRUE(DeleteFolder(dir / "gone"));
  EXPECT_FALSE(fs::exists(dir / "gone"));

  EXPECT_FALSE(DeleteFolder(dir / "gone"));  // missing
  WriteFile(dir / "file.txt", "x");
  EXPECT_FALSE(DeleteFolder(dir / "file.txt"));
  EXPECT_TRUE(fs::exists(dir / "file.txt"));
  // The root and an empty path are refused outright.
  EXPECT_FALSE(DeleteFolder("/"));
  EXPECT_FALSE(DeleteFolder(""));

  // Ten-character segments are added until the path is longer than 255 characters. Such a path
  // must be refused and left in place.
  fs::path deep = dir.path();
  while (deep.string().size() <= 255) deep /= "abcdefghij";
  fs::create_directories(deep);
  EXPECT_FALSE(DeleteFolder(deep));
  EXPECT_TRUE(fs::exists(deep));
}

TEST(ComputerNameText, IsTrimmedAndNotEmpty) {
  // The name must be nonempty and have no leading or trailing space.
  std::string name = ComputerNameText();
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name.front(), ' ');
  EXPECT_NE(name.back(), ' ');
}

}  // namespace
}  // namespace hisconv::common
