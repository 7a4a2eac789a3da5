/*
 * CountingUiPort wraps another UiPort, forwarding log lines, messages, labels and progress to it
 * while tallying them per step. StepStarting opens a StepReport; StepEnded or StepFailed closes it
 * with its duration and the rows counted. Rows read come from the CRStotalNo label and rows done
 * from the CRSGauge position, closed off whenever a new table starts. Output outside any step is
 * filed under "select" or "finish" entries. Text and Json render the collected steps as a readable
 * summary or as one JSON object.
 */
#include "cli/run_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cli/json.h"
#include "common/text.h"

namespace hisconv::cli {

using namespace hisconv::literals;

std::string LineKind(std::string_view line) {
  // What follows the first colon names the record (an ID, a path, a code): the kind is the text
  // before it. 0x3A is never a Big5 trail byte.
  std::size_t colon = line.find(':');
  // A colon at the very end cuts nothing. Example: "ID 5: A123" is cut to "ID 5:", digits become
  // "#", giving "ID #:" plus the ellipsis; "copied 120 of 300" has no colon and gives "copied # of
  // #".
  bool cut = colon != std::string_view::npos && colon + 1 < line.size();
  if (cut) line = line.substr(0, colon + 1);
  std::string kind;
  for (std::size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // The lead and trail byte are copied together so the trail byte is never read on its own; a
    // lead byte at the very end is kept as a single byte.
    if (c >= 0x81 && i + 1 < line.size()) {  // a double-byte character: both bytes kept
      kind.append(line.substr(i, 2));
      ++i;
    } else if (c >= '0' && c <= '9') {
      // A run of digits becomes a single "#" because a digit directly after "#" adds nothing.
      if (kind.empty() || kind.back() != '#') kind.push_back('#');
    } else {
      kind.push_back(static_cast<char>(c));
    }
  }
  if (cut) kind += "…"_b5;
  return kind;
}

// Trace: with no steps yet, a "select" entry is made. After a step such as "basics" has ended, the
// back entry is neither "select" nor "finish", so a "finish" entry is pushed and later lines reuse
// it. These entries are marked ran so the summary does not call them refused. Inside a step, the
// open step is returned.
StepReport* CountingUiPort::Current() {
  if (!in_step_) {
    // Lines before the first step (the source selection) are kept under "select", those after
    // the last under "finish".
    const char* name = steps_.empty() || steps_.back().name == "select" ? "select" : "finish";
    if (steps_.empty() || steps_.back().name != name) {
      steps_.push_back({});
      steps_.back().name = name;
      steps_.back().ran = true;
    }
  }
  return &steps_.back();
}

// The gauge's last position counts as the rows done for the table it tracked; zeroing it keeps
// those rows from being added twice.
void CountingUiPort::CloseTable(StepReport& step) {
  step.rows_done += gauge_;
  gauge_ = 0;
}

void CountingUiPort::StepStarting(std::string_view name) {
  steps_.push_back({});
  steps_.back().name = std::string(name);
  in_step_ = true;
  gauge_ = 0;
  started_ = std::chrono::steady_clock::now();
}

// The step name passed in is ignored: the last step opened is the one closed. A call outside a
// step does nothing.
void CountingUiPort::StepEnded(std::string_view, bool ran) {
  if (!in_step_) return;
  StepReport& step = steps_.back();
  CloseTable(step);
  step.ran = ran;
  step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  in_step_ = false;
}

void CountingUiPort::StepFailed(std::string_view what) {
  if (!in_step_) return;
  steps_.back().error = std::string(what);
  // The error is recorded before closing with ran false; Text then reports "failed" because an
  // error takes precedence over the ran flag.
  StepEnded(steps_.back().name, false);
}

void CountingUiPort::Log(std::string_view line) {
  inner_.Log(line);
  // The begin and end time lines are still forwarded but are not counted.
  if (line.starts_with("begin time") || line.starts_with("end time")) return;
  StepReport* step = Current();
  ++step->log_lines;
  ++step->line_kinds[LineKind(line)];
  // Warning and figure lines are also counted in log_lines and in the kinds.
  if (line.starts_with("警告:"_b5)) step->warnings.emplace_back(line);
  if (line.starts_with("統計:"_b5)) step->figures.emplace_back(line);
}

void CountingUiPort::ShowMessage(std::string_view text) {
  inner_.ShowMessage(text);
  Current()->messages.emplace_back(text);
}

void CountingUiPort::SetLabel(std::string_view control, std::string_view text) {
  inner_.SetLabel(control, text);
  if (control != "CRStotalNo") return;
  StepReport* step = Current();
  // Each new total first closes the table counted so far. The total is added only when the whole
  // trimmed text parses as an integer, e.g. "1200" adds 1200 and "12 rows" adds nothing.
  CloseTable(*step);
  std::string_view t = common::Trim(text);
  std::int64_t rows = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), rows);
  if (ec == std::errc() && end == t.data() + t.size()) step->rows_read += rows;
}

void CountingUiPort::SetProgress(std::string_view control, std::int64_t position,
                                 std::int64_t maximum) {
  inner_.SetProgress(control, position, maximum);
  if (control != "CRSGauge") return;
  // A gauge that goes back started over (the next table, the next month, a wrap at its end).
  if (position < gauge_) CloseTable(*Current());
  gauge_ = std::max<std::int64_t>(0, position);
}

namespace {

std::vector<std::pair<std::string, std::int64_t>> ByCount(
    const std::map<std::string, std::int64_t>& kinds) {
  std::vector<std::pair<std::string, std::int64_t>> sorted(kinds.begin(), kinds.end());
  // stable_sort orders by count, highest first, and keeps the map's key order among equal counts,
  // so the output order is repeatable.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

}  // namespace

std::string CountingUiPort::Text(double total_seconds, std::string_view output_folder) const {
  std::string out = "== conversion summary ==\n";
  for (const StepReport& s : steps_) {
    std::string outcome = s.ran ? "ran" : "refused to start";
    // An error replaces the outcome text, so a failed step reads "failed (...)" even though ran is
    // false.
    if (!s.error.empty()) outcome = "failed (" + s.error + ")";
    out += s.name + ": " + outcome + ", " + Seconds(s.seconds) + ", rows read " +
           std::to_string(s.rows_read) + ", rows done " + std::to_string(s.rows_done) +
           ", log lines " + std::to_string(s.log_lines) + "\n";
    for (const auto& [kind, count] : ByCount(s.line_kinds)) {
      out += "    " + std::to_string(count) + " x " + common::Cp950ToUtf8(kind) + "\n";
    }
    for (const std::string& m : s.messages) out += "    message: " + common::Cp950ToUtf8(m) + "\n";
    for (const std::string& w : s.warnings) out += "    warning: " + common::Cp950ToUtf8(w) + "\n";
    for (const std::string& f : s.figures) out += "    figure: " + common::Cp950ToUtf8(f) + "\n";
  }
  out +=
      "elapsed " + Seconds(total_seconds) + ", output folder " + std::string(output_folder) + "\n";
  return out;
}

std::string CountingUiPort::Json(double total_seconds, std::string_view output_folder) const {
  std::string steps = "[";
  for (const StepReport& s : steps_) {
    std::string kinds = "[";
    for (const auto& [kind, count] : ByCount(s.line_kinds)) {
      JsonObject k;
      k.Add("kind", common::Cp950ToUtf8(kind)).Add("count", count);
      kinds += (kinds.size() > 1 ? "," : "") + k.str();
    }
    kinds += "]";
    auto texts = [](const std::vector<std::string>& lines) {
      std::string array = "[";
      for (const std::string& l : lines) {
        array += (array.size() > 1 ? "," : "") + JsonQuote(common::Cp950ToUtf8(l));
      }
      return array + "]";
    };
    JsonObject o;
    // The step name goes in unconverted while messages, warnings, figures and kinds are converted
    // from cp950. "error" is an empty string when the step did not fail.
    o.Add("step", s.name)
        .AddBool("ran", s.ran)
        .Add("error", s.error)
        .AddNumber("seconds", s.seconds)
        .Add("rows_read", s.rows_read)
        .Add("rows_done", s.rows_done)
        .Add("log_lines", s.log_lines)
        .AddRaw("log_kinds", kinds)
        .AddRaw("messages", texts(s.messages))
        .AddRaw("warnings", texts(s.warnings))
        .AddRaw("figures", texts(s.figures));
    steps += (steps.size() > 1 ? "," : "") + o.str();
  }
  steps += "]";
  JsonObject report;
  report.AddRaw("steps", steps)
      .AddNumber("seconds", total_seconds)
      .Add("output_folder", output_folder);
  return report.str();
}

}  // namespace hisconv::cli
