// The window's server in-process: its refusals, the event stream, questions, one operation at a
// time and the stop button, checked over HTTP on the loopback interface.

#include "cli/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using namespace std::chrono_literals;

// Test buttons: each logs what it does, so the stream shows it.
std::atomic<int> g_runs{0};

// Logs 3000 lines, each with a gauge step, enough for the stream test to check their order and to
// resume in the middle.
bool LogMany(app::ProgramState&, app::PageSet&, common::UiPort& ui) {
  for (int i = 1; i <= 3000; ++i) {
    ui.Log("line " + std::to_string(i));
    ui.SetProgress("CRSGauge", i, 3000);
  }
  return true;
}

// ShowMessage holds the run until the page answers; the log line after it shows the pharmacist
// field the run request carried.
bool AskThenLog(app::ProgramState&, app::PageSet& pages, common::UiPort& ui) {
  ui.ShowMessage("訊息"_b5);
  ui.Log("after the message " + pages.rs.CRSPharmacistName);
  return true;
}

// Counts its runs and polls the stop flag every 5 ms, so it ends only through /api/stop or
// /api/quit.
bool WaitForStop(app::ProgramState& state, app::PageSet&, common::UiPort& ui) {
  ++g_runs;
  ui.Log("waiting");
  while (!state.StopRequested) std::this_thread::sleep_for(5ms);
  ui.Log("stopped cleanly");
  return true;
}

// Reports the stop flag as the run finds it, for the check that a stop pressed while idle does not
// reach a later run.
bool NotStopped(app::ProgramState& state, app::PageSet&, common::UiPort& ui) {
  ++g_runs;
  ui.Log(state.StopRequested ? "stop flag set" : "stop flag clear");
  return true;
}

// Throws, so the run ends with outcome failed and this error text.
bool Fails(app::ProgramState&, app::PageSet&, common::UiPort&) {
  throw Error(ErrorKind::kIo, "Cannot read \"x.dbf\"");
}

// Logs the Confirm answer, which the unanswered-question test expects to be "no".
bool ConfirmOnly(app::ProgramState&, app::PageSet&, common::UiPort& ui) {
  ui.Log(ui.Confirm("要繼續嗎?"_b5) ? "yes" : "no");
  return true;
}

// Each entry names the control the page posts, its page, its list and its handler; "Later" has no
// handler, so its button answers with a not-yet-provided message and starts nothing.
const app::PageAction kActions[] = {
    {"LogMany", "rs", "CRSList", LogMany},
    {"AskThenLog", "rs", "CRSList", AskThenLog},
    {"WaitForStop", "rs", "CRSList", WaitForStop},
    {"NotStopped", "rs", "CRSList", NotStopped},
    {"Fails", "rs", "CRSList", Fails},
    {"ConfirmOnly", "rs", "CRSList", ConfirmOnly},
    {"Later", "merge", "CcombineList", nullptr},
};

class WebServerTest : public ::testing::Test {
 protected:
  // A ten-minute question timeout keeps questions open for as long as a test may take; the
  // cancellation test builds its own server with 300 ms.
  void SetUp() override { StartServer(10min); }

  void StartServer(std::chrono::milliseconds question_timeout) {
    session_.clock = std::make_unique<common::FixedClock>(46000);
    session_.state = std::make_unique<app::ProgramState>(*session_.clock);
    // The program folder is the temporary folder, so DataEdit.ini is read and written there.
    session_.state->ProgramFolder = common::FolderTextFromPath(dir_.path());
    WebServerOptions options;
    options.actions = kActions;
    options.question_timeout = question_timeout;
    options.poll_wait = 200ms;
    server_ = std::make_unique<WebServer>(session_, std::vector<std::string>{}, options);
    // Start returns the port it bound; the client and the expected Origin both use it.
    port_ = server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  // Every accepted request carries the token cookie and the server's own origin; the refusal test
  // leaves out one of them at a time.
  httplib::Headers Page() const {
    return {{"Cookie", "hisconv_token=" + server_->token()}, {"Origin", origin_}};
  }

  httplib::Result Post(const std::string& path, httplib::Params params = {}) {
    return client_->Post(path.c_str(), Page(), params);
  }
  // A failed request is a test failure but still returns an empty body, so the caller can go on.
  std::string Get(const std::string& path) {
    httplib::Result r = client_->Get(path.c_str(), Page());
    EXPECT_TRUE(r);
    return r ? r->body : std::string();
  }

  // Every event of the stream after `after`, polling until `until` occurs in one of them.
  std::string EventsUntil(std::int64_t after, const std::string& until) {
    std::string all;
    for (int i = 0; i < 200 && all.find(until) == std::string::npos; ++i) {
      std::string body = Get("/api/events?after=" + std::to_string(after) + "&lv=-1");
      std::smatch m;
      if (std::regex_search(body, m, std::regex("\"last\":(\\d+)"))) after = std::stoll(m[1]);
      all += body;
    }
    return all;
  }

  testing::TempDir dir_;
  app::Session session_;
  std::unique_ptr<WebServer> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  std::string origin_;
};

TEST_F(WebServerTest, RefusesRequestsWithoutTokenLoopbackHostOrOwnOrigin) {
  // The first URL: the token becomes a cookie and leaves the address bar.
  httplib::Result first = client_->Get(("/?token=" + server_->token()).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_NE(first->get_header_value("Set-Cookie").find("hisconv_token=" + server_->token()),
            std::string::npos);
  EXPECT_NE(first->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);

  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    httplib::Headers headers;
  };
  std::string cookie = "hisconv_token=" + server_->token();
  // Each case lacks one thing: the cookie, the right token, a loopback Host with the server's
  // port, or, for a POST, the server's own Origin; every case must get 403 and no
  // Access-Control-Allow-Origin header.
  const Case cases[] = {
      {"no cookie", "GET", "/api/state", {}},
      {"wrong token in the URL", "GET", "/?token=0123456789abcdef0123456789abcdef", {}},
      {"wrong cookie", "GET", "/api/state", {{"Cookie", "hisconv_token=x"}}},
      {"rebinding host",
       "GET",
       "/api/state",
       {{"Cookie", cookie}, {"Host", "clinic.example:" + std::to_string(port_)}}},
      {"other port in host", "GET", "/api/state", {{"Cookie", cookie}, {"Host", "127.0.0.1:1"}}},
      {"post without origin", "POST", "/api/stop", {{"Cookie", cookie}}},
      {"post from another origin",
       "POST",
       "/api/stop",
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}}},
      {"post without cookie", "POST", "/api/stop", {{"Origin", origin_}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Result r = c.method == "GET" ? client_->Get(c.path.c_str(), c.headers)
                                          : client_->Post(c.path.c_str(), c.headers, "", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(r->get_header_value("Access-Control-Allow-Origin").empty());
  }
  // The refused stops did not set the flag, so only the accepted one below does.
  EXPECT_FALSE(session_.state->StopRequested);  // no refused stop got through

  httplib::Result ok = Post("/api/stop");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(session_.state->StopRequested);
  EXPECT_NE(Get("/").find("澄岳系統資料轉檔"), std::string::npos);
  // Nothing but the embedded page is served: no path reaches the disk.
  httplib::Result file = client_->Get("/../../etc/passwd", Page());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 404);
}

TEST_F(WebServerTest, TheStreamKeepsEveryLineInOrderAndResumes) {
  ASSERT_EQ(Post("/api/run", {{"control", "LogMany"}})->status, 200);
  std::string all = EventsUntil(0, "\"type\":\"end\"");
  std::vector<int> lines;
  std::regex line_re("\"text\":\"line (\\d+)\"");
  for (std::sregex_iterator it(all.begin(), all.end(), line_re), end; it != end; ++it) {
    lines.push_back(std::stoi((*it)[1]));
  }
  // All 3000 lines arrive in order with none dropped between polls, and the gauge event for the
  // last line carries 3000 of 3000.
  ASSERT_EQ(lines.size(), 3000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(lines[i], i + 1);
  EXPECT_NE(all.find("\"CRSGauge\":[3000,3000]"), std::string::npos);

  // A page that comes back after event 1001 gets what it missed, from there on.
  std::string resumed = Get("/api/events?after=1001&lv=-1");
  EXPECT_EQ(resumed.find("\"line 1000\""), std::string::npos);
  EXPECT_NE(
      resumed.find("{\"seq\":1002,\"type\":\"log\",\"list\":\"CRSList\",\"text\":\"line 1001\"}"),
      std::string::npos);
}

TEST_F(WebServerTest, AQuestionHoldsTheWorkerUntilThePageAnswers) {
  ASSERT_EQ(Post("/api/run", {{"control", "AskThenLog"}, {"CRSPharmacistName", "林藥師"}})->status,
            200);
  std::string events = EventsUntil(0, "\"type\":\"question\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(events, m,
                                std::regex("\"seq\":(\\d+),\"type\":\"question\",\"kind\":"
                                           "\"message\",\"text\":\"訊息\"")));
  // The question's id is its own sequence number, taken from the event.
  std::string id = m[1];
  // The short wait shows the worker is still held: nothing is logged after the message, and the
  // server stays busy.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Get("/api/events?after=0&lv=-1").find("after the message"), std::string::npos);
  EXPECT_TRUE(server_->Busy());
  // An id with no open question is 409; the right id is 200 and releases the worker.
  EXPECT_EQ(Post("/api/answer", {{"id", "999"}, {"ok", "1"}})->status, 409);
  EXPECT_EQ(Post("/api/answer", {{"id", id}, {"ok", "1"}})->status, 200);
  std::string rest = EventsUntil(0, "\"type\":\"end\"");
  EXPECT_NE(rest.find("\"type\":\"answered\",\"id\":" + id), std::string::npos);
  EXPECT_NE(rest.find("after the message 林藥師"), std::string::npos);  // the field went in
  // Once answered, the same id is 409 again, so a question cannot be answered twice.
  EXPECT_EQ(Post("/api/answer", {{"id", id}, {"ok", "1"}})->status, 409);
}

TEST_F(WebServerTest, OneOperationAtATimeAndTheStopFlagIsClearedPerRun) {
  ASSERT_EQ(Post("/api/run", {{"control", "WaitForStop"}})->status, 200);
  EventsUntil(0, "waiting");
  // A second click while the first runs never nests a run on the same files.
  EXPECT_EQ(Post("/api/run", {{"control", "NotStopped"}})->status, 409);
  // Saving geometry is refused with 409 too while a run is going.
  EXPECT_EQ(
      Post("/api/geometry",
           {{"left", "1"}, {"top", "1"}, {"width", "900"}, {"height", "500"}, {"columns", "3"}})
          ->status,
      409);
  ASSERT_EQ(Post("/api/stop")->status, 200);
  std::string events = EventsUntil(0, "\"type\":\"end\"");
  EXPECT_NE(events.find("stopped cleanly"), std::string::npos);
  EXPECT_NE(events.find("\"outcome\":\"stopped\""), std::string::npos);
  // exchange(0) reads the counter and resets it; a count of 1 shows the refused NotStopped never
  // started.
  EXPECT_EQ(g_runs.exchange(0), 1);

  // 停止 pressed while idle stops nothing later.
  ASSERT_EQ(Post("/api/stop")->status, 200);
  // The flag set while idle is cleared when this run starts, so the run sees it clear.
  ASSERT_EQ(Post("/api/run", {{"control", "NotStopped"}})->status, 200);
  events = EventsUntil(0, "stop flag");
  EXPECT_NE(events.find("stop flag clear"), std::string::npos);
  EXPECT_EQ(g_runs.exchange(0), 1);
}

TEST_F(WebServerTest, QuitStopsTheRunAndWaitsForItsEnd) {
  ASSERT_EQ(Post("/api/run", {{"control", "WaitForStop"}})->status, 200);
  EventsUntil(0, "waiting");
  // Before /api/quit, WaitForQuit times out and returns false.
  EXPECT_FALSE(server_->WaitForQuit(50ms));
  ASSERT_EQ(Post("/api/quit")->status, 200);
  // Quit sets the stop flag, and WaitForQuit returns only after the run has ended, as the busy
  // state and the events confirm.
  ASSERT_TRUE(server_->WaitForQuit(10s));
  // By the time the program may end, the step has ended on its own terms.
  EXPECT_FALSE(server_->Busy());
  std::string events = Get("/api/events?after=0&lv=-1");
  EXPECT_NE(events.find("stopped cleanly"), std::string::npos);
  EXPECT_NE(events.find("\"outcome\":\"stopped\""), std::string::npos);
  // Resets the counter by hand, because this test never reads it with exchange.
  g_runs = 0;
}

TEST_F(WebServerTest, RefusedFieldsErrorsAndMissingButtons) {
  // Text that Big5 cannot spell is refused before the run, naming the field.
  httplib::Result r = Post("/api/run", {{"control", "NotStopped"}, {"CRSPharmacistName", "王😀"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("藥師姓名"), std::string::npos);
  EXPECT_NE(r->body.find("😀"), std::string::npos);
  EXPECT_EQ(g_runs.load(), 0);

  // "Later" answers with its message and leaves the server idle; an unknown control is 404.
  r = Post("/api/run", {{"control", "Later"}});
  EXPECT_NE(r->body.find("此功能尚未提供"), std::string::npos);
  EXPECT_FALSE(server_->Busy());
  EXPECT_EQ(Post("/api/run", {{"control", "Nonsense"}})->status, 404);

  // An error of the operation is shown and the buttons come back.
  ASSERT_EQ(Post("/api/run", {{"control", "Fails"}})->status, 200);
  std::string events = EventsUntil(0, "\"type\":\"end\"");
  EXPECT_NE(events.find("\"outcome\":\"failed\",\"error\":\"Cannot read \\\"x.dbf\\\"\""),
            std::string::npos);
  // After the failure the next run is accepted, so a thrown error does not leave the server busy.
  EXPECT_EQ(Post("/api/run", {{"control", "NotStopped"}})->status, 200);
}

TEST_F(WebServerTest, ItemWindowGeometryIsClampedAndSaved) {
  // A key in another section is written first, to check that saving geometry leaves it alone.
  common::WriteIniString(dir_ / "DataEdit.ini", "Rsystem", "一轉目錄"_b5, "C:\\SRC\\");
  // Each value is out of range for a 1280 by 800 viewport: a negative left, a top past the bottom,
  // zero or negative sizes, and zero columns.
  httplib::Result r = Post("/api/geometry", {{"left", "-400"},
                                             {"top", "5000"},
                                             {"width", "0"},
                                             {"height", "-3"},
                                             {"columns", "0"},
                                             {"vw", "1280"},
                                             {"vh", "800"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Left and columns rise to 0 and 1, and width and height to 805 and 436; top comes down to 364,
  // so 364 + 436 ends exactly at the 800-pixel bottom.
  EXPECT_EQ(r->body, "{\"left\":0,\"top\":364,\"width\":805,\"height\":436,\"columns\":1}");
  fs::path ini = dir_ / "DataEdit.ini";
  EXPECT_EQ(common::ReadIniString(ini, "預覽視窗"_b5, "處置視窗寬長值"_b5, ""), "805");
  EXPECT_EQ(common::ReadIniString(ini, "預覽視窗"_b5, "處置視窗高度值"_b5, ""), "364");
  EXPECT_EQ(common::ReadIniString(ini, "Rsystem", "一轉目錄"_b5, ""), "C:\\SRC\\");
  // The state served afterwards carries the clamped geometry.
  EXPECT_NE(Get("/api/state").find("\"geometry\":{\"left\":0,\"top\":364"), std::string::npos);
}

TEST_F(WebServerTest, ChoosersListFolderAndFileNamesOnly) {
  testing::WriteFile(dir_ / "sub" / "a.XLS", "x");
  testing::WriteFile(dir_ / "b.txt", "x");
  // The filter is a label, a bar, then a pattern; *.xls matches a.XLS despite the letter case, and
  // only the bare name comes back.
  std::string listing = Get(
      "/api/list?kind=file&filter=" + httplib::detail::encode_query_param("ICD10的EXCEL檔|*.xls") +
      "&dir=" + httplib::detail::encode_query_param((dir_ / "sub").string()));
  EXPECT_NE(listing.find("\"files\":[\"a.XLS\"]"), std::string::npos) << listing;
  // A folder listing of the temporary folder names the subfolder and no files, though b.txt lies
  // there.
  listing =
      Get("/api/list?kind=folder&dir=" + httplib::detail::encode_query_param(dir_.path().string()));
  EXPECT_NE(listing.find("\"folders\":[\"sub\"],\"files\":[]"), std::string::npos) << listing;
}

TEST(WebServerQuestions, AQuestionNobodyCanSeeIsCancelledAndTheRunStops) {
  // Builds its own server with a 300 ms question timeout; no page polls, so nobody sees the
  // question.
  testing::TempDir dir;
  app::Session session;
  session.clock = std::make_unique<common::FixedClock>(46000);
  session.state = std::make_unique<app::ProgramState>(*session.clock);
  session.state->ProgramFolder = common::FolderTextFromPath(dir.path());
  WebServerOptions options;
  options.actions = kActions;
  options.question_timeout = 300ms;
  WebServer server(session, {}, options);
  int port = server.Start();
  httplib::Client client("127.0.0.1", port);
  httplib::Headers page = {{"Cookie", "hisconv_token=" + server.token()},
                           {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  ASSERT_EQ(client.Post("/api/run", page, httplib::Params{{"control", "ConfirmOnly"}})->status,
            200);
  // No page polls: the question is answered as "no" and the stop flag is set.
  for (int i = 0; i < 100 && server.Busy(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(server.Busy());
  std::string events = client.Get("/api/events?after=0&lv=-1", page)->body;
  // The question is marked cancelled, Confirm returns no, and the stop flag ends the run as
  // stopped.
  EXPECT_NE(events.find("\"cancelled\":true"), std::string::npos);
  EXPECT_NE(events.find("\"text\":\"no\""), std::string::npos);
  EXPECT_NE(events.find("\"outcome\":\"stopped\""), std::string::npos);
}

TEST(WebServerText, Big5Check) {
  // Returns the first character that Big5 cannot encode, or an empty string when Big5 can encode
  // them all; the simplified 简 has no Big5 code.
  EXPECT_EQ(FirstCharacterWithoutBig5("藥師 ABC 許功蓋"), "");
  EXPECT_EQ(FirstCharacterWithoutBig5("王😀x"), "😀");
  EXPECT_EQ(FirstCharacterWithoutBig5("简体"), "简");
}

}  // namespace
}  // namespace hisconv::cli
