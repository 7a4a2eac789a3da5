// hisconv demo: the whole tool on the built-in sample clinic. Writes a synthetic 耀聖 source
// folder with the NHI lists of its codes, loads the lists into MX.mdb as `hisconv mx import`
// does, converts the clinic with the one-shot sequence, checks the converted record store and
// prints what each step did.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/program_files.h"
#include "cli/command.h"
#include "cli/json.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/roc_date.h"
#include "sample/nhi_lists_writer.h"
#include "sample/sample_writer.h"
#include "store/store_check.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "hisconv demo [--dir DIR] [--now ISO]\n"
    "  Writes the sample clinic to DIR/source, loads its NHI lists (DIR/source/NHI) into\n"
    "  DIR/home/MX.mdb with hisconv mx import, converts it with the one-shot sequence into\n"
    "  DIR/home/RS/<code>/ (program files copied into DIR/home), checks the converted record\n"
    "  store and prints the summary (also as DIR/report.json).\n"
    "  --dir DIR   working folder (default ./hisconv-demo)\n"
    "  --now ISO   the clock stands at this time (default: now)";

// This is a linear search of the registered commands by name, returning nullptr when none matches;
// demo uses it to run mx and convert through their own run functions.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The clinic folder the conversion wrote: the only Vornelo/<code> below home/RS/<code>/<date>_2.
std::optional<fs::path> ConvertedClinic(const fs::path& home, double now) {
  std::error_code ec;
  // The error_code overload means a missing RS folder yields no entries, and so nullopt. The date
  // folder is named by DateToRoc(now) followed by "_2", and the first code folder holding the
  // matching clinic folder is returned.
  for (const fs::directory_entry& code : fs::directory_iterator(home / "RS", ec)) {
    fs::path folder =
        code.path() / (common::DateToRoc(now) + "_2") / "Vornelo" / code.path().filename();
    if (fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}

int RunDemo(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown({"dir", "now"}, 0);
  // The default is "hisconv-demo" relative to the current directory, made absolute so the paths
  // passed to the other commands do not depend on it.
  fs::path dir = fs::absolute(args.Get("dir").value_or("hisconv-demo")).lexically_normal();
  double now = common::SystemClock().Now();
  if (std::optional<std::string> text = args.Get("now")) {
    std::optional<double> v = common::ParseIsoDateTime(*text);
    if (!v) throw UsageError("--now needs a date-time such as 2026-12-12T10:00:00");
    now = *v;
  }
  // Whatever character FormatIsoDateTime puts at index 10 becomes 'T', and everything after the
  // seconds is cut. This leaves 19 characters in the form the --now option takes, such as
  // 2026-12-12T10:00:00.
  std::string now_text = common::FormatIsoDateTime(now);
  now_text[10] = 'T';
  now_text.resize(19);

  fs::path home = dir / "home";
  fs::path source = dir / "source";
  // Program files are placed into home first, since the sample is written with home as its program
  // folder.
  app::EnsureProgramFiles(home, app::ExecutableFolder());
  sample::SampleOptions options;
  options.now = now;
  options.program_folder = home;
  std::cout << "== sample clinic written to " << source.string() << " ==\n";
  sample::GenerateSample(options, source);

  std::cout << "== loading the sample's NHI lists into MX.mdb ==\n" << std::flush;
  const Command* mx = FindCommand("mx");
  const Command* convert = FindCommand("convert");
  if (mx == nullptr || convert == nullptr) {
    throw Error(ErrorKind::kNotFound, "the mx or convert command is missing");
  }
  const fs::path lists = source / sample::kNhiListFolder;
  // This runs mx import on the three list files. Its exit code is kept and only checked at the
  // end, so the conversion still runs after a failed import.
  int loaded = mx->run({"import", (lists / sample::kNhiDrugList).string(),
                        (lists / sample::kNhiServiceList).string(),
                        (lists / sample::kNhiMaterialList).string(), "--home", home.string(),
                        "--now", now_text});

  std::cout << "== converting with the one-shot sequence ==\n" << std::flush;
  // Convert runs with the same home, source and clock, an empty --split-date, and the per-step
  // report written to DIR/report.json.
  int status =
      convert->run({"--home", home.string(), "--source", source.string(), "--now", now_text,
                    "--split-date", "", "--report", (dir / "report.json").string()});

  // The converted clinic is found through the date of now, matching the dated folder convert
  // wrote; if it is absent, the demo throws.
  std::optional<fs::path> clinic = ConvertedClinic(home, now);
  if (!clinic) throw Error(ErrorKind::kNotFound, "the conversion left no clinic folder");
  store::StoreCheckReport report = store::CheckStore(*clinic);
  JsonObject counts;
  counts.Add("patients", static_cast<std::int64_t>(report.patients))
      .Add("chart_files", static_cast<std::int64_t>(report.chart_files))
      .Add("visits", static_cast<std::int64_t>(report.visits));
  JsonObject problems;
  for (const auto& [kind, count] : report.problem_counts) {
    problems.Add(kind, static_cast<std::int64_t>(count));
  }
  std::cout << "== store check of " << clinic->string() << " ==\n"
            << JsonObject()
                   .AddBool("clean", report.clean())
                   .AddRaw("counts", counts.str())
                   .AddRaw("problem_counts", problems.str())
                   .str()
            << "\n";
  // The exit code is 0 only when the import, the conversion and the store check all succeeded.
  return status == 0 && loaded == 0 && report.clean() ? 0 : 1;
}

const CommandRegistrar kRegistrar({"demo",
                                   "converts the built-in sample clinic and checks the result",
                                   kUsage, RunDemo});

}  // namespace
}  // namespace hisconv::cli
