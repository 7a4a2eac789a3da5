// `hisconv convert --steps basic` run as the built binary on a small clinic.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "reference/staff_file.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;
using hisconv::testing::RunHisconv;
using hisconv::testing::TempDir;

constexpr char kCode[] = "3501200000";

class ConvertBasicStep : public ::testing::Test {
 protected:
  ConvertBasicStep() {
    fs::create_directories(source() / "S");
    data::DbfWriter writer(source() / "S" / "TITLE.DBF", {{"H_NAME", 'C', 40, 0},
                                                          {"H_NO", 'C', 10, 0},
                                                          {"H_TEL", 'C', 15, 0},
                                                          {"H_ADDR", 'C', 40, 0},
                                                          {"H_DEPT", 'C', 20, 0},
                                                          {"H_TYPE", 'C', 2, 0},
                                                          {"DR_NAME", 'C', 12, 0},
                                                          {"DR_ID", 'C', 10, 0},
                                                          {"DR_NAME1", 'C', 12, 0},
                                                          {"DR_ID1", 'C', 10, 0}});
    writer.AppendRow({"仁 愛 診 所"_b5, kCode, "02-2345678", "台北市信義路1號"_b5, "小兒科"_b5,
                      "21", "王大明"_b5, "A123456789", "李小華"_b5, "B223456789"});
    writer.Finish();
    // The databases of an earlier build, so that the step copies them.
    fs::create_directories(clinic());
    fs::copy_file(fs::path(HISCONV_BIN_DIR) / "OPDbak.mdb", clinic() / "OPD.mdb");
    fs::copy_file(fs::path(HISCONV_BIN_DIR) / "PERSONALbak.mdb", clinic() / "PERSONAL.MDB");
    common::IniFile data_ini(clinic() / "data.ini");
    data_ini.WriteString("system", "開業日期"_b5, "0900101");
    data_ini.WriteString("system", "PharmacistName", "陳藥師"_b5);
    data_ini.WriteString("system", "PharmacistID", "C100000001");
    data_ini.Save();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path source() const { return dir_ / "來源"; }
  fs::path clinic() const { return home() / "RS" / kCode; }
  fs::path target(std::string_view day) const { return clinic() / (std::string(day) + "_1"); }

  hisconv::testing::CommandResult Run(std::string_view now) {
    return RunHisconv({"convert", "--home", home().string(), "--source", source().string(), "--now",
                       std::string(now), "--steps", "basic"});
  }

  TempDir dir_;
};

TEST_F(ConvertBasicStep, BuildsTheBasicsAndReusesWhatTheClinicFolderHolds) {
  hisconv::testing::CommandResult r = Run("2026-12-12T10:00:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("設定診所基本資料\nbegin time10:00:00\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"steps\":[\"basic\"]"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "耗時: 00:00:00\n診所基本資料及處置資料庫OPD.mdb完成\n");

  const fs::path first = target("1151212");
  for (std::string_view name : {"Kestro/KESTRO.INI", "Kestro/OPD.mdb", "Kestro/PERSONAL.mdb",
                                "ANTCHECK.MDB", "Vornelo/3501200000/MEMBER.SCR"}) {
    EXPECT_TRUE(fs::is_regular_file(first / name)) << name;
  }
  EXPECT_EQ(common::ReadFileText(first / "Kestro" / "OPD.mdb"),
            common::ReadFileText(clinic() / "OPD.mdb"));
  common::IniFile kestro_ini = common::IniFile::Load(first / "Kestro" / "KESTRO.INI");
  EXPECT_TRUE(kestro_ini.HasSection("MXuseMethod"));  // from the program's template
  EXPECT_EQ(kestro_ini.ReadString("System", "診所名稱"_b5, ""), "仁愛診所"_b5);
  EXPECT_EQ(kestro_ini.ReadString("System", "就醫科別"_b5, ""), "小兒科"_b5);
  common::IniFile data_ini = common::IniFile::Load(clinic() / "data.ini");
  EXPECT_EQ(data_ini.ReadString("system", "ClinicTypeNo", ""), "04");
  EXPECT_EQ(data_ini.ReadString("DOCTOR", "王大明"_b5, ""), "A123456789");
  EXPECT_EQ(reference::LoadStaffFile(first / "Vornelo" / kCode).size(), 3u);

  // The engineer keeps the settings and the staff file of this build in the clinic folder, with
  // a changed department and a new account; the next day's run takes them over.
  std::string settings = common::ReadFileText(first / "Kestro" / "KESTRO.INI");
  common::IniFile kept = common::IniFile::Parse(settings, clinic() / "KESTRO.INI");
  kept.WriteString("System", "就醫科別"_b5, "眼科"_b5);
  kept.Save();
  reference::StaffTable staff = reference::LoadStaffFile(first / "Vornelo" / kCode);
  reference::StaffRecord& added = staff.Append();
  added.SetText(reference::StaffColumn::kName, "林醫師"_b5);
  added.SetText(reference::StaffColumn::kId, "A100000002");
  added.SetText(reference::StaffColumn::kIdLevel, "DP0AAA");
  reference::SaveStaffFile(staff, clinic());

  r = Run("2026-12-13T09:00:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path second = target("1151213");
  EXPECT_EQ(common::ReadFileText(second / "Kestro" / "KESTRO.INI"),
            common::ReadFileText(clinic() / "KESTRO.INI"));
  EXPECT_EQ(common::ReadFileText(second / "Vornelo" / kCode / "MEMBER.SCR"),
            common::ReadFileText(clinic() / "MEMBER.SCR"));
  data_ini = common::IniFile::Load(clinic() / "data.ini");
  EXPECT_EQ(data_ini.ReadString("system", "ClinicTypeNo", ""), "10");
  EXPECT_EQ(data_ini.ReadString("DOCTOR", "林醫師"_b5, ""), "A100000002");
}

TEST_F(ConvertBasicStep, RefusalIsExitStatusOne) {
  hisconv::testing::CommandResult r =
      RunHisconv({"convert", "--home", home().string(), "--source", source().string(),
                  "--split-date", "", "--steps", "basic"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("沒有填寫切割日期,製作方式必須設為之前\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("step \"basic\" refused to start"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace hisconv::cli
