/*
 * Tests the folder swap, which replaces a clinic folder and its index with a finished staging copy
 * and moves the originals into a backup folder. Every test starts from the tree the fixture builds
 * and writes the swap journal before swapping. SwapInStaging reports named progress points to a
 * callback, and the tests use it to record the order, to interrupt by throwing, or to put an
 * obstacle in place. Recovery reads the journal through FinishSwap, and ExpectSwapped checks the
 * resulting tree exactly.
 */
#include "tools/folder_swap.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/files.h"
#include "support/temp_dir.h"
#include "support/tool_fixtures.h"

namespace hisconv::tools {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::ReadTree;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// A Vornelo folder with the clinic folder 3501 and its index, and a finished staging beside.
class FolderSwapTest : public ::testing::Test {
 protected:
  FolderSwapTest() {
    WriteFile(vornelo() / "3501" / "PtData.000", "old records");
    WriteFile(vornelo() / "PTdata.ind", "old index");
    WriteFile(vornelo() / "3501.anonymise-staging" / "3501" / "PtData.000", "new records");
    WriteFile(vornelo() / "3501.anonymise-staging" / "PTdata.ind", "new index");
    plan_.folder = vornelo() / "3501";
    plan_.index = vornelo() / "PTdata.ind";
    // StagingFolder has to resolve to the 3501.anonymise-staging folder written above, or the swap
    // would not find the new records and index.
    plan_.staging = StagingFolder(vornelo(), "3501");
    plan_.backup = vornelo() / "3501_AnonymiseBak_20261212_100000";
    // Both flags are set because the fixture writes an index in the live folder and in the
    // staging, so the index swap steps also run.
    plan_.index_present = plan_.index_staged = true;
  }
  fs::path vornelo() const { return dir_ / "Vornelo"; }

  void ExpectSwapped() {
    // The map must match exactly, so nothing else, such as the staging folder, may remain in
    // Vornelo after a swap.
    EXPECT_EQ((ReadTree(vornelo())),
              (std::map<std::string, std::string>{
                  {"3501", "<folder>"},
                  {"3501/PtData.000", "new records"},
                  {"3501_AnonymiseBak_20261212_100000", "<folder>"},
                  {"3501_AnonymiseBak_20261212_100000/3501", "<folder>"},
                  {"3501_AnonymiseBak_20261212_100000/3501/PtData.000", "old records"},
                  {"3501_AnonymiseBak_20261212_100000/PTdata.ind", "old index"},
                  {"PTdata.ind", "new index"},
              }));
  }

  TempDir dir_;
  SwapPlan plan_;
};

TEST_F(FolderSwapTest, SwapsAndLeavesTheOriginalInTheBackup) {
  std::vector<std::string> points;
  WriteSwapJournal(plan_);
  EXPECT_EQ(SwapInStaging(plan_, [&](std::string_view p) { points.emplace_back(p); }),
            std::nullopt);
  // Four numbered steps are reported in order, and then the final "swapped" point.
  EXPECT_EQ(points, (std::vector<std::string>{"swap:1", "swap:2", "swap:3", "swap:4", "swapped"}));
  ExpectSwapped();
}

// A process that ends after any rename leaves a journal from which the next run finishes.
TEST_F(FolderSwapTest, AnInterruptedSwapIsFinishedFromItsJournal) {
  const auto original = ReadTree(dir_.path());
  // Each round rebuilds the tree from the snapshot, then stops the swap at a different step, from
  // 1 to 4.
  for (int stop_after = 1; stop_after <= 4; ++stop_after) {
    SCOPED_TRACE(stop_after);
    fs::remove_all(dir_.path() / "Vornelo");
    for (const auto& [name, bytes] : original) {
      if (bytes != "<folder>") WriteFile(dir_.path() / name, bytes);
    }
    WriteSwapJournal(plan_);
    struct Interrupted {};
    EXPECT_THROW(SwapInStaging(plan_,
                               [&](std::string_view p) {
                                 // The exception escapes SwapInStaging partway through and leaves
                                 // the journal on disk, as a process that ended would.
                                 if (p == "swap:" + std::to_string(stop_after)) throw Interrupted{};
                               }),
                 Interrupted);
    EXPECT_TRUE(fs::exists(SwapJournalPath(plan_.folder)));
    SwapPlan finished = FinishSwap(SwapJournalPath(plan_.folder));
    // The plan that FinishSwap rebuilds from the journal must name the same backup folder.
    EXPECT_EQ(finished.backup, plan_.backup);
    ExpectSwapped();
  }
  // Before the first rename: the whole swap is done from the journal alone.
  fs::remove_all(dir_.path() / "Vornelo");
  for (const auto& [name, bytes] : original) {
    if (bytes != "<folder>") WriteFile(dir_.path() / name, bytes);
  }
  WriteSwapJournal(plan_);
  // Here no rename has run, so FinishSwap alone carries out all four steps from the journal.
  FinishSwap(SwapJournalPath(plan_.folder));
  ExpectSwapped();
}

// A rename that fails (the client holding the folder) undoes the renames already made.
TEST_F(FolderSwapTest, AFailedRenameIsUndone) {
  const auto before = ReadTree(vornelo());
  WriteSwapJournal(plan_);
  std::optional<std::string> failure = SwapInStaging(plan_, [&](std::string_view p) {
    // A file placed in the backup at step 1 makes a later rename of the index into the backup meet
    // an existing target.
    if (p == "swap:1") WriteFile(plan_.backup / "PTdata.ind", "in the way");
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("exists already"), std::string::npos) << *failure;
  auto after = ReadTree(vornelo());
  // The staging is gone, and so is the journal; the backup keeps only what stood in the way.
  auto expected = before;
  std::erase_if(expected,
                [](const auto& e) { return e.first.find("staging") != std::string::npos; });
  expected["3501_AnonymiseBak_20261212_100000"] = "<folder>";
  expected["3501_AnonymiseBak_20261212_100000/PTdata.ind"] = "in the way";
  EXPECT_EQ(after, expected);
}

TEST_F(FolderSwapTest, AJournalThatFitsNoStateIsNamed) {
  WriteSwapJournal(plan_);
  // With the staging gone, the journal matches no state that the swap could be in.
  fs::remove_all(plan_.staging);  // someone removed the staging by hand
  try {
    FinishSwap(SwapJournalPath(plan_.folder));
    FAIL() << "finished a swap without its staging";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_NE(std::string(e.what()).find("3501.anonymise-journal"), std::string::npos);
  }
  // The failed finish keeps the journal and leaves the live records untouched.
  EXPECT_TRUE(fs::exists(SwapJournalPath(plan_.folder)));
  EXPECT_EQ(common::ReadFileText(plan_.folder / "PtData.000"), "old records");

  // A journal whose text cannot be parsed makes ReadSwapJournal throw.
  WriteFile(SwapJournalPath(plan_.folder), "something else\n");
  EXPECT_THROW(ReadSwapJournal(SwapJournalPath(plan_.folder)), Error);
}

}  // namespace
}  // namespace hisconv::tools
