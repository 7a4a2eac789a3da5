// `hisconv convert --steps patients` run as the built binary.

#include <gtest/gtest.h>

#include <string>

#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "store/patient_file.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;

// A source with one blank row and two patients whose IDs differ only in letter case, converted by
// the patients step alone.
TEST(PatientsStep, ConvertsThePatientsOfTheSelectedSource) {
  testing::TempDir dir;
  const fs::path source = dir / "source";
  fs::create_directories(source / "S");
  {
    // The H_NO value becomes the clinic folder's name under home/RS, used as clinic below.
    data::DbfWriter title(source / "S" / "TITLE.DBF", {{"H_NAME", 'C', 40}, {"H_NO", 'C', 10}});
    title.AppendRow({"仁愛診所"_b5, "3501200000"});
    title.Finish();
    data::DbfWriter patdb(source / "S" / "PATDB.DBF", {{"NAME", 'C', 20},
                                                       {"ID", 'C', 10},
                                                       {"BIRTH", 'C', 6},
                                                       {"SEX", 'C', 1},
                                                       {"TEL", 'C', 15},
                                                       {"ADDR", 'C', 60},
                                                       {"WARN", 'C', 60},
                                                       {"PASS", 'C', 60}});
    // The blank row still holds its position, so the checks below find the second row as patient 2
    // and the third as patient 3.
    patdb.AppendRow({"", "", "", "", "", "", "", ""});
    patdb.AppendRow({"王小明"_b5, "A123456789", "B30704", "+", "0912345678", "", "", ""});
    // Its lower-case ID still clashes with the row above, which gives the duplicate line naming
    // patient 3.
    patdb.AppendRow({"王大明"_b5, "a123456789", "651231", "+", "", "", "", ""});
    patdb.Finish();
  }
  const fs::path home = dir / "home";
  testing::CommandResult r =
      testing::RunHisconv({"convert", "--home", home.string(), "--source", source.string(), "--now",
                           "2026-12-12T10:00:00", "--steps", "patients"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --now fixed, begin and end times are both 10:00:00, so the output can be compared exactly
  // up to the summary header.
  EXPECT_TRUE(
      r.out.starts_with("begin time10:00:00\n身分證重複:病歷號3身分證 A123456789\n"
                        "end time10:00:00\n== conversion summary ==\n"))
      << r.out;
  EXPECT_NE(r.out.find("\"steps\":[\"patients\"]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Ant.fdb病人資料庫完成"), std::string::npos) << r.err;

  const fs::path clinic = home / "RS" / "3501200000";
  store::PatientRecord record;
  // Patient 2 is read back from the built patient file under the run's day folder and the clinic
  // code.
  EXPECT_TRUE(store::LoadPatientRecord(clinic / "1151212_1" / "Vornelo" / "3501200000", 2, record));
  EXPECT_EQ(record.name(), "王小明"_b5);
  // The DUPID section maps the duplicate patient 3 to the patient it repeats, 2.
  EXPECT_EQ(common::ReadIniString(clinic / "data.ini", "DUPID", "3", ""), "2");
  // InitBak keeps the source PATDB.DBF next to a copy of the built patient file.
  EXPECT_TRUE(fs::is_regular_file(clinic / "InitBak" / "PATDB.DBF"));
  EXPECT_TRUE(fs::is_regular_file(clinic / "InitBak" / "Vornelo" / "3501200000" / "PtData.000"));
}

}  // namespace
}  // namespace hisconv::cli
