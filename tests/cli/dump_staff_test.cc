/*
 * Runs `dump-staff` on a two-account MEMBER.SCR written with SaveStaffFile and expects one JSON
 * object naming the file and the count, with an accounts array of one account per line. The
 * birthday appears both as its day number and as text, the text being null for a zero birthday.
 * Damaged or missing files exit 1 and wrong usage exits 2, each with empty stdout.
 */
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "reference/staff_file.h"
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
  // The fraction .4375 of a day gives the 10:30:00 in BirthdayText.
  doctor.SetBirthday(46367.4375);
  reference::StaffRecord& pharmacist = table.Append();
  pharmacist.SetText(reference::StaffColumn::kId, "B234567890");
  pharmacist.SetText(reference::StaffColumn::kSex, "F");
  // The second account has no name or birthday set, so NAME prints empty and Birthday 0 with null
  // text.
  reference::SaveStaffFile(table, dir.path());
  // This same PathForMessage text is passed to the command and expected verbatim in the file
  // field.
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
  // The * sits at byte 4 counting from 0, the offset the error must name.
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

}  // namespace
}  // namespace hisconv
