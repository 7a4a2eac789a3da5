// hisconv anonymise FOLDER: the 霧化病人個資 button over a clinic folder given by its path (as
// `hisconv check` takes it). Prints the report as JSON, warns on stderr about each place where
// identifying data stays; exit 0 when done, 1 when refused or failed.

#include <atomic>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/rs_session.h"
#include "cli/terminal_ui_port.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/text.h"
#include "tools/anonymiser.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;

// An empty path is written as JSON null rather than as an empty string.
JsonObject& AddPath(JsonObject& o, std::string_view key, const fs::path& path) {
  return path.empty() ? o.AddNull(key) : o.Add(key, path.string());
}

std::string ReportJson(const tools::AnonymiseReport& r) {
  JsonObject counts;
  counts.Add("patient_files", r.patient_files)
      .Add("patients", r.patients)
      .Add("ids_redrawn", r.ids_redrawn)
      .Add("names_redrawn", r.names_redrawn)
      .Add("notes_removed", r.notes_removed)
      .Add("bytes_cut", r.bytes_cut)
      .Add("chart_files", r.chart_files)
      .Add("visits", r.visits)
      .Add("headers_rewritten", r.headers_rewritten)
      .Add("pharmacists_kept", r.pharmacists_kept)
      .Add("index_patients", r.index_patients);
  // Each entry left with identifying data becomes one JSON object inside the left_identifying
  // array.
  std::string left = JsonArray(r.left_identifying, [](const tools::LeftIdentifying& l) {
    return JsonObject()
        .Add("what", l.what)
        .Add("file", l.file)
        .Add("count", l.count)
        .Add("detail", l.detail)
        .str();
  });
  JsonObject o;
  // The seed is written as a string, so a 64-bit value keeps every digit for JSON readers that
  // hold numbers as doubles; the clinic code is converted from CP950 to UTF-8 first.
  o.Add("folder", r.folder.string())
      .Add("clinic_code", common::Cp950ToUtf8(r.clinic_code))
      .AddBool("done", !r.refused)
      .AddBool("dry_run", r.dry_run)
      .AddBool("finished_earlier_run", r.finished_earlier_run)
      .Add("seed", std::to_string(r.seed))
      .AddBool("seed_from_system", r.seed_from_system);
  AddPath(o, "result_folder", r.result_folder);
  AddPath(o, "result_index", r.result_index);
  AddPath(o, "backup_folder", r.backup_folder);
  o.AddRaw("counts", counts.str()).AddRaw("left_identifying", left);
  return o.str();
}

int Run(const std::vector<std::string>& argv) {
  Args args(argv, {"dry-run"});
  // CheckKnown rejects any option outside these four and allows one positional argument, the
  // folder.
  args.CheckKnown({"seed", "copy-to", "dry-run", "now"}, 1);
  const std::string& folder = args.Positional(0, "FOLDER");
  if (folder.empty()) throw UsageError("FOLDER is empty");
  tools::AnonymiseOptions options;
  if (std::optional<std::string> seed = args.Get("seed")) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(seed->data(), seed->data() + seed->size(), value);
    // from_chars rejects empty text, a sign, or a value above 2^64-1, and the end check rejects
    // trailing text: "12x" stops at x and is refused.
    if (seed->empty() || ec != std::errc() || end != seed->data() + seed->size()) {
      throw UsageError("--seed takes a whole number 0 to 18446744073709551615, not \"" + *seed +
                       "\"");
    }
    options.seed = value;
  }
  if (std::optional<std::string> dest = args.Get("copy-to")) {
    if (dest->empty()) throw UsageError("--copy-to needs a folder");
    // The destination is made absolute and normalised, so "out/../copy" becomes the current
    // folder's copy.
    options.copy_to = fs::absolute(*dest).lexically_normal();
  }
  options.dry_run = args.Has("dry-run");
  if (std::optional<std::string> now = args.Get("now")) {
    std::optional<double> value = common::ParseIsoDateTime(*now);
    if (!value) throw UsageError("--now needs a date-time such as 2026-12-12T10:00:00");
    options.now = *value;
  } else {
    // Without --now, the system clock is read once here, and that single time is the one passed in
    // options.
    options.now = common::SystemClock().Now();
  }

  TerminalUiPort ui = TerminalUiPort::ForProcess();
  std::atomic<bool> stop{false};
  tools::AnonymiseReport report;
  {
    // InterruptAsStop lives only for this block and is given the stop flag that the anonymiser
    // receives.
    InterruptAsStop interrupt(stop);
    try {
      report = tools::AnonymiseClinicFolder(folder, options, stop, ui);
    } catch (const std::exception&) {
      // The status line is cleared before the exception goes on, so the error text does not land
      // on top of it.
      ui.ClearStatus();
      throw;
    }
  }
  // Clearing the status before the warnings keeps each warning on its own line.
  ui.ClearStatus();
  for (const tools::LeftIdentifying& l : report.left_identifying) {
    std::cerr << "warning: identifying data left: " << l.what << " in "
              << (l.file.empty() ? "the folder's name" : l.file) << " (" << l.count
              << "): " << l.detail << "\n";
  }
  std::cout << ReportJson(report) << "\n";
  // A refused run still prints its full report before exiting with 1.
  return report.refused ? 1 : 0;
}

// The registrar ties the command name, one-line summary and help text to Run.
const CommandRegistrar kRegistrar({
    "anonymise",
    "replace the patients' identities of a clinic folder with made-up ones (backup kept)",
    "hisconv anonymise FOLDER [--seed N] [--copy-to DEST] [--dry-run] [--now ISO]\n"
    "  FOLDER is a clinic folder Vornelo/<code> (its PTdata.ind lies beside it). The folder is\n"
    "  anonymised in a staging copy and then swapped in; the original moves to a new backup\n"
    "  folder beside it (<code>_AnonymiseBak_yyyymmdd_hhmmss), which holds the real data.\n"
    "  --seed N        made-up identities from this seed (mixed with the clinic code); without\n"
    "                  it a seed is drawn and printed in the report\n"
    "  --copy-to DEST  write DEST/<code>/ and DEST/PTdata.ind, leaving FOLDER as it is\n"
    "  --dry-run       check and report only; nothing is written\n"
    "  --now ISO       the clock stands at this time (names the backup folder)\n"
    "  Prints the report as JSON; exit 0 when done, 1 when refused or failed.",
    Run,
});

}  // namespace
}  // namespace hisconv::cli
