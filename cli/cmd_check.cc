// hisconv check FOLDER: consistency of a clinic folder's record store (chart block grammar,
// patient and day chains, DayLink.Dat counts, patient checksums). Prints one JSON object;
// exit 0 when clean, 1 when anything is wrong.

#include <filesystem>
#include <iostream>

#include "cli/command.h"
#include "cli/json.h"
#include "common/error.h"
#include "store/store_check.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;

int RunCheck(const std::vector<std::string>& argv) {
  Args args(argv, {});
  // No options and at most one positional argument; Positional below then requires that the folder
  // was given.
  args.CheckKnown({}, 1);
  const std::string& folder_text = args.Positional(0, "FOLDER");
  fs::path folder(folder_text);
  std::error_code ec;
  // The error_code overload keeps an unreadable or missing path from throwing a filesystem error;
  // either case is reported as a not-found folder.
  if (!fs::is_directory(folder, ec)) {
    throw Error(ErrorKind::kNotFound, "Folder \"" + folder_text + "\" does not exist");
  }
  store::StoreCheckReport report = store::CheckStore(folder);

  // Each count is cast to int64 so that Add writes it as a JSON number.
  JsonObject counts;
  counts.Add("patient_files", static_cast<std::int64_t>(report.patient_files))
      .Add("patients", static_cast<std::int64_t>(report.patients))
      .Add("chart_files", static_cast<std::int64_t>(report.chart_files))
      .Add("visits", static_cast<std::int64_t>(report.visits))
      .Add("patient_chains", static_cast<std::int64_t>(report.patient_chains))
      .Add("day_chains", static_cast<std::int64_t>(report.day_chains));
  JsonObject problem_counts;
  for (const auto& [kind, count] : report.problem_counts) {
    problem_counts.Add(kind, static_cast<std::int64_t>(count));
  }
  // The problems array is assembled by hand. A separator is added only once the text holds more
  // than the opening bracket, so there is no leading comma. Two problems give "[{...},\n  {...}]",
  // and no problems give "[]".
  std::string problems = "[";
  for (const store::StoreProblem& p : report.problems) {
    if (problems.size() > 1) problems += ",\n  ";
    problems += JsonObject()
                    .Add("kind", p.kind)
                    .Add("file", p.file)
                    .Add("position", p.position)
                    .Add("detail", p.detail)
                    .str();
  }
  problems += "]";
  JsonObject out;
  // AddRaw embeds the already serialized objects and the array unquoted, so the output is one JSON
  // object with nested values.
  out.AddBool("clean", report.clean())
      .AddRaw("counts", counts.str())
      .AddRaw("problem_counts", problem_counts.str())
      .AddRaw("problems", problems);
  std::cout << out.str() << "\n";
  // The exit code follows the same clean() value that the "clean" field reports.
  return report.clean() ? 0 : 1;
}

const CommandRegistrar kRegistrar(
    {"check", "check a clinic folder's chart files, visit chains, date index and patients",
     "hisconv check FOLDER   (FOLDER: a clinic folder Vornelo/<code>; exit 1 when damaged)",
     RunCheck});

}  // namespace
}  // namespace hisconv::cli
