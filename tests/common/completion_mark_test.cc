/*
 * Checks the completion mark written into a data folder. Writing records each file's relative path
 * and size, together with a kind and a time from the given clock, and reading returns the same
 * record. Checking compares the folder as it is now against that record. A change made after
 * writing must yield a problem text naming what differs, except files added later, which leave the
 * folder complete but are reported as unlisted.
 */
#include "common/completion_mark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "support/temp_dir.h"

namespace hisconv::common {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// A fixed time makes written_at predictable; the dereference relies on the parse succeeding.
const FixedClock kClock(*ParseIsoDateTime("2026-12-12T10:00:00"));

// Four files are written, one a temporary left-over ending in ".tmp-hisconv" that the mark must
// skip. CHART.000 has 1000 bytes and DayLink.Dat none, so sizes can be told apart.
void WriteDataSet(const fs::path& root) {
  WriteFile(root / "Kestro/KESTRO.INI", "[Kestro]\r\n");
  WriteFile(root / "Vornelo/3508110338/CHART.000", std::string(1000, '\x01'));
  WriteFile(root / "Vornelo/3508110338/DayLink.Dat", "");
  WriteFile(root / "Vornelo/3508110338/PtData.000.tmp-hisconv", "half");  // left by a kill
}

TEST(CompletionMark, ListsEveryFileWithItsSizeAndReadsBackTheSame) {
  TempDir dir;
  WriteDataSet(dir.path());
  CompletionMark written = WriteCompletionMark(dir.path(), "one-shot", kClock);
  ASSERT_EQ(written.files.size(), 3u);  // the temporary file is not part of the set
  // The test expects forward-slash relative paths in this order, and the same order when read
  // back.
  EXPECT_EQ(written.files[0].path, "Kestro/KESTRO.INI");
  EXPECT_EQ(written.files[1].path, "Vornelo/3508110338/CHART.000");
  EXPECT_EQ(written.files[1].size, 1000u);
  std::optional<CompletionMark> read = ReadCompletionMark(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, "one-shot");
  // The clock's time comes back in the FormatIsoDateTime form with milliseconds, not in the form
  // it was parsed from.
  EXPECT_EQ(read->written_at, "2026-12-12 10:00:00.000");
  ASSERT_EQ(read->files.size(), 3u);
  EXPECT_EQ(read->files[2].path, "Vornelo/3508110338/DayLink.Dat");
  EXPECT_EQ(read->files[2].size, 0u);
  MarkCheck check = CheckCompletionMark(dir.path(), "one-shot");
  EXPECT_TRUE(check.complete) << check.problem;
}

TEST(CompletionMark, AFolderChangedAfterItsMarkOrWithoutOneIsNotComplete) {
  struct Case {
    std::string name;
    void (*change)(const fs::path&);
    std::string kind;
    std::string problem_part;  // "" when complete
    std::size_t unlisted;
  };
  // Each case starts from a freshly marked data set in its own folder, applies change, then checks
  // for kind. A nonempty problem_part is a fragment the problem text must contain.
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, "one-shot", "", 0},
      {"another kind", [](const fs::path&) {}, "merge", "not by \"merge\"", 0},
      {"no mark", [](const fs::path& r) { RemoveCompletionMark(r); }, "one-shot",
       "holds no completion mark", 0},
      {"chart cut short",
       [](const fs::path& r) { fs::resize_file(r / "Vornelo/3508110338/CHART.000", 0); },
       "one-shot", "has 0 bytes, 1000 when the run finished", 0},
      {"file missing", [](const fs::path& r) { fs::remove(r / "Kestro/KESTRO.INI"); }, "one-shot",
       "\"Kestro/KESTRO.INI\" of", 0},
      {"file added later", [](const fs::path& r) { WriteFile(r / "report.html", "<html>"); },
       "one-shot", "", 1},
      {"mark cut short",
       [](const fs::path& r) {
         // Drops the mark's last four bytes, so its text ends early.
         fs::path m = r / std::string(kCompletionMarkName);
         fs::resize_file(m, fs::file_size(m) - 4);
       },
       "one-shot", "cut short", 0},
      {"mark of something else",
       [](const fs::path& r) { WriteFile(r / std::string(kCompletionMarkName), "hello\n"); },
       "one-shot", "not a completion mark", 0},
      {"mark naming a file outside",
       [](const fs::path& r) {
         // A hand-written mark in the form the reader accepts, listing one 3-byte file whose path
         // leaves the folder through "..".
         WriteFile(r / std::string(kCompletionMarkName),
                   "hisconv completion mark 1\nkind=one-shot\nfile=3 ../x\nend\n");
       },
       "one-shot", "a file outside the folder", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteDataSet(dir.path());
    WriteCompletionMark(dir.path(), "one-shot", kClock);
    c.change(dir.path());
    MarkCheck check = CheckCompletionMark(dir.path(), c.kind);
    // complete must hold exactly when no problem is expected, so an unlisted file alone does not
    // make the folder incomplete.
    EXPECT_EQ(check.complete, c.problem_part.empty());
    if (!c.problem_part.empty()) {
      EXPECT_NE(check.problem.find(c.problem_part), std::string::npos) << check.problem;
    }
    EXPECT_EQ(check.unlisted.size(), c.unlisted);
  }
}

TEST(CompletionMark, AMissingFolderCannotBeMarked) {
  TempDir dir;
  try {
    WriteCompletionMark(dir / "nowhere", "one-shot", kClock);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }
  // Checking a folder that does not exist reports it incomplete rather than throwing.
  EXPECT_FALSE(CheckCompletionMark(dir / "nowhere", "one-shot").complete);
}

}  // namespace
}  // namespace hisconv::common
