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
#include "store/patient_index.h"

namespace hisconv::cli {
namespace {

// Builds one JSON object for a staff record by walking StaffColumns() in order. Text columns are
// read by their column index and converted from CP950 to UTF-8. Every non-text column is written
// from record.Birthday() under that column's name, whatever its column index, and is followed by a
// BirthdayText field.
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

// Takes exactly one positional FILE and no options. It prints a single JSON object on one line to
// stdout, with the file, the row count and the accounts array.
int RunDumpStaff(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown({}, 1);
  std::filesystem::path path = args.Positional(0, "FILE");
  reference::StaffTable table = reference::ReadStaffFile(path);
  std::string accounts = "[";
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Each account starts on a new line after its separator. Two rows give "[\n{...},\n{...}]",
    // and an empty table gives "[]".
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

// Registers the handler under "dump-staff" with its summary and usage line.
const CommandRegistrar kDumpStaff({
    "dump-staff",
    "show the accounts of a staff file (MEMBER.SCR) as JSON",
    "hisconv dump-staff FILE",
    RunDumpStaff,
});

// One bucket of the lookup's walk, with its offset, the overflow value, the number of used entries
// and each used entry's patient number and national ID in UTF-8.
std::string BucketJson(const store::IndexBucketVisit& visit) {
  std::string entries = "[";
  for (std::size_t i = 0; i < visit.used.size(); ++i) {
    if (i > 0) entries += ",";
    entries += JsonObject()
                   .Add("patient", std::int64_t{visit.used[i].number()})
                   .Add("id", common::Cp950ToUtf8(visit.used[i].national_id()))
                   .str();
  }
  entries += "]";
  return JsonObject()
      .Add("offset", static_cast<std::int64_t>(visit.offset))
      .Add("overflow", std::int64_t{visit.overflow})
      .Add("used", static_cast<std::int64_t>(visit.used.size()))
      .AddRaw("entries", entries)
      .str();
}

// The lookup works on CP950 text, so --id is converted from UTF-8 before the call, and the key it
// returns is converted back for the JSON. The buckets are listed in the order the lookup read
// them.
int RunDumpIndex(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown({"id"}, 1);
  std::filesystem::path path = args.Positional(0, "FILE");
  std::optional<std::string> id = args.Get("id");
  // --id is required even though Args treats it as an option.
  if (!id) throw UsageError("missing --id ID");
  store::PatientIdLookup lookup = store::LookUpPatientId(path, common::Utf8ToCp950(*id));
  std::string walk = "[";
  for (std::size_t i = 0; i < lookup.walk.size(); ++i) {
    walk += (i == 0 ? "\n" : ",\n") + BucketJson(lookup.walk[i]);
  }
  walk += "]";
  JsonObject out;
  out.Add("file", common::PathForMessage(path));
  out.Add("id", *id);
  out.Add("key", common::Cp950ToUtf8(lookup.key));
  out.Add("bucket_number", lookup.bucket_number);
  out.Add("patient", std::int64_t{lookup.patient});
  // A patient number of 0 is what marks "not found"; the patient field is still printed as 0 in
  // that case.
  out.AddBool("found", lookup.patient != 0);
  out.AddRaw("buckets", walk);
  std::cout << out.str() << "\n";
  return 0;
}

const CommandRegistrar kDumpIndex({
    "dump-index",
    "look a national ID up in a patient index (PTdata.ind) and show the buckets walked, as JSON",
    "hisconv dump-index FILE --id ID",
    RunDumpIndex,
});

}  // namespace
}  // namespace hisconv::cli
