// hisconv dump index FILE --id ID: one lookup in a patient index (PTdata.ind). The first JSON
// line is the result; one line follows for each bucket the lookup read, in order, with its
// used entries.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/dump_command.h"
#include "cli/json.h"
#include "common/text.h"
#include "store/patient_index.h"

namespace hisconv::cli {
namespace {

std::string BucketJson(std::size_t step, const store::IndexBucketVisit& visit) {
  std::string entries = "[";
  for (std::size_t i = 0; i < visit.used.size(); ++i) {
    if (i > 0) entries += ",";
    JsonObject entry;
    entry.Add("patient", std::int64_t{visit.used[i].number()});
    AddText(entry, "national_id", visit.used[i].national_id());
    entries += entry.str();
  }
  entries += "]";
  return JsonObject()
      .Add("bucket", static_cast<std::int64_t>(step + 1))
      .Add("offset", static_cast<std::int64_t>(visit.offset))
      .Add("overflow", std::int64_t{visit.overflow})
      .Add("used", static_cast<std::int64_t>(visit.used.size()))
      .AddRaw("entries", entries)
      .str();
}

int DumpIndex(const std::vector<std::string>& argv, std::ostream& out) {
  Args args(argv, {});
  args.CheckKnown({"id"}, 1);
  std::filesystem::path path(args.Positional(0, "FILE"));
  std::optional<std::string> id = args.Get("id");
  if (!id) throw UsageError("missing --id ID");
  store::PatientIdLookup lookup = store::LookUpPatientId(path, common::Utf8ToCp950(*id));
  JsonObject result;
  result.Add("id", *id);
  AddText(result, "key", lookup.key);
  result.Add("bucket_number", lookup.bucket_number);
  result.Add("patient", std::int64_t{lookup.patient});
  result.AddBool("found", lookup.patient != 0);
  result.Add("buckets_read", static_cast<std::int64_t>(lookup.walk.size()));
  out << result.str() << "\n";
  for (std::size_t i = 0; i < lookup.walk.size(); ++i) out << BucketJson(i, lookup.walk[i]) << "\n";
  return 0;
}

const DumpRegistrar kIndex({"index", "dump index FILE --id ID", DumpIndex});

}  // namespace
}  // namespace hisconv::cli
