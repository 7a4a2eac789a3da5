#ifndef HISCONV_CLI_WEB_SERVER_H_
#define HISCONV_CLI_WEB_SERVER_H_

// The window as a local web page: an HTTP server on the loopback interface that serves the page
// (ui/, embedded), the page's state and event stream, and runs the buttons' operations one at a
// time on a worker thread.
//
// Security: the first URL carries a random 128-bit token that becomes a cookie; every request
// without it is refused. The Host header must name the loopback address and the server's port
// (no DNS rebinding); a request that changes anything (POST) must come from the page's own
// Origin; no CORS headers are sent. Refusals are 403 and change nothing. Nothing from disk is
// served but the folder and file names of the choosers' listing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/page_actions.h"
#include "app/session.h"
#include "cli/web_events.h"
#include "cli/web_ui_port.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace hisconv::cli {

struct WebServerOptions {
  int port = 0;  // 0: a free port
  // A question without any page in contact for this long is cancelled and the run stopped.
  std::chrono::milliseconds question_timeout = std::chrono::minutes(10);
  // The buttons; tests give their own table.
  std::span<const app::PageAction> actions = app::PageActions();
  // The longest a poll of the event stream waits for something new.
  std::chrono::milliseconds poll_wait = std::chrono::seconds(20);
};

class WebServer {
 public:
  // `startup_messages` (cp950) are shown when a page opens.
  WebServer(app::Session& session, std::vector<std::string> startup_messages,
            WebServerOptions options = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own; returns the port. Throws Error(kIo)
  // when the port cannot be bound.
  int Start();
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The first URL: http://127.0.0.1:PORT/?token=...
  std::string Url() const;

  // True while an operation runs.
  bool Busy() const;
  // Sets the stop flag of the running operation and waits until it has ended cleanly.
  void StopRunAndWait();
  // Waits until the page's 結束 was confirmed (or Quit was called) or `timeout` passed; true when
  // asked to quit.
  bool WaitForQuit(std::chrono::milliseconds timeout);
  // Ends serving: the running operation is stopped and waited for first.
  void Shutdown();

 private:
  bool Allowed(const httplib::Request& req, httplib::Response& res);
  void Routes();
  std::string StateJson();
  std::string PagesJson();
  // Starts `action` with the fields of `req`; the reply says why not when it does not start.
  void Run(const app::PageAction& action, const httplib::Request& req, httplib::Response& res);
  void Work(app::PageAction action, app::PageSet pages);

  app::Session& session_;
  WebServerOptions options_;
  std::string token_;
  std::string instance_;  // names this server's run to the page; not a secret
  int port_ = 0;
  std::unique_ptr<httplib::Server> http_;
  std::thread serving_;

  EventStream events_;
  QuestionBox questions_;

  mutable std::mutex mutex_;  // guards everything below
  app::PageSet pages_;        // the fields as of the last run's end
  std::string install_root_;  // cp950, as of the last run's end
  bool busy_ = false;
  std::string running_control_;
  std::string outcome_ = "idle";  // idle, running, done, refused, stopped, failed
  std::chrono::steady_clock::time_point run_start_;
  std::thread worker_;
  std::condition_variable idle_;
  bool quit_ = false;
  std::condition_variable quit_asked_;
};

// Big5 has no spelling for some characters; the first one of `utf8` without one, or "" when the
// whole text converts.
std::string FirstCharacterWithoutBig5(std::string_view utf8);

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_WEB_SERVER_H_
