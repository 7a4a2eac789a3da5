#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "reference/staff_file.h"
#include "store/patient_file.h"
#include "store/patient_index.h"
#include "support/recording_ui_port.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv {
namespace {

using namespace hisconv::literals;
using testing::RunHisconv;

TEST(DumpStaffCommand, ShowsEveryAccountInUtf8) {
  testing::TempDir dir;
  reference::StaffTable table = reference::CreateStaffTable();
  reference::StaffRecord& doctor = table.Append();
  doctor.SetText(reference::StaffColumn::kId, "A123456789");
  doctor.SetText(reference::StaffColumn::kName, "許功蓋"_b5);
  doctor.SetText(reference::StaffColumn::kIdLevel, "DPMAAA");
  doctor.SetText(reference::StaffColumn::kTitle, "醫師\"甲\""_b5);
  doctor.SetBirthday(46367.4375);
  reference::StaffRecord& pharmacist = table.Append();
  pharmacist.SetText(reference::StaffColumn::kId, "B234567890");
  pharmacist.SetText(reference::StaffColumn::kSex, "F");
  reference::SaveStaffFile(table, dir.path());
  const std::string file = common::PathForMessage(dir / "MEMBER.SCR");

  testing::CommandResult r = RunHisconv({"dump-staff", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"file\":\"" + file + "\",\"count\":2,\"accounts\":[\n" +
                R"({"ID":"A123456789","NAME":"許功蓋","ID_PASSWORD":"","Birthday":46367.4375,)"
                R"("BirthdayText":"2026-12-11 10:30:00.000","ID_level":"DPMAAA","department":"",)"
                R"("SEX":"","TITLE":"醫師\"甲\"","department2":"","department3":"","OPDNO":""},)"
                "\n"
                R"({"ID":"B234567890","NAME":"","ID_PASSWORD":"","Birthday":0,)"
                R"("BirthdayText":null,"ID_level":"","department":"","SEX":"F","TITLE":"",)"
                R"("department2":"","department3":"","OPDNO":""}]})"
                "\n");
}

TEST(DumpStaffCommand, ReportsDamageAndWrongUsage) {
  testing::TempDir dir;
  testing::WriteFile(dir / "MEMBER.SCR", "AAAA*AAA\r\n");
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int exit_code;
    std::string_view err_part;
  };
  const Case cases[] = {
      {"damaged", {"dump-staff", (dir / "MEMBER.SCR").string()}, 1, "damaged at byte 4"},
      {"missing", {"dump-staff", (dir / "NONE.SCR").string()}, 1, "NONE.SCR"},
      {"no file", {"dump-staff"}, 2, "missing FILE"},
      {"unknown option", {"dump-staff", "x", "--id", "1"}, 2, "unknown option --id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CommandResult r = RunHisconv(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

TEST(DumpIndexCommand, ShowsTheLookupAndTheBucketsWalked) {
  testing::TempDir dir;
  store::PatientFileSet files(dir.path());
  for (std::int32_t number = 1; number <= 101; ++number) {
    store::PatientRecord r;
    r.set_number(number);
    char id[11];
    std::snprintf(id, sizeof(id), "A%06d123", number);
    r.set_national_id(id);
    files.Save(r, "");
  }
  files.Flush();
  testing::RecordingUiPort ui;
  store::BuildPatientIndex(dir.path(), dir / "PTdata.ind", ui);
  const std::string index = common::PathForMessage(dir / "PTdata.ind");

  testing::CommandResult r = RunHisconv({"dump-index", index, "--id", "a000101123"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string first_bucket_entries;
  for (int n = 1; n <= 100; ++n) {
    char entry[64];
    std::snprintf(entry, sizeof(entry), "%s{\"patient\":%d,\"id\":\"A%06d123\"}", n == 1 ? "" : ",",
                  n, n);
    first_bucket_entries += entry;
  }
  EXPECT_EQ(r.out, "{\"file\":\"" + index +
                       "\",\"id\":\"a000101123\",\"key\":\"A000101123\",\"bucket_number\":123,"
                       "\"patient\":101,\"found\":true,\"buckets\":[\n"
                       "{\"offset\":197308,\"overflow\":6775180,\"used\":100,\"entries\":[" +
                       first_bucket_entries +
                       "]},\n"
                       "{\"offset\":6775180,\"overflow\":0,\"used\":1,\"entries\":["
                       "{\"patient\":101,\"id\":\"A000101123\"}]}]}\n");

  testing::CommandResult missing = RunHisconv({"dump-index", index, "--id", "許功蓋"});
  ASSERT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_NE(missing.out.find("\"key\":\"許功蓋\",\"bucket_number\":1000,\"patient\":0,"
                             "\"found\":false"),
            std::string::npos)
      << missing.out;
}

TEST(DumpIndexCommand, ReportsDamageAndWrongUsage) {
  testing::TempDir dir;
  testing::WriteFile(dir / "PTdata.ind", std::string("\x10\0\0\0", 4) + std::string(100, '\0'));
  const std::string index = (dir / "PTdata.ind").string();
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int exit_code;
    std::string_view err_part;
  };
  const Case cases[] = {
      {"truncated", {"dump-index", index, "--id", "A1"}, 1, "lies outside the file of 104 bytes"},
      {"missing", {"dump-index", (dir / "none.ind").string(), "--id", "A1"}, 1, "none.ind"},
      {"no id", {"dump-index", index}, 2, "missing --id ID"},
      {"no file", {"dump-index"}, 2, "missing FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CommandResult r = RunHisconv(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace hisconv
