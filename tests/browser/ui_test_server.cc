// The window's server for the browser tests: `hisconv ui` with a fixed clock and, on request, a
// one-shot sequence whose chart step waits for 停止 the first time it runs, so that a test can
// stop a run in the middle. It also makes the reference log of a conversion through a recording
// front end, for comparing the page's log line by line.
//
//   ui_test_server --home DIR --now ISO [--blocking-charts]   serves; prints the URL
//   ui_test_server --home DIR --now ISO --reference SOURCE     prints the log of a conversion

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/chart_step.h"
#include "app/one_shot.h"
#include "app/page_actions.h"
#include "app/session.h"
#include "app/source_selection.h"
#include "cli/web_server.h"
#include "common/text.h"
#include "support/recording_ui_port.h"

namespace {

using namespace hisconv;

std::atomic<bool> g_quit{false};
std::atomic<int> g_chart_runs{0};

extern "C" void OnSignal(int) { g_quit = true; }

// The chart step that waits for 停止 on its first run and converts on every later one.
bool BlockingCharts(app::ProgramState& state, app::RsPage& page, common::UiPort& ui) {
  if (g_chart_runs.fetch_add(1) > 0) return app::CRSdoKestroChartClick(state, page, ui);
  ui.SetLabel("CRSleftTime", common::Utf8ToCp950("剩餘時間:00:01:00"));
  ui.Log("chart step waits for the stop button");
  while (!state.StopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ui.Log("chart step stopped");
  return true;
}

bool BlockingOneShot(app::ProgramState& state, app::PageSet& pages, common::UiPort& ui) {
  std::vector<app::OneShotStep> steps(app::OneShotSteps().begin(), app::OneShotSteps().end());
  for (app::OneShotStep& s : steps) {
    if (s.name == "charts") s.run = BlockingCharts;
  }
  return app::RunOneShot(state, pages.rs, ui, steps);
}

std::string Option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

bool Flag(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& a : args) {
    if (a == name) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  app::SessionOptions options;
  options.home = Option(args, "--home");
  options.now = Option(args, "--now");
  if (std::string root = Option(args, "--install-root"); !root.empty()) options.install_root = root;
  std::unique_ptr<app::Session> session = app::OpenSession(options);
  std::vector<std::string> messages = app::RunStartUp(*session);

  if (std::string source = Option(args, "--reference"); !source.empty()) {
    testing::RecordingUiPort ui;
    ui.folder_answers.push_back(std::filesystem::absolute(source));
    if (!app::CRSselectPathClick(*session->state, session->page, ui)) return 1;
    app::CRSmakeallClick(*session->state, session->page, ui);
    for (const std::string& line : ui.log) std::cout << common::Cp950ToUtf8(line) << "\n";
    return 0;
  }

  std::vector<app::PageAction> actions(app::PageActions().begin(), app::PageActions().end());
  if (Flag(args, "--blocking-charts")) {
    for (app::PageAction& a : actions) {
      if (a.control == "CRSmakeall") a.run = BlockingOneShot;
    }
  }
  cli::WebServerOptions server_options;
  server_options.actions = actions;
  cli::WebServer server(*session, messages, server_options);
  server.Start();
  std::cout << server.Url() << std::endl;
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  while (!g_quit && !server.WaitForQuit(std::chrono::milliseconds(100))) {
  }
  server.Shutdown();
  return 0;
}
