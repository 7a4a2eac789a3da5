// hisconv ui: the window as a local web page. Serves the page on 127.0.0.1, prints its URL,
// opens it in the default browser and runs until the page's 結束 or Ctrl-C.

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/session.h"
#include "cli/command.h"
#include "cli/rs_session.h"
#include "cli/web_server.h"
#include "common/text.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace hisconv::cli {
namespace {

constexpr std::string_view kUsage =
    "hisconv ui [--home DIR] [--now ISO] [--install-root DIR] [--port N] [--no-open]\n"
    "  Serves the window on http://127.0.0.1 (a free port unless --port), prints the URL and\n"
    "  opens it in the default browser. Only this machine can reach it, and only with the URL\n"
    "  printed. Runs until the page's 結束 or Ctrl-C; a running operation is stopped at its next\n"
    "  check and waited for first.\n"
    "  --home DIR          program folder (DataEdit.ini, the program files, RS/); default: the\n"
    "                      executable's folder\n"
    "  --now ISO           the clock stands at this time (2026-12-12T10:00:00)\n"
    "  --install-root DIR  where 套用 installs Kestro/ and Vornelo/ (default: DataEdit.ini\n"
    "                      [Rsystem] 套用目錄, set from the page's 設定 menu)\n"
    "  --port N            listen on this port\n"
    "  --no-open           do not start a browser";

std::atomic<int> g_interrupts{0};

extern "C" void OnUiInterrupt(int) { g_interrupts.fetch_add(1); }

#ifdef _WIN32
// The shell opens the URL in the default browser.
void OpenBrowser(const std::string& url) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    std::cerr << "hisconv ui: no browser could be started; open the URL above yourself\n";
  }
}
#else
void OpenBrowser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::cerr << "hisconv ui: no browser could be started; open the URL above yourself\n";
    return;
  }
  // xdg-open hands the URL to the browser and ends; reap it so no zombie stays.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}
#endif

int RunUi(const std::vector<std::string>& argv) {
  Args args(argv, {"no-open"});
  args.CheckKnown({"home", "now", "install-root", "port", "no-open"}, 0);
  WebServerOptions options;
  if (std::optional<long long> port = args.GetInt("port")) {
    if (*port < 1 || *port > 65535) throw UsageError("--port is 1 to 65535");
    options.port = static_cast<int>(*port);
  }
  std::unique_ptr<app::Session> session = app::OpenSession(SessionOptionsOf(args));
  // No page is open yet: start-up's messages are shown when one opens.
  std::vector<std::string> messages = app::RunStartUp(*session);
  for (const std::string& m : messages) std::cerr << common::Cp950ToUtf8(m) << "\n";

  WebServer server(*session, messages, options);
  server.Start();
  std::cout << "hisconv ui: " << server.Url() << "\n" << std::flush;

  auto previous = std::signal(SIGINT, OnUiInterrupt);
  std::signal(SIGTERM, OnUiInterrupt);
  if (!args.Has("no-open")) OpenBrowser(server.Url());

  int seen = 0;
  auto warned_at = std::chrono::steady_clock::time_point();
  while (!server.WaitForQuit(std::chrono::milliseconds(200))) {
    int now_seen = g_interrupts.load();
    if (now_seen == seen) continue;
    seen = now_seen;
    auto now = std::chrono::steady_clock::now();
    if (!server.Busy()) break;
    // A run is going: cutting it short would leave half-written files. Ask first.
    if (now - warned_at > std::chrono::seconds(10)) {
      std::cerr
          << "\nhisconv ui: 作業執行中。10 秒內再按一次 Ctrl-C 會停止作業,等它安全結束後離開。\n";
      warned_at = now;
      continue;
    }
    std::cerr << "hisconv ui: 停止中,等待目前步驟結束…\n";
    break;
  }
  server.Shutdown();
  std::signal(SIGINT, previous);
  std::cout << "hisconv ui: 已結束\n";
  return 0;
}

const CommandRegistrar kUi({"ui", "the window as a local web page in the browser", kUsage, RunUi});

}  // namespace
}  // namespace hisconv::cli
