// `hisconv convert --steps basic` run as the built binary on a small clinic.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/ini_file.h"
#include "common/tables.h"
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

// The clinic code of the TITLE record; it also names the clinic folder and the Vornelo subfolder
// checked below.
constexpr char kCode[] = "3501200000";

// A file of a data set in whatever letter case its writer gave it.
fs::path Found(const fs::path& base, std::string_view relative) {
  // Falls back to the plain path when nothing matches, so a failed file check still names the path
  // it expected.
  return common::ResolveIgnoreCase(base, relative).value_or(base / relative);
}

class ConvertBasicStep : public ::testing::Test {
 protected:
  // Before each test, writes a one-record TITLE.DBF and a clinic folder that already holds
  // databases and a data.ini, as a clinic converted once before would.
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
    // The spaced clinic name lets the test check that the spaces are dropped, because KESTRO.INI
    // expects the name without them; the second doctor and ID fill DR_NAME1 and DR_ID1.
    writer.AppendRow({"仁 愛 診 所"_b5, kCode, "02-2345678", "台北市信義路1號"_b5, "小兒科"_b5,
                      "21", "王大明"_b5, "A123456789", "李小華"_b5, "B223456789"});
    writer.Finish();
    // The databases of an earlier build, so that the step copies them.
    fs::create_directories(clinic());
    // Copied in under the clinic's own names and letter case; the first test then expects the
    // built OPD.mdb to equal this copy byte for byte.
    fs::copy_file(fs::path(HISCONV_BIN_DIR) / "OPDbak.mdb", clinic() / "OPD.mdb");
    fs::copy_file(fs::path(HISCONV_BIN_DIR) / "PERSONALbak.mdb", clinic() / "PERSONAL.MDB");
    common::IniFile data_ini(clinic() / "data.ini");
    // The pharmacist entered here becomes a third staff account next to the two doctors, which is
    // why this staff file holds 3 rows and the sample clinic's, without a pharmacist, holds 2.
    data_ini.WriteString("system", "開業日期"_b5, "0900101");
    data_ini.WriteString("system", "PharmacistName", "陳藥師"_b5);
    data_ini.WriteString("system", "PharmacistID", "C100000001");
    data_ini.Save();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path source() const { return dir_ / "來源"; }
  fs::path clinic() const { return home() / "RS" / kCode; }
  // Each run builds into a folder named for its day with "_1" appended, so two days give two
  // separate builds to compare.
  fs::path target(std::string_view day) const { return clinic() / (std::string(day) + "_1"); }

  hisconv::testing::CommandResult Run(std::string_view now) {
    return RunHisconv({"convert", "--home", home().string(), "--source", source().string(), "--now",
                       std::string(now), "--steps", "basic"});
  }

  TempDir dir_;
};

TEST_F(ConvertBasicStep, KeptSettingsAndStaffFileAreTakenOver) {
  hisconv::testing::CommandResult r = Run("2026-12-12T10:00:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // rfind from position 0 can only match at the start, so this checks that stdout starts with
  // these lines.
  EXPECT_EQ(r.out.rfind("設定診所基本資料\nbegin time10:00:00\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"steps\":[\"basic\"]"), std::string::npos) << r.out;
  // Stderr is compared whole: only the elapsed time and the completion line are written there.
  EXPECT_EQ(r.err, "耗時: 00:00:00\n診所基本資料及處置資料庫OPD.mdb完成\n");

  const fs::path first = target("1151212");
  for (std::string_view name : {"Kestro/KESTRO.INI", "Kestro/OPD.mdb", "Kestro/PERSONAL.mdb",
                                "ANTCHECK.MDB", "Vornelo/3501200000/MEMBER.SCR"}) {
    EXPECT_TRUE(fs::is_regular_file(first / name)) << name;
  }
  // The earlier build's OPD.mdb is taken over, not made anew.
  EXPECT_EQ(common::ReadFileText(first / "Kestro" / "OPD.mdb"),
            common::ReadFileText(clinic() / "OPD.mdb"));
  common::IniFile kestro_ini = common::IniFile::Load(first / "Kestro" / "KESTRO.INI");
  EXPECT_TRUE(kestro_ini.HasSection("MXuseMethod"));  // from the program's template
  EXPECT_EQ(kestro_ini.ReadString("System", "診所名稱"_b5, ""), "仁愛診所"_b5);
  EXPECT_EQ(kestro_ini.ReadString("System", "就醫科別"_b5, ""), "小兒科"_b5);
  common::IniFile data_ini = common::IniFile::Load(clinic() / "data.ini");
  // The clinic type number follows the department: the 小兒科 department gives "04" here, and after
  // the kept settings change the department the next run writes "10".
  EXPECT_EQ(data_ini.ReadString("system", "ClinicTypeNo", ""), "04");
  EXPECT_EQ(data_ini.ReadString("DOCTOR", "王大明"_b5, ""), "A123456789");
  EXPECT_EQ(reference::LoadStaffFile(first / "Vornelo" / kCode).size(), 3u);

  // The engineer keeps the settings and the staff file of this build in the clinic folder, with
  // a changed department and a new account; the next day's run takes them over.
  std::string settings = common::ReadFileText(first / "Kestro" / "KESTRO.INI");
  // Parsing the built text under the clinic folder's path makes Save write a copy there, where the
  // next run looks for kept settings.
  common::IniFile kept = common::IniFile::Parse(settings, clinic() / "KESTRO.INI");
  kept.WriteString("System", "就醫科別"_b5, "眼科"_b5);
  kept.Save();
  reference::StaffTable staff = reference::LoadStaffFile(first / "Vornelo" / kCode);
  // Append returns a reference to the new row, filled in place before the whole table is saved to
  // the clinic folder as its staff file.
  reference::StaffRecord& added = staff.Append();
  added.SetText(reference::StaffColumn::kName, "林醫師"_b5);
  added.SetText(reference::StaffColumn::kId, "A100000002");
  added.SetText(reference::StaffColumn::kIdLevel, "DP0AAA");
  reference::SaveStaffFile(staff, clinic());

  // The next day's run builds into a new folder and takes over the kept settings and staff file
  // unchanged, byte for byte.
  r = Run("2026-12-13T09:00:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path second = target("1151213");
  EXPECT_EQ(common::ReadFileText(second / "Kestro" / "KESTRO.INI"),
            common::ReadFileText(clinic() / "KESTRO.INI"));
  EXPECT_EQ(common::ReadFileText(second / "Vornelo" / kCode / "MEMBER.SCR"),
            common::ReadFileText(clinic() / "MEMBER.SCR"));
  data_ini = common::IniFile::Load(clinic() / "data.ini");
  // The changed department moves the type number from "04" to "10", and the added account appears
  // in the DOCTOR section.
  EXPECT_EQ(data_ini.ReadString("system", "ClinicTypeNo", ""), "10");
  EXPECT_EQ(data_ini.ReadString("DOCTOR", "林醫師"_b5, ""), "A100000002");
}

// A generated clinic: the first run builds everything anew from its tables, the second takes
// over what the engineer kept in the clinic folder.
TEST(ConvertBasicStepOnASample, NewBuildThenReuse) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path source = dir / "來源";
  // A fixed --seed and --now pin the generated clinic, so the counts checked below hold on every
  // run.
  hisconv::testing::CommandResult r = RunHisconv(
      {"sample", "--out", source.string(), "--patients", "20", "--visits", "150", "--seed", "7",
       "--clinic-code", kCode, "--now", "2026-12-12T10:00:00", "--home", home.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto run = [&](std::string_view now) {
    return RunHisconv({"convert", "--home", home.string(), "--source", source.string(), "--now",
                       std::string(now), "--steps", "basic"});
  };

  r = run("2026-12-12T10:00:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With no earlier databases in the clinic folder, the step makes OPD.MDB itself and says so
  // right after the begin time.
  EXPECT_EQ(r.out.rfind("設定診所基本資料\nbegin time10:00:00\n製作OPD.MDB檔\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n案件分類套件安裝\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n***無藥師紀錄***\n"), std::string::npos) << r.out;  // none in data.ini
  const fs::path clinic = home / "RS" / kCode;
  const fs::path first = clinic / "1151212_1";
  for (std::string_view name : {"Kestro/KESTRO.INI", "Kestro/OPD.mdb", "Kestro/PERSONAL.mdb",
                                "ANTCHECK.MDB", "Vornelo/3501200000/MEMBER.SCR"}) {
    // Found is used here because the files of a generated build are looked up in whatever letter
    // case they were written.
    EXPECT_TRUE(fs::is_regular_file(Found(first, name))) << name;
  }
  common::IniFile kestro_ini = common::IniFile::Load(first / "Kestro" / "KESTRO.INI");
  EXPECT_TRUE(kestro_ini.HasSection("MXuseMethod"));
  EXPECT_EQ(kestro_ini.ReadString("System", "診所健保代碼"_b5, ""), kCode);
  common::IniFile data_ini = common::IniFile::Load(clinic / "data.ini");
  // FindDepartment returns null for an unknown number; the assertion stops the test before the
  // dereference below.
  const common::Department* department =
      common::FindDepartment(data_ini.ReadString("system", "ClinicTypeNo", ""));
  ASSERT_NE(department, nullptr);
  EXPECT_EQ(department->name, kestro_ini.ReadString("System", "就醫科別"_b5, ""));
  reference::StaffTable staff = reference::LoadStaffFile(first / "Vornelo" / kCode);
  ASSERT_EQ(staff.size(), 2u);  // the two doctors of the clinic record, no pharmacist
  // The DOCTOR section holds a single entry, for the first staff row, though the staff file has
  // two doctors.
  EXPECT_EQ(data_ini.ReadSection("DOCTOR").size(), 1u);
  EXPECT_EQ(data_ini.ReadString("DOCTOR", staff.Row(0).Name(), ""), staff.Row(0).Id());

  // Copies the first build's files into the clinic folder under their bare file names, where the
  // second run takes them over.
  for (std::string_view name :
       {"Kestro/OPD.mdb", "Kestro/KESTRO.INI", "Vornelo/3501200000/MEMBER.SCR"}) {
    fs::copy_file(Found(first, name), clinic / fs::path(name).filename());
  }
  // PERSONAL goes in as PERSONAL.MDB, the same name the fixture above gives it.
  fs::copy_file(Found(first, "Kestro/PERSONAL.mdb"), clinic / "PERSONAL.MDB");
  r = run("2026-12-13T09:00:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With OPD.mdb kept, the second run does not make it anew, and each taken-over file matches the
  // first build.
  EXPECT_EQ(r.out.find("製作OPD.MDB檔"), std::string::npos) << r.out;
  const fs::path second = clinic / "1151213_1";
  for (std::string_view name : {"Kestro/OPD.mdb", "Kestro/PERSONAL.mdb", "Kestro/KESTRO.INI",
                                "Vornelo/3501200000/MEMBER.SCR"}) {
    EXPECT_EQ(common::ReadFileText(Found(second, name)), common::ReadFileText(Found(first, name)))
        << name;
  }
}

TEST_F(ConvertBasicStep, RefusalIsExitStatusOne) {
  // An empty --split-date is refused before the step starts: exit 1, the reason on stderr, and a
  // line naming the refused step.
  hisconv::testing::CommandResult r =
      RunHisconv({"convert", "--home", home().string(), "--source", source().string(),
                  "--split-date", "", "--steps", "basic"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("沒有填寫切割日期,製作方式必須設為之前\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("step \"basic\" refused to start"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace hisconv::cli
