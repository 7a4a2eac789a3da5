/*
 * Runs the `dump staff` and `dump index` commands on files the library writes, and checks their
 * JSON-line output and their failures. The staff test saves two accounts with SaveStaffFile and
 * expects one line per account, with the birthday as text and as a day count. The index test saves
 * 101 patients, builds PTdata.ind with BuildPatientIndex, and expects a lookup line followed by
 * one line for each bucket walked. ExpectFailures runs the failing cases and requires the given
 * exit status, empty stdout and the expected text in stderr.
 */
#include <gtest/gtest.h>

#include <cstdio>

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

// The exit status and a fragment that must appear in stderr.
struct UsageCase {
  std::string_view name;
  std::vector<std::string> args;
  int exit_code;
  std::string_view err_part;
};

void ExpectFailures(const std::vector<UsageCase>& cases) {
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CommandResult r = RunHisconv(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

TEST(DumpStaffCommand, ShowsEveryAccountInUtf8) {
  testing::TempDir dir;
  reference::StaffTable table = reference::CreateStaffTable();
  reference::StaffRecord& doctor = table.Append();
  doctor.SetText(reference::StaffColumn::kId, "A123456789");
  doctor.SetText(reference::StaffColumn::kName, "許功蓋"_b5);
  doctor.SetText(reference::StaffColumn::kIdLevel, "DPMAAA");
  doctor.SetText(reference::StaffColumn::kTitle, "醫師\"甲\""_b5);
  // 0.4375 of a day is 10 h 30 min, the time in the printed Birthday.
  doctor.SetBirthday(46367.4375);
  reference::StaffRecord& pharmacist = table.Append();
  pharmacist.SetText(reference::StaffColumn::kId, "B234567890");
  pharmacist.SetText(reference::StaffColumn::kSex, "F");
  // The expected output shows the readable part as NAME and every stored byte in NAME_hex.
  pharmacist.SetText(reference::StaffColumn::kName, "\xA4\xFD\xA4");  // cut inside 小
  reference::SaveStaffFile(table, dir.path());

  testing::CommandResult r =
      RunHisconv({"dump", "staff", common::PathForMessage(dir / "MEMBER.SCR")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"row":1,"ID":"A123456789","NAME":"許功蓋","ID_PASSWORD":"",)"
                   R"("Birthday":"2026-12-11 10:30:00.000","Birthday_days":46367.4375,)"
                   R"("ID_level":"DPMAAA","department":"","SEX":"","TITLE":"醫師\"甲\"",)"
                   R"("department2":"","department3":"","OPDNO":""})"
                   "\n"
                   R"({"row":2,"ID":"B234567890","NAME":"王","NAME_hex":"a4fda4","ID_PASSWORD":"",)"
                   R"("Birthday":null,"Birthday_days":0,"ID_level":"","department":"","SEX":"F",)"
                   R"("TITLE":"","department2":"","department3":"","OPDNO":""})"
                   "\n");
}

TEST(DumpStaffCommand, ReportsDamageAndWrongUsage) {
  testing::TempDir dir;
  // The error must give byte 4, where the * follows four A's, counting from 0.
  testing::WriteFile(dir / "MEMBER.SCR", "AAAA*AAA\r\n");
  ExpectFailures({
      {"damaged", {"dump", "staff", (dir / "MEMBER.SCR").string()}, 1, "damaged at byte 4"},
      {"missing", {"dump", "staff", (dir / "NONE.SCR").string()}, 1, "NONE.SCR"},
      {"a folder", {"dump", "staff", dir.path().string()}, 1, "it is a folder"},
      {"no file", {"dump", "staff"}, 2, "missing FILE"},
      {"unknown option", {"dump", "staff", "x", "--id", "1"}, 2, "unknown option --id"},
  });
}

// Expected: bucket 1 holds 100 entries and its overflow offset 6775180 is bucket 2's offset, where
// patient 101 sits alone, so the lookup reads 2 buckets.
TEST(DumpIndexCommand, ShowsTheLookupAndTheBucketsWalked) {
  testing::TempDir dir;
  store::PatientFileSet files(dir.path());
  for (std::int32_t number = 1; number <= 101; ++number) {
    store::PatientRecord r;
    r.set_number(number);
    char id[11];
    // IDs are A, a six-digit number and 123; patient 101 gets A000101123.
    std::snprintf(id, sizeof(id), "A%06d123", number);
    r.set_national_id(id);
    files.Save(r, "");
  }
  files.Flush();
  testing::RecordingUiPort ui;
  store::BuildPatientIndex(dir.path(), dir / "PTdata.ind", ui);
  const std::string index = common::PathForMessage(dir / "PTdata.ind");

  // The id is given in lower case; the printed key is upper case and still finds patient 101.
  testing::CommandResult r = RunHisconv({"dump", "index", index, "--id", "a000101123"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string first_bucket_entries;
  for (int n = 1; n <= 100; ++n) {
    char entry[64];
    std::snprintf(entry, sizeof(entry), "%s{\"patient\":%d,\"national_id\":\"A%06d123\"}",
                  n == 1 ? "" : ",", n, n);
    first_bucket_entries += entry;
  }
  EXPECT_EQ(r.out, R"({"id":"a000101123","key":"A000101123","bucket_number":123,"patient":101,)"
                   R"("found":true,"buckets_read":2})"
                   "\n"
                   R"({"bucket":1,"offset":197308,"overflow":6775180,"used":100,"entries":[)" +
                       first_bucket_entries +
                       "]}\n"
                       R"({"bucket":2,"offset":6775180,"overflow":0,"used":1,"entries":[)"
                       R"({"patient":101,"national_id":"A000101123"}]})"
                       "\n");

  // A name that no patient has keeps its text as the key, reads one bucket and reports patient 0;
  // only the first output line is compared.
  testing::CommandResult missing = RunHisconv({"dump", "index", index, "--id", "許功蓋"});
  ASSERT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_EQ(missing.out.substr(0, missing.out.find('\n')),
            R"({"id":"許功蓋","key":"許功蓋","bucket_number":1000,"patient":0,"found":false,)"
            R"("buckets_read":1})");
}

TEST(DumpIndexCommand, ReportsDamageAndWrongUsage) {
  testing::TempDir dir;
  // A 4-byte header plus 100 zero bytes makes the 104-byte file named in the error.
  testing::WriteFile(dir / "PTdata.ind", std::string("\x10\0\0\0", 4) + std::string(100, '\0'));
  const std::string index = (dir / "PTdata.ind").string();
  ExpectFailures({
      {"truncated",
       {"dump", "index", index, "--id", "A1"},
       1,
       "lies outside the file of 104 bytes"},
      {"missing", {"dump", "index", (dir / "none.ind").string(), "--id", "A1"}, 1, "none.ind"},
      {"no id", {"dump", "index", index}, 2, "missing --id ID"},
      {"no file", {"dump", "index"}, 2, "missing FILE"},
  });
}

}  // namespace
}  // namespace hisconv
