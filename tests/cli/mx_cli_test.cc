// `hisconv mx` run as the built binary on a home folder of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::CommandResult;
using hisconv::testing::RunHisconv;

// Each test gets a fresh fixture object, so every test runs the binary against its own temporary
// folder and an empty home, and nothing one test loads is seen by another.
class MxCommand : public ::testing::Test {
 protected:
  // Nothing here creates this folder; the commands are handed the path as it is.
  fs::path home() const { return dir_ / "home"; }
  fs::path fixture() const { return fs::path(HISCONV_TEST_DATA_DIR) / "nhi" / "drug_items_20.csv"; }

  // Takes the arguments by value so it can put "mx" in front and --home at the end of its own
  // copy; because --home is always appended, even the wrong-use calls aim at this test's home.
  CommandResult Mx(std::vector<std::string> args) {
    args.insert(args.begin(), "mx");
    args.insert(args.end(), {"--home", home().string()});
    return RunHisconv(args);
  }

  // A plain substring search, so each JSON check below pins the exact key order and spacing of the
  // fragment it looks for.
  bool Has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  }

  hisconv::testing::TempDir dir_;
};

TEST_F(MxCommand, ImportStatusAndFind) {
  // Before any import the medicine table already reports present with 0 rows and a null
  // newest_start; the empty table is only a warning on stderr, and the exit code stays 0.
  CommandResult r = Mx({"status", "--now", "2026-12-12T10:00:00"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(
      Has(r.out, "{\"table\":\"medicine\",\"present\":true,\"rows\":0,\"newest_start\":null}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"last_loaded\":null")) << r.out;
  EXPECT_TRUE(Has(r.err, "hisconv mx status: warning: table medicine holds no drugs")) << r.err;

  // The backup file name is built from the --now time, which is why the expected name below is
  // fixed; a clean import leaves stderr empty.
  r = Mx({"import", fixture().string(), "--now", "2026-12-12T10:00:00", "--kind", "drugs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Has(r.out, "\"backup\":\"" + (home() / "MXbak_20261212_100000.mdb").string() + "\""))
      << r.out;
  // The fixture's 13 rows fold into 7 distinct codes, and all 7 count as added because the table
  // was empty, so replaced is 0.
  EXPECT_TRUE(
      Has(r.out, "\"kind\":\"drugs\",\"form\":\"drug-csv\",\"rows\":13,\"codes\":7,\"skipped\":0"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "{\"table\":\"medicine\",\"codes\":7,\"added\":7,\"replaced\":0}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"skipped\":[]")) << r.out;

  // A later --now changes only this call's clock: last_loaded below still shows the import's time,
  // now with milliseconds.
  r = Mx({"status", "--now", "2026-12-13T10:00:00"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Has(r.out,
                  "{\"table\":\"medicine\",\"present\":true,\"rows\":7,"
                  "\"newest_start\":\"2026-10-01\"}"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"last_loaded\":\"2026-12-12 10:00:00.000\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"warnings\":[]")) << r.out;

  // The code is asked for in lower case and comes back in upper case, so lookup ignores letter
  // case; the answer is the whole record as one JSON line.
  r = Mx({"find", "bt20004100"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"table\":\"medicine\",\"INSUcode\":\"BT20004100\",\"Cname\":\"模擬膜衣錠２５公絲\","
      "\"ENAME\":\"MOCKAMIL FILM-COATED TABLETS 25MG\",\"price\":\"0.00\",\"DXTYPE\":\"膜衣錠\","
      "\"oral\":\"\",\"content\":\"MOCKAMILINE HCL 25 MG\",\"complex\":\"\","
      "\"StartDate\":\"1040201\",\"EndDate\":\"9991231\",\"ATCcode\":\"N06AA99\"}\n");
  // An unknown code is exit 1 with nothing on stdout, which keeps "not found" apart from wrong use
  // at exit 2.
  r = Mx({"find", "NOSUCH"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "holds the code \"NOSUCH\"")) << r.err;
}

TEST_F(MxCommand, SkippedRowsAreNamedAndTheExitStatusSaysSo) {
  std::string text = common::ReadFileText(fixture());
  text += ",AT99999100,X,測試,,,,單方,abc,1050801,9991231,,,錠劑,,,,,,\n";
  testing::WriteFile(dir_ / "drugs.csv", text);
  CommandResult r = Mx({"import", (dir_ / "drugs.csv").string(), "--now", "2026-12-12T10:00:00"});
  // One skipped row is enough for exit 1 even though the other rows are loaded, and the row is
  // named both on stderr and in the JSON.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "drugs.csv line 15: price \"abc\" is not a number; row left out"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "1 rows left out (named above); the other rows are loaded")) << r.err;
  EXPECT_TRUE(Has(r.out, "\"codes\":7,\"skipped\":1")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"line\":15,\"reason\":\"price \\\"abc\\\" is not a number\"")) << r.out;
}

TEST_F(MxCommand, RefusedListsAndWrongUse) {
  // The appended row opens a quote that never closes, a fault of the whole file rather than of one
  // row.
  testing::WriteFile(dir_ / "cut.csv", common::ReadFileText(fixture()) + ",AT9,\"unclosed\n");
  // Both files go in one call; because the cut file is refused, the good fixture is not loaded
  // either, as the status check at the end shows with 0 rows.
  CommandResult r = Mx({"import", fixture().string(), (dir_ / "cut.csv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "cut.csv line 15: a quoted field is not closed")) << r.err;
  // The drug fixture declared as services is refused, naming the kind the file actually holds.
  r = Mx({"import", fixture().string(), "--kind", "services"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "a list of drugs, not of services")) << r.err;
  r = Mx({"import", (dir_ / "missing.csv").string()});
  EXPECT_EQ(r.exit_code, 1);
  r = Mx({"status"});
  EXPECT_TRUE(Has(r.out, "\"rows\":0")) << "nothing was loaded: " << r.out;

  // Each of these is wrong use and must exit 2, apart from the refusals above at exit 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import"}, {"import", "x.csv", "--kind", "pills"}, {"load"}, {"find"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Mx(args).exit_code, 2);
  }
}

// The clinic basic data step on a sample clinic: before the sample's NHI lists are loaded its
// summary warns that the reference has no drugs and counts the codes it lacks; afterwards it
// shows every code found.
TEST_F(MxCommand, TheConversionSummaryTellsWhetherTheReferenceHoldsTheClinicsCodes) {
  const std::string now = "2026-12-12T10:00:00";
  const fs::path source = dir_ / "source";
  // The same home is passed to sample, convert and mx, and sample writes the clinic's NHI lists
  // under source/NHI for the import below.
  CommandResult r = RunHisconv({"sample", "--out", source.string(), "--home", home().string(),
                                "--now", now, "--patients", "30", "--visits", "100"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each call runs only the basic step with the same clock, so the two summaries differ only in
  // what the reference holds.
  auto convert = [&]() {
    return RunHisconv({"convert", "--home", home().string(), "--source", source.string(), "--now",
                       now, "--steps", "basic"});
  };
  r = convert();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With the reference still empty the step still exits 0: it only warns, turns the codes it
  // cannot find into self-paid items and counts them.
  EXPECT_TRUE(Has(r.out, "    warning: 警告:健保參考檔MX.mdb沒有藥品資料")) << r.out;
  EXPECT_TRUE(Has(r.out, "筆的健保碼不在健保參考檔MX.mdb,已做成自費項目\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "figure:")) << r.out;

  const fs::path lists = source / "NHI";
  // The three lists are loaded in one call, with no --kind, so mx tells each list's kind from its
  // file.
  r = Mx({"import", (lists / "drug_items.csv").string(), (lists / "service_items.csv").string(),
          (lists / "special_materials.txt").string(), "--now", now});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = convert();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Once the codes are present the warning is gone and a figure line reports that every coded item
  // was found.
  EXPECT_FALSE(Has(r.out, "warning:")) << r.out;
  EXPECT_TRUE(Has(r.out, "    figure: 統計:有健保碼的項目")) << r.out;
  EXPECT_TRUE(Has(r.out, "筆,健保碼都在健保參考檔MX.mdb找到\n")) << r.out;
}

}  // namespace
}  // namespace hisconv::cli
