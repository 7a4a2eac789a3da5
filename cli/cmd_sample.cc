// hisconv sample: writes a synthetic 耀聖 source folder (or the marker tables of another HIS)
// for tests, demonstrations and benchmarks. The same options give the same bytes.

#include <filesystem>
#include <iostream>
#include <string>

#include "app/program_files.h"
#include "cli/command.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/text.h"
#include "sample/sample_writer.h"

namespace hisconv::cli {
namespace {

// Returns 0 when the option is absent. Otherwise only exactly five digits are accepted, so "11301"
// gives 11301, while "1131" or "113-1" is a usage error. Five digits always fit stoi.
int ParseMonth(const Args& args, const std::string& name) {
  std::optional<std::string> text = args.Get(name);
  if (!text) return 0;
  if (text->size() != 5 || text->find_first_not_of("0123456789") != std::string::npos) {
    throw UsageError("--" + name + " takes an ROC year and month as yyymm, not \"" + *text + "\"");
  }
  return std::stoi(*text);
}

int Run(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown(
      {"out", "patients", "visits", "from", "to", "seed", "clinic-code", "system", "now", "home"},
      0);
  sample::SampleOptions o;
  std::optional<std::string> out = args.Get("out");
  if (!out || out->empty()) throw UsageError("--out DIR is required");
  // Reads an integer option, or the given default when it is absent, and bounds it inclusively;
  // for example, --visits 50000001 is refused.
  auto in_range = [&](const std::string& name, long long lo, long long hi, long long def) {
    long long v = args.GetInt(name).value_or(def);
    if (v < lo || v > hi) {
      throw UsageError("--" + name + " must lie between " + std::to_string(lo) + " and " +
                       std::to_string(hi));
    }
    return v;
  };
  // The defaults for patients and visits come from SampleOptions itself, so the struct's values
  // stay in force when the options are absent.
  o.patients = static_cast<int>(in_range("patients", 1, 999998, o.patients));
  o.visits = static_cast<int>(in_range("visits", 0, 50000000, o.visits));
  // The seed defaults to 1. Its upper bound is the largest long long, the type GetInt returns, so
  // the cast to uint64_t never wraps.
  o.seed = static_cast<std::uint64_t>(in_range("seed", 0, 9223372036854775807LL, 1));
  o.from_month = ParseMonth(args, "from");
  o.to_month = ParseMonth(args, "to");
  o.clinic_code = args.Get("clinic-code").value_or("");
  // An absent --system means 耀聖; any name other than the three listed is refused.
  std::string system = args.Get("system").value_or("耀聖");
  if (system == "耀聖") {
    o.system = sample::SampleSystem::kYaoSheng;
  } else if (system == "展望") {
    o.system = sample::SampleSystem::kZhanWang;
  } else if (system == "常誠") {
    o.system = sample::SampleSystem::kChangCheng;
  } else {
    throw UsageError("--system is one of 耀聖, 展望, 常誠");
  }
  // With --now the time is parsed and a bad value is a usage error; without it the current system
  // time is read, so it differs from run to run.
  if (std::optional<std::string> now = args.Get("now")) {
    std::optional<double> v = common::ParseIsoDateTime(*now);
    if (!v) throw UsageError("--now takes yyyy-mm-ddThh:mm:ss, not \"" + *now + "\"");
    o.now = *v;
  } else {
    o.now = common::SystemClock().Now();
  }
  // Codes come from the program files of the program folder (--home, or the executable's).
  std::filesystem::path installed = app::ExecutableFolder();
  o.program_folder = installed;
  // With --home, EnsureProgramFiles is given that folder and the executable's folder; without it,
  // the executable's folder is used as it is.
  if (std::optional<std::string> home = args.Get("home")) {
    o.program_folder = *home;
    app::EnsureProgramFiles(o.program_folder, installed);
  }
  sample::SampleSummary summary = sample::GenerateSample(o, *out);
  std::cout << "sample written to " << *out << " (summary in sample.json)\n";
  // Prints each count from the generator's summary, one per line.
  for (const auto& [key, value] : summary.counts) std::cout << "  " << key << ": " << value << "\n";
  return 0;
}

const CommandRegistrar kRegistrar({
    "sample",
    "write a synthetic source folder (tests, demos, benchmarks)",
    "hisconv sample --out DIR [--patients N] [--visits N] [--from yyymm] [--to yyymm] "
    "[--seed N] [--clinic-code CODE] [--system 耀聖|展望|常誠] [--now yyyy-mm-ddThh:mm:ss] "
    "[--home DIR]",
    Run,
});

}  // namespace
}  // namespace hisconv::cli
