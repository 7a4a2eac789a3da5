// hisconv dump staff FILE: the accounts of a staff file (MEMBER.SCR), one JSON line each, with
// the columns under their table names.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/dump_command.h"
#include "cli/json.h"
#include "reference/staff_file.h"

namespace hisconv::cli {
namespace {

std::string AccountJson(std::size_t row, const reference::StaffRecord& record) {
  JsonObject o;
  o.Add("row", static_cast<std::int64_t>(row + 1));
  for (const reference::StaffColumnInfo& c : reference::StaffColumns()) {
    if (c.is_text) {
      AddText(o, c.name, record.Text(c.column));
    } else {
      AddDateTime(o, c.name, record.Birthday());
    }
  }
  return o.str();
}

int DumpStaff(const std::vector<std::string>& argv, std::ostream& out) {
  Args args(argv, {});
  args.CheckKnown({}, 1);
  reference::StaffTable table =
      reference::ReadStaffFile(std::filesystem::path(args.Positional(0, "FILE")));
  for (std::size_t i = 0; i < table.size(); ++i) out << AccountJson(i, table.Row(i)) << "\n";
  return 0;
}

const DumpRegistrar kStaff({"staff", "dump staff FILE", DumpStaff});

}  // namespace
}  // namespace hisconv::cli
