// Runs the built `hisconv zip` as a user would.

#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "data/zip_archive.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::CommandResult;
using hisconv::testing::RunHisconv;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// Builds a real archive at path with one entry per name/bytes pair, in the given order. It closes
// the writer before returning, so the file is complete when the command reads it.
fs::path MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& m) {
  data::ZipWriter writer(path);
  for (const auto& [name, bytes] : m) writer.AddBytes(name, bytes);
  writer.Close();
  return path;
}

TEST(ZipCli, ListsEntriesAsJsonLines) {
  TempDir dir;
  // The second entry's name is raw non-ASCII bytes. The listing must print it as the text checked
  // below, and its empty body must list with size 0.
  fs::path zip = MakeZip(dir / "c.zip", {{"TOTFA.xml", "abc"}, {"\xB3\x5C.txt", ""}});
  CommandResult r = RunHisconv({"zip", zip.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the first output line is checked field by field. Each entry is one JSON object per line,
  // and the compressed size, whose value is not pinned here, must only be followed by the closing
  // brace.
  std::string first = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(first.rfind("{\"name\":\"TOTFA.xml\",\"size\":3,\"compressed_size\":", 0), 0u) << first;
  EXPECT_EQ(first.back(), '}');
  EXPECT_NE(r.out.find("{\"name\":\"許.txt\",\"size\":0,"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(ZipCli, ExtractsByBaseNameInsideTheFolderOnly) {
  TempDir dir;
  // Entry names that climb out with "..", start at the root, or sit in a subfolder are each
  // written under their last path component inside the output folder.
  fs::path zip =
      MakeZip(dir / "evil.zip", {{"../../escape.txt", "e"}, {"/etc/abs.txt", "a"}, {"ok/x", "x"}});
  CommandResult r = RunHisconv({"zip", zip.string(), "--extract", (dir / "out").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(common::ReadFileText(dir / "out/escape.txt"), "e");
  EXPECT_EQ(common::ReadFileText(dir / "out/abs.txt"), "a");
  EXPECT_EQ(common::ReadFileText(dir / "out/x"), "x");
  // Resolved literally, out/../../escape.txt would land in the parent of the temporary folder, so
  // nothing may appear there.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.txt"));
  // Each extracted entry prints one line: three entries, three newlines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

TEST(ZipCli, BadInputAndWrongUsage) {
  TempDir dir;
  WriteFile(dir / "notzip.zip", "plain text");
  // An entry named "a/.." has no usable base name, so extracting this archive must fail.
  fs::path refused = MakeZip(dir / "dots.zip", {{"a/..", "x"}});
  // Status 1 is a failed run on a given file and 2 is a usage error. in_err is a fragment the
  // error text must contain.
  const struct {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string_view in_err;
  } cases[] = {
      {"not a zip", {"zip", (dir / "notzip.zip").string()}, 1, "notzip.zip\": not a zip archive"},
      {"missing", {"zip", (dir / "none.zip").string()}, 1, "none.zip"},
      {"unusable name",
       {"zip", refused.string(), "--extract", (dir / "o").string()},
       1,
       "dots.zip"},
      {"no file", {"zip"}, 2, "usage:"},
      {"unknown option", {"zip", refused.string(), "--bogus", "1"}, 2, "usage:"},
      {"two files", {"zip", "a.zip", "b.zip"}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunHisconv(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // A failed run reports exactly one error line.
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // The refused extraction must not even create its output folder.
  EXPECT_FALSE(fs::exists(dir / "o"));
}

}  // namespace
}  // namespace hisconv::cli
