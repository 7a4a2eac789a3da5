// The dump and check commands run as a user runs them. The dump outputs are golden files under
// tests/data/store/; after a deliberate change of the output, refresh them with
//   HISCONV_REFRESH_GOLDEN=1 build/hisconv_tests --gtest_filter='StoreCommands*'
// and review the diff before committing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "store/small_store.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunHisconv;

// Compares stdout with a golden file under tests/data/store; when HISCONV_REFRESH_GOLDEN is set it
// overwrites the file instead and checks nothing, so a refresh run always passes.
void ExpectGolden(const std::string& name, const std::string& actual) {
  fs::path golden = fs::path(HISCONV_TEST_DATA_DIR) / "store" / name;
  if (std::getenv("HISCONV_REFRESH_GOLDEN") != nullptr) {
    // Binary mode writes the bytes unchanged, so the golden files keep exact line endings.
    std::ofstream(golden, std::ios::binary) << actual;
    return;
  }
  // An ASSERT here returns only from this helper, so the calling loop goes on to the other cases.
  ASSERT_TRUE(fs::exists(golden)) << golden << " missing; see the refresh line at the top";
  EXPECT_EQ(actual, common::ReadFileText(golden)) << "differs from " << golden;
}

class StoreCommandsTest : public ::testing::Test {
 protected:
  // Each test starts from the same small store, written into a Vornelo/3501234567 folder inside a
  // fresh temporary folder.
  void SetUp() override {
    folder_ = data_ / "Vornelo/3501234567";
    fs::create_directories(folder_);
    testing::WriteSmallStore(folder_);
  }
  std::string Folder() const { return folder_.string(); }

  testing::TempDir data_;
  fs::path folder_;
};

TEST_F(StoreCommandsTest, DumpsMatchTheirGoldenFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  } cases[] = {
      {{"dump", "patients", Folder()}, "dump_patients.jsonl"},
      {{"dump", "patients", Folder(), "--number", "2"}, "dump_patient_2.jsonl"},
      {{"dump", "visits", Folder()}, "dump_visits.jsonl"},
      {{"dump", "visits", Folder(), "--file", "0"}, "dump_visits.jsonl"},
      {{"dump", "visits", Folder(), "--patient", "1"}, "dump_visits_patient_1.jsonl"},
      {{"dump", "visits", Folder(), "--day", "20230315"}, "dump_visits_day.jsonl"},
      {{"dump", "daylink", Folder()}, "dump_daylink.jsonl"},
      {{"check", Folder()}, "check_clean.json"},
  };
  // Every case must exit 0; the trace names the arguments, so a mismatch points at its command.
  // The --file 0 case shares its golden with the plain visits dump, so both must print the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult run = RunHisconv(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ExpectGolden(c.golden, run.out);
  }
}

TEST_F(StoreCommandsTest, DamageAndBadInputGiveTheirExitStatus) {
  // A chain that loops: visit 1 of patient 1 points to the later visit 3, which points back.
  std::vector<std::uint8_t> chart = common::ReadFileBytes(folder_ / "CHART/D000000.000");
  // A block's end offset is where the next block starts, so reading two blocks from offset 0
  // yields the offset of the third visit.
  store::VisitBlock v1 = store::ReadVisitBlock(chart, 0);
  store::VisitBlock v2 = store::ReadVisitBlock(chart, v1.end_offset);
  std::uint64_t v3_at = v2.end_offset;
  // Changes only the link field of the first block; the rest of the chart file stays as it was.
  common::PutI32Le(chart, 2 + store::VisitLinkBlock::kPreviousPosition,
                   static_cast<std::int32_t>(v3_at + 1));
  common::WriteFileAtomically(folder_ / "CHART/D000000.000", chart);

  // The check counts the loop, reports the store as not clean and exits 1.
  CommandResult check = RunHisconv({"check", Folder()});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.out.find("\"chain_loop\":1"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"clean\":false"), std::string::npos);

  // Walking patient 1's chain meets the loop and reports it with exit 1 rather than going on.
  CommandResult walk = RunHisconv({"dump", "visits", Folder(), "--patient", "1"});
  EXPECT_EQ(walk.exit_code, 1);
  EXPECT_NE(walk.out.find("loop"), std::string::npos) << walk.out;

  // Exit 1 is for data that is absent or cannot be read, and exit 2 is for wrong arguments; each
  // case must also explain itself on stderr.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"dump", "patients", Folder(), "--number", "9"}, 1},  // no such patient
      {{"dump", "visits", "/nonexistent-folder"}, 1},
      {{"dump", "visits", Folder(), "--day", "2023-03-15"}, 2},
      {{"dump", "visits", Folder(), "--day", "20230315", "--patient", "1"}, 2},
      {{"dump", "visits", Folder(), "--file", "70000"}, 2},
      {{"dump", "nothing", Folder()}, 2},
      {{"check"}, 2},
  };
  // A --day written with dashes, --day together with --patient, --file 70000, an unknown dump
  // kind, and check without a folder are all exit 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult run = RunHisconv(c.args);
    EXPECT_EQ(run.exit_code, c.status) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

}  // namespace
}  // namespace hisconv
