// `hisconv dump-staff` and `hisconv dump-index`: the staff file and lookups in the patient index
// as JSON (UTF-8), for support engineers checking a data set.

#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "common/date_time.h"
#include "common/files.h"
#include "common/text.h"
#include "reference/staff_file.h"

namespace hisconv::cli {
namespace {

std::string StaffAccountJson(const reference::StaffRecord& record) {
  JsonObject account;
  for (const reference::StaffColumnInfo& c : reference::StaffColumns()) {
    if (c.is_text) {
      account.Add(c.name, common::Cp950ToUtf8(record.Text(c.column)));
      continue;
    }
    double birthday = record.Birthday();
    account.AddNumber(c.name, birthday);
    // The day count as a calendar date for reading; 0 is "no date", and values far outside the
    // calendar come from damaged records.
    if (birthday != 0 && birthday > -700000 && birthday < 3000000) {
      account.Add("BirthdayText", common::FormatIsoDateTime(birthday));
    } else {
      account.AddNull("BirthdayText");
    }
  }
  return account.str();
}

int RunDumpStaff(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown({}, 1);
  std::filesystem::path path = args.Positional(0, "FILE");
  reference::StaffTable table = reference::ReadStaffFile(path);
  std::string accounts = "[";
  for (std::size_t i = 0; i < table.size(); ++i) {
    accounts += (i == 0 ? "\n" : ",\n") + StaffAccountJson(table.Row(i));
  }
  accounts += "]";
  JsonObject out;
  out.Add("file", common::PathForMessage(path));
  out.Add("count", static_cast<std::int64_t>(table.size()));
  out.AddRaw("accounts", accounts);
  std::cout << out.str() << "\n";
  return 0;
}

const CommandRegistrar kDumpStaff({
    "dump-staff",
    "show the accounts of a staff file (MEMBER.SCR) as JSON",
    "hisconv dump-staff FILE",
    RunDumpStaff,
});

}  // namespace
}  // namespace hisconv::cli
