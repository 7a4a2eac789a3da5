// `hisconv convert --steps charts` run as the built binary on a small clinic.

#include <gtest/gtest.h>

#include "common/text.h"
#include "convert/chart_fixture.h"
#include "data/dbf_table.h"
#include "support/run_hisconv.h"

// Fixture rows name only the fields a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;

// Builds a one-patient clinic in the fixture's source folder, runs only the charts step, then runs
// check on the Vornelo folder that step produced.
TEST(ChartsStepCli, ConvertsTheVisitsAndTheStoreChecksClean) {
  testing::ChartFixture f;
  f.WriteDataIni();
  f.AddPatient(1, "A123456789", 30000);
  data::DbfWriter title(f.folders.source_folder / "S" / "TITLE.DBF",
                        {{"H_NAME", 'C', 40, 0}, {"H_NO", 'C', 10, 0}});
  title.AppendRow({"仁愛診所"_b5, "3501010000"});
  title.Finish();
  f.WriteSick({{"J00", "Acute nasopharyngitis", "J00", ""}});
  // Two visits for patient 1; only the first names a diagnosis, and J00 is defined by the
  // WriteSick call above.
  f.WritePlut(1, {{.code_f = "000001001", .date = "B30301", .sick_code = "J00"},
                  {.code_f = "000001002", .date = "B30302"}});
  // Each detail row's code plus req spells a visit's code_f: 000001 with 001 gives 000001001, and
  // 000001 with 002 gives 000001002.
  f.WriteDetails("11303", {{.code = "000001", .req = "001"}, {.code = "000001", .req = "002"}});

  testing::CommandResult r =
      testing::RunHisconv({"convert", "--home", f.folders.program_folder.string(), "--source",
                           f.folders.source_folder.string(), "--now", "2024-03-20T10:00:00",
                           "--split-date", "1100101", "--steps", "charts"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  // stdout must contain the message that announces the writing of ANT.FDB.
  EXPECT_NE(r.out.find("開始寫入ANT.FDB"), std::string::npos) << r.out;

  // The check must exit 0 on the Vornelo folder the conversion wrote.
  testing::CommandResult check = testing::RunHisconv({"check", f.folders.vornelo_folder.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

}  // namespace
}  // namespace hisconv::cli
