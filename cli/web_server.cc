#include "cli/web_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <type_traits>
#include <variant>

#include "app/item_window.h"
#include "cli/json.h"
#include "cli/web_assets.h"
#include "common/error.h"
#include "common/tables.h"
#include "common/text.h"

namespace hisconv::cli {

namespace fs = std::filesystem;

namespace {

constexpr char kCookie[] = "hisconv_token";
constexpr std::string_view kNotProvided = "此功能尚未提供";

// Four 32-bit values, eight hex digits each, give a 32-character token; the instance id uses the
// first eight characters of another one.
std::string RandomToken() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    token += part;
  }
  return token;
}

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte pair is compared; `diff` becomes non-zero when any byte differs.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string CookieValue(const httplib::Request& req, std::string_view name) {
  std::string header = req.get_header_value("Cookie");
  std::string_view rest = header;
  // Example: "a=1; hisconv_token=abc" yields "abc". A missing cookie yields an empty text, which
  // never equals the 32-character token.
  while (!rest.empty()) {
    std::size_t end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

void Reply(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  // Answers are never reused from the browser's cache, since every poll must see the current
  // state.
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, "application/json; charset=utf-8");
}

void ReplyError(httplib::Response& res, int status, std::string_view utf8) {
  JsonObject o;
  o.Add("error", utf8);
  Reply(res, status, o.str());
}

std::string Param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::optional<long long> IntParam(const httplib::Request& req, const char* name) {
  std::string text = Param(req, name);
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "", "12x" and values beyond long long all give nullopt.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string JsonArray(const std::vector<std::string>& utf8_items) {
  std::string s = "[";
  for (std::size_t i = 0; i < utf8_items.size(); ++i) {
    if (i) s += ",";
    s += JsonQuote(utf8_items[i]);
  }
  return s + "]";
}

// The text of a field as cp950, refusing (with a message naming the field) a character that
// Big5 cannot spell: it would silently become "?".
std::optional<std::string> Big5Field(std::string_view utf8, std::string_view caption,
                                     std::string& error) {
  std::string bad = FirstCharacterWithoutBig5(utf8);
  if (!bad.empty()) {
    error = "「" + std::string(caption) + "」含有Big5沒有的字「" + bad + "」,請改用其他字";
    return std::nullopt;
  }
  return common::Utf8ToCp950(utf8);
}

// A folder text as the page shows it: the machine's path ("/home/a/RS/" for "\home\a\RS\");
// a text of another machine, such as the default "C:\Halvaria\Normadex\RS\", as it stands.
std::string FolderForPage(const std::string& text) {
#ifdef _WIN32
  return common::Cp950ToUtf8(text);
#else
  // Only a text starting with a backslash is turned into this machine's path; any other is shown
  // as it stands.
  if (text.empty() || text[0] != '\\') return common::Cp950ToUtf8(text);
  return common::PathFromText(text).string();
#endif
}

// A folder typed or chosen in the page as a folder text; refused, naming the field, when its
// name has no Big5 spelling.
std::optional<std::string> FolderFromPage(const std::string& utf8, std::string_view caption,
                                          std::string& error) {
  std::optional<std::string> text = Big5Field(utf8, caption, error);
  // The Big5 check comes first, so a refused name is never converted; only a page path starting
  // with "/" becomes a folder text, and an empty one stays empty.
  if (!text || text->empty() || utf8[0] != '/') return text;
  return common::FolderTextFromPath(fs::path(utf8));
}

// A page struct's fields as a JSON object, texts in UTF-8.
template <typename Page>
std::string FieldsJson(const Page& page, std::span<const app::FieldBinding<Page>> bindings) {
  JsonObject o;
  for (const app::FieldBinding<Page>& b : bindings) {
    // `b.member` holds a pointer to one of four kinds of member; `if constexpr` picks the encoding
    // for each at compile time.
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(page.*member)>;
          const T& value = page.*member;
          if constexpr (std::is_same_v<T, std::string>) {
            // Folder fields are shown as this machine's path, other texts simply converted to
            // UTF-8.
            o.Add(b.control, b.folder ? FolderForPage(value) : common::Cp950ToUtf8(value));
          } else if constexpr (std::is_same_v<T, int>) {
            o.Add(b.control, value);
          } else if constexpr (std::is_same_v<T, bool>) {
            o.AddBool(b.control, value);
          } else {
            // The remaining kind is a list of cp950 texts, sent as a JSON array of UTF-8 strings.
            std::vector<std::string> items;
            for (const std::string& item : value) items.push_back(common::Cp950ToUtf8(item));
            o.AddRaw(b.control, JsonArray(items));
          }
        },
        b.member);
  }
  return o.str();
}

// Copies the editable fields that `req` carries into `page`; false with `error` (UTF-8) when one
// cannot be taken, and then nothing is copied.
template <typename Page>
bool ApplyFields(const httplib::Request& req, std::span<const app::FieldBinding<Page>> bindings,
                 Page& page, std::string& error) {
  // Work is done on a copy, so a field refused halfway leaves `page` as it was.
  Page copy = page;
  for (const app::FieldBinding<Page>& b : bindings) {
    std::string key(b.control);
    // A field that is not editable, or that the request does not carry, keeps its current value.
    if (!b.editable || !req.has_param(key.c_str())) continue;
    std::string text = req.get_param_value(key.c_str());
    bool ok = std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(copy.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            std::optional<std::string> v = b.folder ? FolderFromPage(text, b.caption, error)
                                                    : Big5Field(text, b.caption, error);
            if (v) copy.*member = *v;
            return v.has_value();
          } else if constexpr (std::is_same_v<T, int>) {
            std::optional<long long> v = IntParam(req, key.c_str());
            // The bounds keep the value within a 32-bit int before the cast.
            if (!v || *v < INT32_MIN || *v > INT32_MAX) {
              error = "「" + std::string(b.caption) + "」要填數字";
              return false;
            }
            copy.*member = static_cast<int>(*v);
            return true;
          } else if constexpr (std::is_same_v<T, bool>) {
            // Only "1" and "true" set the flag; any other text, even "yes", clears it.
            copy.*member = text == "1" || text == "true";
            return true;
          } else {
            std::vector<std::string> items;
            std::size_t start = 0;
            // Lines are split on '\n' and empty ones dropped: "A\n\nB\n" gives ["A", "B"]. Any
            // line without a Big5 spelling refuses the whole field.
            while (start < text.size()) {
              std::size_t end = text.find('\n', start);
              if (end == std::string::npos) end = text.size();
              std::optional<std::string> v =
                  Big5Field(text.substr(start, end - start), b.caption, error);
              if (!v) return false;
              if (!v->empty()) items.push_back(*v);
              start = end + 1;
            }
            // An empty text gives an empty list.
            copy.*member = items;
            return true;
          }
        },
        b.member);
    if (!ok) return false;
  }
  page = std::move(copy);
  return true;
}

std::string GeometryJson(const app::ItemWindowGeometry& g) {
  JsonObject o;
  o.Add("left", g.left)
      .Add("top", g.top)
      .Add("width", g.width)
      .Add("height", g.height)
      .Add("columns", g.columns);
  return o.str();
}

// "*.xls" and "ICD10的EXCEL檔|*.xls;*.xlsx": does `name` match one of the patterns (letter case
// ignored)? An empty filter matches everything.
bool MatchesFilter(std::string_view name, std::string_view filter) {
  // Only the part after the last '|' holds patterns. Example: "ICD10的EXCEL檔|*.xls;*.xlsx" with
  // "Report.XLSX" compares "report.xlsx" with tail ".xls" (no) and then ".xlsx" (yes).
  std::size_t bar = filter.rfind('|');
  if (bar != std::string_view::npos) filter.remove_prefix(bar + 1);
  if (filter.empty()) return true;
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  std::string n = lower(name);
  std::size_t start = 0;
  // When the last pattern ends the filter, `start` moves past its size and the loop ends.
  while (start <= filter.size()) {
    std::size_t end = filter.find(';', start);
    if (end == std::string_view::npos) end = filter.size();
    std::string pattern = lower(filter.substr(start, end - start));
    if (pattern == "*" || pattern == "*.*") return true;
    if (pattern.size() > 1 && pattern[0] == '*') {
      std::string tail = pattern.substr(1);
      if (n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    } else if (pattern == n) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The choosers' one view of the disk: the names in one folder.
std::string ListingJson(const fs::path& asked, std::string_view filter, bool files) {
  std::error_code ec;
  // An empty path lists "/"; otherwise the path is made absolute and normalised.
  fs::path dir = asked.empty() ? fs::path("/") : fs::absolute(asked, ec).lexically_normal();
  // A path ending in a separator, such as "/home/a/", has an empty file name; its parent path
  // drops it, giving "/home/a".
  if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
  std::vector<std::string> folders;
  std::vector<std::string> names;
  bool readable = fs::is_directory(dir, ec);
  if (readable) {
    // An error while reading stops the listing and keeps the names read so far; entries that
    // cannot be opened are skipped.
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Names starting with '.' are left out.
      if (name.empty() || name[0] == '.') continue;
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        folders.push_back(name);
      } else if (files && MatchesFilter(name, filter)) {
        names.push_back(name);
      }
    }
  }
  std::sort(folders.begin(), folders.end());
  std::sort(names.begin(), names.end());
  std::vector<std::string> roots;
#ifdef _WIN32
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = std::string(1, d) + ":\\";
    if (fs::exists(root, ec)) roots.push_back(root);
  }
#else
  roots.push_back("/");
  if (const char* home = std::getenv("HOME")) roots.push_back(home);
#endif
  JsonObject o;
  o.Add("dir", dir.string())
      .Add("parent", dir.has_parent_path() && dir.parent_path() != dir ? dir.parent_path().string()
                                                                       : std::string())
      .AddBool("readable", readable)
      .AddRaw("roots", JsonArray(roots))
      .AddRaw("folders", JsonArray(folders))
      .AddRaw("files", JsonArray(names));
  return o.str();
}

}  // namespace

std::string FirstCharacterWithoutBig5(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // The sequence length comes from the lead byte; a length running past the end of the text is
    // cut to what is left.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, utf8.size() - i);
    std::string_view ch = utf8.substr(i, n);
    // A character is refused when the round trip through cp950 does not give it back; ASCII bytes
    // are never tested.
    if (lead >= 0x80 && common::Cp950ToUtf8(common::Utf8ToCp950(ch)) != ch) return std::string(ch);
    i += n;
  }
  return {};
}

WebServer::WebServer(app::Session& session, std::vector<std::string> startup_messages,
                     WebServerOptions options)
    : session_(session),
      options_(options),
      token_(RandomToken()),
      instance_(RandomToken().substr(0, 8)),
      http_(std::make_unique<httplib::Server>()),
      questions_(events_, options.question_timeout) {
  pages_.rs = session.page;
  install_root_ = session.state->InstallRoot;
  // Startup messages become "notice" events before any page connects, so the first poll already
  // carries them.
  for (const std::string& m : startup_messages) {
    JsonObject o;
    o.Add("text", common::Cp950ToUtf8(m));
    events_.Append("notice", o.members());
  }
  Routes();
}

WebServer::~WebServer() { Shutdown(); }

int WebServer::Start() {
  // Port 0 lets the system choose a free port; in every case only the loopback address is bound.
  int port = options_.port == 0
                 ? http_->bind_to_any_port("127.0.0.1")
                 : (http_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port <= 0) {
    throw Error(ErrorKind::kIo, "Cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                                    " (is another program using it?)");
  }
  port_ = port;
  // Listening runs on its own thread, so Start returns once the socket is bound.
  serving_ = std::thread([this] { http_->listen_after_bind(); });
  return port_;
}

std::string WebServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool WebServer::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void WebServer::StopRunAndWait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The stop flag is only a request; the loop below waits for the worker to clear `busy_`.
  if (busy_) {
    session_.state->StopRequested = true;
    // A question open now could hold the run for ever: it is cancelled.
    lock.unlock();
    // `mutex_` is released while questions are cancelled, since Work needs the lock to finish its
    // run.
    questions_.CancelOpen();
    lock.lock();
    while (busy_) {
      idle_.wait_for(lock, std::chrono::milliseconds(200));
      if (busy_) {
        lock.unlock();
        // A new question can open after the last cancel, so each 200 ms wake-up cancels again
        // while the run goes on.
        questions_.CancelOpen();
        lock.lock();
      }
    }
  }
  if (worker_.joinable()) {
    // The thread is moved out under the lock, so only one caller joins it, and the join happens
    // outside the lock.
    std::thread finished = std::move(worker_);
    lock.unlock();
    finished.join();
  }
}

bool WebServer::WaitForQuit(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True only when /api/quit set `quit_` within `timeout`.
  return quit_asked_.wait_for(lock, timeout, [&] { return quit_; });
}

void WebServer::Shutdown() {
  // The run ends first, so its "end" event is stored before the polls are woken and the server
  // stops.
  StopRunAndWait();
  events_.WakeAll();
  if (serving_.joinable()) {
    http_->stop();
    serving_.join();
  }
}

bool WebServer::Allowed(const httplib::Request& req, httplib::Response& res) {
  std::string port = std::to_string(port_);
  std::string host = req.get_header_value("Host");
  // Only these two Host values for this port are served; any other name is refused.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    ReplyError(res, 403, "Host refused");
    return false;
  }
  if (req.method != "GET") {
    std::string origin = req.get_header_value("Origin");
    // Requests that change state must also come from the page's own origin.
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
      ReplyError(res, 403, "Origin refused");
      return false;
    }
  }
  // The first URL: the token becomes a cookie and leaves the address bar.
  if (req.method == "GET" && req.path == "/" && req.has_param("token") &&
      SameSecret(req.get_param_value("token"), token_)) {
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    // The 303 redirect with the cookie is the whole answer; returning false makes the pre-routing
    // handler report the request handled.
    res.set_redirect("/", 303);
    return false;
  }
  if (!SameSecret(CookieValue(req, kCookie), token_)) {
    res.status = 403;
    res.set_content("請用 hisconv ui 印出的網址開啟此頁。", "text/plain; charset=utf-8");
    return false;
  }
  return true;
}

void WebServer::Routes() {
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    // Every request, the page's assets included, is checked before any route runs.
    return Allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
  });
  for (const WebAsset& asset : WebAssets()) {
    // Each asset is served only at its exact path, from the bytes built into the binary.
    http_->Get(std::string(asset.path), [asset](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
      res.set_content(std::string(asset.body), std::string(asset.content_type));
    });
  }
  http_->Get("/favicon.ico",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  http_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, StateJson());
  });
  http_->Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    long long after = IntParam(req, "after").value_or(0);
    // Versions start at 0 and only grow, so the default -1 never matches and a first poll returns
    // at once with the labels.
    long long lv = IntParam(req, "lv").value_or(-1);
    EventStream::Batch batch = events_.Since(after, lv, options_.poll_wait);
    std::string events = "[";
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
      if (i) events += ",";
      events += batch.events[i].second;
    }
    events += "]";
    JsonObject labels;
    for (const auto& [control, text] : batch.labels) labels.Add(control, text);
    JsonObject progress;
    for (const auto& [control, value] : batch.progress) {
      progress.AddRaw(control,
                      "[" + std::to_string(value.first) + "," + std::to_string(value.second) + "]");
    }
    JsonObject o;
    o.Add("last", batch.last)
        .Add("lv", batch.labels_version)
        .AddRaw("events", events)
        .AddRaw("labels", labels.str())
        .AddRaw("progress", progress.str());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      o.AddBool("busy", busy_).Add("outcome", outcome_);
      o.Add("running_ms", busy_ ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - run_start_)
                                      .count()
                                : std::int64_t{0});
    }
    Reply(res, 200, o.str());
  });
  http_->Post("/api/run", [this](const httplib::Request& req, httplib::Response& res) {
    const app::PageAction* action = app::FindPageAction(options_.actions, Param(req, "control"));
    if (action == nullptr) return ReplyError(res, 404, "沒有這個按鈕");
    Run(*action, req, res);
  });
  http_->Post("/api/stop", [this](const httplib::Request&, httplib::Response& res) {
    // Only the flag is set; Run clears it when the next run starts.
    session_.state->StopRequested = true;
    Reply(res, 200, "{\"ok\":true}");
  });
  http_->Post("/api/answer", [this](const httplib::Request& req, httplib::Response& res) {
    QuestionBox::Reply reply;
    reply.ok = Param(req, "ok") == "1";
    reply.value = Param(req, "value");
    // A missing id is read as 0; an id already answered or unknown gets 409.
    if (!questions_.Answer(IntParam(req, "id").value_or(0), reply)) {
      return ReplyError(res, 409, "這個問題已經回答過了");
    }
    Reply(res, 200, "{\"ok\":true}");
  });
  http_->Post("/api/geometry", [this](const httplib::Request& req, httplib::Response& res) {
    app::ItemWindowGeometry g;
    std::optional<long long> v[5] = {IntParam(req, "left"), IntParam(req, "top"),
                                     IntParam(req, "width"), IntParam(req, "height"),
                                     IntParam(req, "columns")};
    for (const auto& x : v) {
      // Each of the five values must be present and within ±100000, before the cast to int.
      if (!x || *x < -100000 || *x > 100000) return ReplyError(res, 400, "位置要填數字");
    }
    g = {static_cast<int>(*v[0]), static_cast<int>(*v[1]), static_cast<int>(*v[2]),
         static_cast<int>(*v[3]), static_cast<int>(*v[4])};
    // The page's view size (0 when absent) bounds the window before it is saved.
    g = app::ClampItemWindowGeometry(g, static_cast<int>(IntParam(req, "vw").value_or(0)),
                                     static_cast<int>(IntParam(req, "vh").value_or(0)));
    std::lock_guard<std::mutex> lock(mutex_);
    // DataEdit.ini is written by operations too: never at the same time.
    if (busy_) return ReplyError(res, 409, "作業執行中");
    try {
      app::SaveItemWindowGeometry(*session_.state, g);
    } catch (const std::exception& e) {
      return ReplyError(res, 500, e.what());
    }
    Reply(res, 200, GeometryJson(g));
  });
  http_->Get("/api/list", [](const httplib::Request& req, httplib::Response& res) {
    // Only reads the disk, so it needs no server state and runs even during a run.
    Reply(res, 200,
          ListingJson(fs::path(Param(req, "dir")), Param(req, "filter"),
                      Param(req, "kind") == "file"));
  });
  http_->Post("/api/quit", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, "{\"ok\":true}");
    // The reply goes out when the handler returns, while this thread waits for any run to stop
    // before `quit_` is set.
    std::thread([this] {
      StopRunAndWait();
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      quit_asked_.notify_all();
    }).detach();
  });
}

std::string WebServer::PagesJson() {
  // Reads `pages_`; both callers hold `mutex_` when they call it.
  JsonObject o;
  o.AddRaw("rs", FieldsJson<app::RsPage>(pages_.rs, app::RsPageFields()))
      .AddRaw("item", FieldsJson<app::ItemWindowPage>(pages_.item, app::ItemWindowFields()));
  return o.str();
}

std::string WebServer::StateJson() {
  JsonObject provided;
  // An action without a run function is reported false, so the page can show it as not provided.
  for (const app::PageAction& a : options_.actions) provided.AddBool(a.control, a.run != nullptr);
  std::string departments = "[";
  // The department list depends on no server state, so it is built before taking the lock.
  for (const common::Department& d : common::DepartmentTable()) {
    JsonObject one;
    one.Add("code", d.code).Add("name", common::Cp950ToUtf8(d.name));
    departments += (departments.size() > 1 ? "," : "") + one.str();
  }
  departments += "]";
  std::lock_guard<std::mutex> lock(mutex_);
  JsonObject o;
  o.AddBool("busy", busy_)
      .Add("control", running_control_)
      .Add("outcome", outcome_)
      .Add("running_ms", busy_ ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - run_start_)
                                     .count()
                               : std::int64_t{0})
      .AddRaw("pages", PagesJson())
      .AddRaw("geometry", GeometryJson(session_.state->ItemWindow))
      .Add("install_root", common::Cp950ToUtf8(install_root_))
      .Add("question", questions_.Open())
      .AddRaw("actions", provided.str())
      .AddRaw("departments", departments)
      .Add("instance", instance_);
  return o.str();
}

void WebServer::Run(const app::PageAction& action, const httplib::Request& req,
                    httplib::Response& res) {
  if (action.run == nullptr) {
    JsonObject o;
    // An action with nothing to run answers 200 with a notice rather than an error.
    o.AddBool("unavailable", true).Add("message", kNotProvided);
    return Reply(res, 200, o.str());
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // One operation at a time: a second click never nests a run on the same files.
  if (busy_) return ReplyError(res, 409, "作業執行中,請等它結束或按停止");
  app::PageSet pages = pages_;
  std::string error;
  // The fields are applied to a copy of `pages_`, so a refused field changes nothing and starts no
  // run.
  if (!ApplyFields<app::RsPage>(req, app::RsPageFields(), pages.rs, error) ||
      !ApplyFields<app::ItemWindowPage>(req, app::ItemWindowFields(), pages.item, error)) {
    return ReplyError(res, 400, error);
  }
  // `busy_` is false here, so the previous Work has returned or is about to, and the join returns
  // promptly.
  if (worker_.joinable()) worker_.join();  // the previous run has ended: busy_ is false
  busy_ = true;
  running_control_ = std::string(action.control);
  outcome_ = "running";
  run_start_ = std::chrono::steady_clock::now();
  pages_ = pages;  // the fields as sent, until the run gives them back
  // Each run starts with the stop flag cleared, before any page can see it running: a 停止
  // pressed while idle stops nothing later, and one pressed from now on is kept.
  session_.state->StopRequested = false;
  // The worker owns its copy of the pages; `pages_` gets them back only when the run ends.
  worker_ = std::thread(&WebServer::Work, this, action, std::move(pages));
  lock.unlock();
  Reply(res, 200, "{\"ok\":true}");
}

void WebServer::Work(app::PageAction action, app::PageSet pages) {
  app::ProgramState& state = *session_.state;
  {
    JsonObject o;
    // The "run" event precedes every line the action logs.
    o.Add("control", action.control).Add("page", action.page);
    events_.Append("run", o.members());
  }
  // The UI port sees the same stop flag that /api/stop and StopRunAndWait set.
  WebUiPort ui(events_, questions_, std::string(action.log_list),
               common::PathFromText(state.ProgramFolder), state.StopRequested);
  bool ok = false;
  std::string error;
  try {
    ok = action.run(state, pages, ui);
  } catch (const Error& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  bool stopped = state.StopRequested.load();
  // The time-left estimate is cleared so it does not stay on the page after the run.
  events_.SetLabel("CRSleftTime", "");
  // An error outranks a stop, and a stop outranks the action's own result: an action that returns
  // false after 停止 reports "stopped", not "refused".
  std::string outcome = !error.empty() ? "failed" : stopped ? "stopped" : ok ? "done" : "refused";
  std::lock_guard<std::mutex> lock(mutex_);
  pages_ = std::move(pages);
  install_root_ = state.InstallRoot;
  JsonObject o;
  o.Add("control", action.control)
      .Add("outcome", outcome)
      .Add("error", error)
      .AddRaw("pages", PagesJson())
      .AddRaw("geometry", GeometryJson(state.ItemWindow))
      .Add("install_root", common::Cp950ToUtf8(install_root_));
  // The "end" event is appended under `mutex_`, before `busy_` is cleared.
  events_.Append("end", o.members());
  busy_ = false;
  running_control_.clear();
  outcome_ = outcome;
  // Wakes StopRunAndWait, which waits on `idle_` for `busy_` to clear.
  idle_.notify_all();
}

}  // namespace hisconv::cli
