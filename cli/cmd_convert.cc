// hisconv convert: the conversion page on the command line. Selects the source folder as the
// 選取原系統目錄 button does, then runs the named steps in the order given.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/one_shot.h"
#include "app/program_state.h"
#include "app/rs_page.h"
#include "cli/command.h"
#include "cli/convert_steps.h"
#include "cli/json.h"
#include "cli/rs_session.h"
#include "cli/run_report.h"
#include "cli/terminal_ui_port.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::cli {

namespace {

namespace fs = std::filesystem;

// A function-local static is constructed on first use, so ConvertStepRegistrar objects in other
// files can append during static initialization, whatever order those files are initialized in.
std::vector<ConvertStep>& StepTable() {
  static std::vector<ConvertStep> steps;
  return steps;
}

}  // namespace

// Each registrar appends, so ConvertSteps lists steps in registration order; a name registered
// twice appears twice.
ConvertStepRegistrar::ConvertStepRegistrar(const ConvertStep& step) { StepTable().push_back(step); }

const std::vector<ConvertStep>& ConvertSteps() { return StepTable(); }

namespace {

const std::string kUsage =
    std::string(
        "hisconv convert --source DIR [--home DIR] [--now ISO] [--split-date TEXT]\n"
        "                [--mode after|before] [--pharmacist NAME] [--pharmacist-id ID]\n"
        "                [--file-size MB] [--steps LIST] [--report FILE]\n"
        "  Selects the 耀聖 source folder DIR as the 選取原系統目錄 button does (clinic name and\n"
        "  code from S\\TITLE.DBF, the dated output folder under HOME/RS/<code>/, data.ini), then\n"
        "  runs the whole conversion as the 一次性轉換 button does, or the steps of LIST\n"
        "  (comma-separated, in the order given). The log goes to stdout, messages to stderr; a\n"
        "  summary per step follows the log, and the last line of stdout is a JSON summary of the\n"
        "  page's fields. Exit 0 when done, 1 when a step refused, the run was stopped or "
        "failed.\n") +
    std::string(kRsOptionsUsage) +
    "\n"
    "  --steps LIST         select (the selection alone) and the registered steps; an unknown\n"
    "                       name shows the list; without it: the one-shot sequence\n"
    "  --report FILE        also write the per-step summary as JSON to FILE";

// The steps of --steps, checked before anything runs. "select" runs no step of its own.
std::vector<const ConvertStep*> ChosenSteps(const std::string& list) {
  std::vector<const ConvertStep*> chosen;
  std::size_t start = 0;
  // The loop runs while start is at most the size, so the name after the last comma is still
  // taken. "a,b" yields "a", then "b", then start is 4 and the loop ends. An empty list or a
  // trailing comma yields an empty name, which matches no step and is refused. Duplicates are kept
  // and run twice.
  while (start <= list.size()) {
    std::size_t comma = std::min(list.find(',', start), list.size());
    std::string name(common::Trim(std::string_view(list).substr(start, comma - start)));
    start = comma + 1;
    // The selection always runs in RunConvert, so "select" adds no step; "--steps select" selects
    // only.
    if (name == "select") continue;
    const ConvertStep* step = nullptr;
    for (const ConvertStep& s : ConvertSteps()) {
      // The loop does not stop at a match, so with duplicate names the last registered step is
      // used.
      if (s.name == name) step = &s;
    }
    if (step == nullptr) {
      // The error message lists "select" followed by every registered step name.
      std::string known = "select";
      for (const ConvertStep& s : ConvertSteps()) known += ", " + std::string(s.name);
      throw UsageError("unknown step \"" + name + "\" (steps: " + known + ")");
    }
    chosen.push_back(step);
  }
  return chosen;
}

// Prints the per-step summary and writes it to --report.
void Report(const CountingUiPort& counter, const Args& args, const app::RsPage& page,
            double seconds) {
  // The same counter yields the text for stdout and the JSON for --report; the file is written
  // with WriteFileAtomically.
  std::string folder = PathText(page.TargetRoot());
  std::cout << counter.Text(seconds, folder);
  if (std::optional<std::string> file = args.Get("report")) {
    common::WriteFileAtomically(fs::path(*file), counter.Json(seconds, folder) + "\n");
  }
}

int RunConvert(const std::vector<std::string>& argv) {
  Args args(argv, {});
  std::set<std::string> known = kRsOptions;
  known.insert({"steps", "report"});
  args.CheckKnown(known, 0);
  std::optional<std::string> list = args.Get("steps");
  std::vector<const ConvertStep*> steps;
  // --steps is parsed and checked before the session is opened, so an unknown step name fails
  // before any source is selected.
  if (list) steps = ChosenSteps(*list);
  // Has is true for "--report" given without a file, but the value is empty, so that case is
  // refused here.
  if (args.Has("report") && args.Get("report")->empty()) throw UsageError("--report needs a file");

  std::unique_ptr<RsSession> session = OpenRsSession(args);
  app::ProgramState& state = *session->state;
  app::RsPage& page = session->page;
  InterruptAsStop interrupt(state.StopRequested);
  auto started = std::chrono::steady_clock::now();
  // The counter wraps the session's UI port and is passed to the selection and to every step, so
  // each of them is recorded; this is why "select" shows up among counter.steps().
  CountingUiPort counter(session->ui);
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  if (!SelectRsSource(*session, args, counter)) return 1;

  std::vector<std::string> steps_run;
  int status = 0;
  try {
    if (!list) {
      // The 一次性轉換 button: its steps refuse or stop without ending the sequence.
      app::RunOneShot(state, page, counter, app::OneShotSteps(), &counter);
      for (const StepReport& s : counter.steps()) {
        // The selection and the closing "finish" entry are not conversion steps. Any other step
        // that did not run makes the exit status 1, and a stop request also gives 1.
        if (s.name == "select" || s.name == "finish") continue;
        if (s.ran) steps_run.push_back(s.name);
        if (!s.ran) status = 1;
      }
      if (state.StopRequested.load()) {
        std::cerr << "hisconv convert: stopped\n";
        status = 1;
      }
    }
    // With --steps, the chosen steps run in the given order. The first refusal or the first stop
    // request ends the run with status 1. Without --steps this vector is empty and the loop does
    // nothing.
    for (const ConvertStep* step : steps) {
      counter.StepStarting(step->name);
      bool ran = step->run(state, page, counter);
      counter.StepEnded(step->name, ran);
      session->ui.ClearStatus();
      if (!ran) {
        std::cerr << "hisconv convert: step \"" << step->name << "\" refused to start\n";
        status = 1;
        break;
      }
      steps_run.emplace_back(step->name);
      if (state.StopRequested.load()) {
        std::cerr << "hisconv convert: stopped after step \"" << step->name << "\"\n";
        status = 1;
        break;
      }
    }
  } catch (const std::exception& e) {
    session->ui.ClearStatus();  // the error line must not land inside the status line
    // The failure is recorded, and a partial report is written when at least one step was
    // recorded. The exception is then rethrown so the caller handles the error.
    counter.StepFailed(e.what());
    if (!counter.steps().empty()) Report(counter, args, page, seconds());
    throw;
  }
  session->ui.ClearStatus();
  // A report is written for the one-shot run or for at least one chosen step. "--steps select"
  // alone writes none.
  if (!list || !steps.empty()) Report(counter, args, page, seconds());
  // The page summary is always the last line of stdout, as the usage text promises.
  std::cout << PageSummary(page, steps_run) << "\n";
  return status;
}

const CommandRegistrar kRegistrar({"convert",
                                   "selects a 耀聖 source folder and runs the conversion", kUsage,
                                   RunConvert});

}  // namespace
}  // namespace hisconv::cli
