// hisconv icd SUB ...: the diagnosis master (ICD10CM.MDB of the program folder) on the command
// line: the 診斷 page's group editing, the item window's lists, the chronic-code ranges and the
// 設定 page's code imports. JSON goes to stdout; log lines and messages go to stderr.

#include <unistd.h>

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dx_page.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/rs_session.h"
#include "cli/terminal_ui_port.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/tables.h"
#include "common/text.h"
#include "diagnosis/code_imports.h"
#include "diagnosis/dx_check.h"
#include "diagnosis/dx_editor.h"
#include "diagnosis/dx_ranges.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;
using diagnosis::DxPage;
using namespace hisconv::literals;

// Usage text registered with the icd command. The option list of each subcommand here should stay
// in step with its CheckKnown call below.
const std::string kUsage =
    "hisconv icd SUB [--home DIR] [--now ISO] ...\n"
    "  find [--prefix P] [--sname S] [--keyword K] [--dept D] [--listed] [--common] [--chronic]\n"
    "      rows of DX\n"
    "  keywords                      every keyword of DX\n"
    "  set CODE... [--head P] [--same-sname S] [--list CODE] [--sname T] [--dept 01,02]\n"
    "      [--common|--no-common] [--chronic NN|--no-chronic] [--keyword K]... [--dry-run]\n"
    "      gathers one group as the 診斷 page's clicks would and confirms it (確定)\n"
    "  preview --dept D [--letter X|@]   the item window's list (常用 without --letter)\n"
    "  ranges list | ranges load FILE.csv | ranges apply   chronic-code ranges (DXlong)\n"
    "  import-cm FILE                ICD-10-CM .xls/.xlsx/.csv -> ICD10\n"
    "  rebuild [--merge-back]        ICD10 -> DX (a dated copy of the master is kept; with\n"
    "                                --merge-back the edits are merged back from it)\n"
    "  merge OTHER.MDB               short names and settings of another master -> DX\n"
    "  import-pcs [FILE]             ICD-10-PCS workbook -> ICD10PCS\n"
    "  import-pcs-map [FILE]         PCS-to-order mapping text -> PCS\n"
    "  check                         consistency findings of DX (exit 1 when any)\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong usage.";

// U turns CP950 text from the master into UTF-8 for JSON, and C turns UTF-8 from the command line
// into CP950 for the master.
std::string U(std::string_view cp950) { return common::Cp950ToUtf8(cp950); }
std::string C(std::string_view utf8) { return common::Utf8ToCp950(utf8); }

// Adds a comma only once out holds more than the opening "[". This works because each quoted
// element adds at least two characters; {"a","b"} gives ["a","b"].
std::string JsonArray(const std::vector<std::string>& utf8) {
  std::string out = "[";
  for (const std::string& s : utf8) out += (out.size() > 1 ? "," : "") + JsonQuote(s);
  return out + "]";
}

std::string JsonCp950Array(const std::vector<std::string>& cp950) {
  std::vector<std::string> utf8;
  for (const std::string& s : cp950) utf8.push_back(U(s));
  return JsonArray(utf8);
}

// State shared by one subcommand run. The UI port writes status and messages to stderr and reads
// answers from stdin. Progress is shown only when stderr is a terminal, and prompts are possible
// only when stdin is one.
struct Session {
  std::unique_ptr<RsSession> rs;
  TerminalUiPort ui{std::cerr, std::cerr, std::cin,
                    TerminalOptions{.show_progress = isatty(STDERR_FILENO) != 0,
                                    .can_prompt = isatty(STDIN_FILENO) != 0}};
  // Filled by OpenSession from the RS session's state; every diagnosis call below reads the master
  // through it.
  diagnosis::MasterContext context;
};

// Opens the RS session with no source choice, then derives the master context from its state. The
// order matters because the context is built from s->rs->state.
std::unique_ptr<Session> OpenSession(const Args& args) {
  auto s = std::make_unique<Session>();
  s->rs = OpenRsSession(args, SourceChoice::kNone);
  s->context = app::MasterContextOf(*s->rs->state);
  return s;
}

// Serialises an import report: its counts, the backup path (null when the report has none) and its
// code lists converted to UTF-8.
std::string ReportJson(const diagnosis::ImportReport& r) {
  JsonObject o;
  o.Add("read", r.rows_read)
      .Add("imported", r.imported)
      .Add("edited", r.edited)
      .Add("duplicated", r.duplicated)
      .Add("skipped", r.skipped);
  if (r.backup.empty()) {
    o.AddNull("backup");
  } else {
    o.Add("backup", r.backup.string());
  }
  o.AddRaw("conflicts", JsonCp950Array(r.conflicts))
      .AddRaw("lost_edits", JsonCp950Array(r.lost_edits))
      .AddRaw("absent_from_icd10", JsonCp950Array(r.absent_from_icd10))
      .AddRaw("not_found", JsonCp950Array(r.not_found))
      .AddRaw("kept_utf8", JsonCp950Array(r.kept_utf8))
      .AddRaw("padded", JsonCp950Array(r.padded));
  return o.str();
}

// Clears any status line on stderr before the JSON goes to stdout, then maps done to exit status 0
// or 1.
int Finish(Session& s, bool done, const std::string& json) {
  s.ui.ClearStatus();
  std::cout << json << "\n";
  return done ? 0 : 1;
}

// The DxRow text fields are added as they are, without U(). A recTime of 0 is written as null and
// any other value as an ISO date-time.
std::string RowJson(const diagnosis::DxRow& r) {
  JsonObject o;
  o.Add("ICD10", r.ICD10)
      .AddBool("bList", r.bList)
      .AddBool("common", r.common)
      .Add("status", r.status)
      .Add("Scode", r.Scode)
      .Add("Sname", r.Sname)
      .Add("Ename", r.Ename)
      .Add("Cname", r.Cname)
      .Add("clinicTypes", r.clinicTypes)
      .Add("keyword", r.keyword);
  if (r.recTime == 0) {
    o.AddNull("recTime");
  } else {
    o.Add("recTime", common::FormatIsoDateTime(r.recTime));
  }
  return o.str();
}

// Absent filter options become empty CP950 strings, and the three flags become booleans. The
// "listed" total counts the returned rows whose bList is set.
int RunFind(const Args& args) {
  args.CheckKnown(
      {"home", "now", "prefix", "sname", "keyword", "dept", "listed", "common", "chronic"}, 1);
  auto s = OpenSession(args);
  diagnosis::DxFilter f;
  f.prefix = C(args.Get("prefix").value_or(""));
  f.sname = C(args.Get("sname").value_or(""));
  f.keyword = C(args.Get("keyword").value_or(""));
  f.department = C(args.Get("dept").value_or(""));
  f.listed = args.Has("listed");
  f.common_only = args.Has("common");
  f.chronic = args.Has("chronic");
  std::vector<diagnosis::DxRow> rows = diagnosis::FindRows(s->context, f);
  std::string list = "[";
  int listed = 0;
  for (const auto& r : rows) {
    list += (list.size() > 1 ? "," : "") + RowJson(r);
    listed += r.bList ? 1 : 0;
  }
  list += "]";
  return Finish(*s, true,
                JsonObject()
                    .Add("count", static_cast<std::int64_t>(rows.size()))
                    .Add("listed", listed)
                    .AddRaw("rows", list)
                    .str());
}

// Runs the keyword-list toggle on a fresh DxPage and reports the CkeywordList it fills.
int RunKeywords(const Args& args) {
  args.CheckKnown({"home", "now"}, 1);
  auto s = OpenSession(args);
  DxPage page;
  diagnosis::ToggleKeywordList(s->context, page);
  return Finish(*s, true, JsonObject().AddRaw("keywords", JsonCp950Array(page.CkeywordList)).str());
}

// --keyword may be given more than once, which Args does not keep: they are taken out first.
std::vector<std::string> TakeRepeated(std::vector<std::string>& argv, const std::string& name) {
  // Accepts both "--keyword K" and "--keyword=K". Every other argument is kept in its order, and a
  // trailing "--keyword" with no value is a usage error.
  std::vector<std::string> values, rest;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "--" + name) {
      if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value");
      values.push_back(argv[++i]);
    } else if (argv[i].rfind("--" + name + "=", 0) == 0) {
      // Skips the two dashes, the name and "=": for "keyword" that is 10 characters, so
      // "--keyword=ab" yields "ab".
      values.push_back(argv[i].substr(name.size() + 3));
    } else {
      rest.push_back(argv[i]);
    }
  }
  argv = std::move(rest);
  return values;
}

// Reports the group as it stands on the page, with its rows in UTF-8 and bytes as passed in by the
// caller. CclinicTypesList is indexed in parallel with DepartmentTable(), so it must have at least
// as many entries as the table.
std::string GroupJson(const DxPage& page, int bytes) {
  std::string rows = "[";
  for (const auto& r : page.CselList) {
    rows += (rows.size() > 1 ? "," : "") + JsonObject()
                                               .Add("ICD10", U(r.ICD10))
                                               .AddBool("listed", r.checked)
                                               .Add("chronic", U(r.chronic))
                                               .Add("Scode", U(r.Scode))
                                               .Add("Sname", U(r.Sname))
                                               .Add("Ename", U(r.Ename))
                                               .str();
  }
  rows += "]";
  std::string departments;
  auto table = common::DepartmentTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Codes are joined with a trailing comma, so departments 01 and 02 give "01,02,", and no
    // departments give "".
    if (page.CclinicTypesList[i]) departments += table[i].code + ",";
  }
  return JsonObject()
      .AddRaw("group", rows)
      .Add("Cdxsname", U(page.Cdxsname))
      .Add("CDXsnameLen", U(page.CDXsnameLen))
      .Add("bytes", bytes)
      .AddBool("red", page.CDXsnameLenRed)
      .AddBool("CDXcommon", page.CDXcommon)
      .AddBool("CDXlongCheck", page.CDXlongCheck)
      .Add("CDXlongCode", U(page.CDXlongCode))
      .Add("departments", departments)
      .AddRaw("CkeywordSel", JsonCp950Array(page.CkeywordSel))
      .str();
}

// argv is taken by value because TakeRepeated removes the --keyword pairs from it before Args
// parses the rest. The positional limit of -1 lets any number of CODEs through.
int RunSet(std::vector<std::string> argv) {
  std::vector<std::string> keywords = TakeRepeated(argv, "keyword");
  Args args(argv, {"common", "no-common", "no-chronic", "dry-run"});
  args.CheckKnown({"home", "now", "head", "same-sname", "list", "sname", "dept", "common",
                   "no-common", "chronic", "no-chronic", "dry-run"},
                  static_cast<std::size_t>(-1));
  // Positional 0 is "set" itself, so fewer than two positionals means no CODE was given.
  if (args.positionals().size() < 2 && !args.Has("head") && !args.Has("same-sname")) {
    throw UsageError("set needs at least one CODE, --head or --same-sname");
  }
  if (args.Has("common") && args.Has("no-common")) throw UsageError("--common or --no-common");
  if (args.Has("chronic") && args.Has("no-chronic")) throw UsageError("--chronic or --no-chronic");
  std::vector<bool> departments;
  if (std::optional<std::string> dept = args.Get("dept")) {
    auto table = common::DepartmentTable();
    departments.assign(table.size(), false);
    std::size_t start = 0;
    // Splits --dept on commas, trims each piece and skips empty ones. "01, 02," sets 01 and 02.
    // The <= condition lets the last piece be read, and start then becomes size+1, which ends the
    // loop.
    while (start <= dept->size()) {
      std::size_t end = dept->find(',', start);
      if (end == std::string::npos) end = dept->size();
      std::string code(common::Trim(std::string_view(*dept).substr(start, end - start)));
      start = end + 1;
      if (code.empty()) continue;
      bool found = false;
      for (std::size_t i = 0; i < table.size(); ++i) {
        // Marks every table entry whose code matches, not only the first.
        if (table[i].code == code) departments[i] = found = true;
      }
      if (!found) throw UsageError("--dept: no department \"" + code + "\"");
    }
  }
  // The session is opened only after all argument checks, so wrong usage fails before the master
  // is touched.
  auto s = OpenSession(args);
  DxPage page;
  // On any refusal the group gathered so far is printed with exit status 1, and nothing is
  // confirmed.
  auto refused = [&] {
    return Finish(*s, false, GroupJson(page, diagnosis::ShortNameBytes(page)));
  };
  // CODEs are taken in command-line order, and the first one TakeRow refuses stops the run.
  for (std::size_t i = 1; i < args.positionals().size(); ++i) {
    if (!diagnosis::TakeRow(s->context, page, s->ui, C(args.positionals()[i]))) return refused();
  }
  // --head goes through CDXgoto, as typed into the page. A negative return is a refusal.
  if (std::optional<std::string> head = args.Get("head")) {
    page.CDXgoto = C(*head);
    if (diagnosis::TakeRowsByIcdHead(s->context, page, s->ui) < 0) return refused();
  }
  // --same-sname puts S into Cdxsname only for the search, then restores the earlier short name.
  // If there was none, S stays as the group's name.
  if (std::optional<std::string> same = args.Get("same-sname")) {
    std::string keep = page.Cdxsname;
    page.Cdxsname = C(*same);
    if (diagnosis::TakeRowsBySname(s->context, page, s->ui) < 0) return refused();
    if (!keep.empty()) page.Cdxsname = keep;
  }
  // Exactly the rows matching the code, ignoring case, end up checked, and all others are
  // unchecked. If nothing matches, this is a usage error even though the session is already open.
  if (std::optional<std::string> listed = args.Get("list")) {
    bool found = false;
    for (auto& r : page.CselList) {
      r.checked = common::EqualsIgnoreCase(r.ICD10, C(*listed));
      found = found || r.checked;
    }
    if (!found) throw UsageError("--list " + *listed + " is not in the group");
  }
  // These overrides are applied after gathering, so --sname wins over the name left by
  // --same-sname, and --dept replaces the department ticks the rows brought.
  if (std::optional<std::string> name = args.Get("sname")) page.Cdxsname = C(*name);
  if (!departments.empty()) page.CclinicTypesList = departments;
  if (args.Has("common")) page.CDXcommon = true;
  if (args.Has("no-common")) page.CDXcommon = false;
  // --chronic sets both the check and the code, and --no-chronic clears both. Giving both was
  // refused earlier.
  if (std::optional<std::string> chronic = args.Get("chronic")) {
    page.CDXlongCheck = true;
    page.CDXlongCode = C(*chronic);
  }
  if (args.Has("no-chronic")) {
    page.CDXlongCheck = false;
    page.CDXlongCode.clear();
  }
  // Each keyword goes through the page's input field and AddKeyword, in the order given. The first
  // one that is refused stops the run.
  for (const std::string& k : keywords) {
    page.CDXkeyInput = C(k);
    if (!diagnosis::AddKeyword(page, s->ui)) return refused();
  }
  // The group is recorded before ConfirmGroup. --dry-run prints that snapshot with exit status 0
  // and never calls ConfirmGroup.
  int bytes = diagnosis::ShortNameBytes(page);
  std::string before = GroupJson(page, bytes);
  if (args.Has("dry-run")) return Finish(*s, true, before);
  bool done = diagnosis::ConfirmGroup(s->context, page, s->ui);
  // The "confirmed" field is the pre-confirmation snapshot, and "written" tells whether
  // ConfirmGroup succeeded.
  return Finish(*s, done, JsonObject().AddBool("written", done).AddRaw("confirmed", before).str());
}

// --dept must name a known department. --letter defaults to 常用 and otherwise must be @ or a single
// uppercase A-Z; a lowercase "a" is refused.
int RunPreview(const Args& args) {
  args.CheckKnown({"home", "now", "dept", "letter"}, 1);
  std::optional<std::string> dept = args.Get("dept");
  if (!dept || dept->empty()) throw UsageError("preview needs --dept");
  if (common::FindDepartment(*dept) == nullptr) {
    throw UsageError("--dept: no department \"" + *dept + "\"");
  }
  std::string letter = args.Get("letter").value_or("常用");
  bool letter_ok = letter == "常用" || letter == "@" ||
                   (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z');
  if (!letter_ok) throw UsageError("--letter is one of A-Z or @");
  auto s = OpenSession(args);
  std::vector<std::string> items = diagnosis::PreviewList(s->context, *dept, C(letter));
  return Finish(*s, true,
                JsonObject()
                    .Add("dept", *dept)
                    .Add("letter", letter)
                    .AddRaw("items", JsonCp950Array(items))
                    .str());
}

// Up to three positionals: "ranges", the action and, for load only, the CSV file. The session
// opens before the action name is checked, so an unknown action fails after opening.
int RunRanges(const Args& args) {
  args.CheckKnown({"home", "now"}, 3);
  const std::string& what = args.Positional(1, "list, load FILE.csv or apply");
  auto s = OpenSession(args);
  diagnosis::ImportReport report;
  if (what == "list") {
    if (args.positionals().size() > 2) throw UsageError("ranges list takes no file");
    std::string list = "[";
    for (const auto& r : diagnosis::ListChronicRanges(s->context)) {
      list += (list.size() > 1 ? "," : "") + JsonObject()
                                                 .Add("orderNo", r.orderNo)
                                                 .Add("Scode", U(r.Scode))
                                                 .Add("begCode", U(r.begCode))
                                                 .Add("endCOde", U(r.endCOde))
                                                 .Add("memoNote", U(r.memoNote))
                                                 .str();
    }
    return Finish(*s, true, JsonObject().AddRaw("ranges", list + "]").str());
  }
  if (what == "load") {
    const std::string& file = args.Positional(2, "FILE.csv");
    bool done = diagnosis::LoadChronicRanges(s->context, file, s->ui, report);
    return Finish(*s, done, ReportJson(report));
  }
  if (what == "apply") {
    if (args.positionals().size() > 2) throw UsageError("ranges apply takes no file");
    // The InterruptAsStop object lives for the apply call and is bound to the state's
    // StopRequested.
    InterruptAsStop interrupt(s->rs->state->StopRequested);
    bool done = diagnosis::ApplyChronicRanges(s->context, s->ui, report);
    return Finish(*s, done, ReportJson(report));
  }
  throw UsageError("ranges takes list, load FILE.csv or apply, not \"" + what + "\"");
}

// Handles the five import-like subcommands, each with at most one file positional. --merge-back is
// refused for every one but rebuild.
int RunImport(const Args& args, const std::string& sub) {
  args.CheckKnown({"home", "now", "merge-back"}, 2);
  if (args.Has("merge-back") && sub != "rebuild") throw UsageError("--merge-back is for rebuild");
  auto s = OpenSession(args);
  InterruptAsStop interrupt(s->rs->state->StopRequested);
  diagnosis::ImportReport report;
  bool done = false;
  std::optional<fs::path> file;
  // For import-pcs and import-pcs-map the file is optional; with none given, the app handlers
  // receive an empty optional.
  if (args.positionals().size() > 1) file = fs::path(args.positionals()[1]);
  if (sub == "import-cm") {
    done = diagnosis::ImportIcd10Cm(s->context, args.Positional(1, "FILE"), s->ui, report);
  } else if (sub == "merge") {
    done = diagnosis::MergeDx(s->context, args.Positional(1, "OTHER.MDB"), s->ui, report);
  } else if (sub == "import-pcs") {
    done = app::CreadICD10_PCSClick(*s->rs->state, s->ui, file, report);
  } else if (sub == "import-pcs-map") {
    done = app::CcreatePCStableClick(*s->rs->state, s->ui, file, report);
  } else {
    // Only rebuild reaches this branch, because RunIcd sends just the five names listed there.
    if (file) throw UsageError("rebuild takes no file");
    done = diagnosis::RebuildDx(s->context, s->ui, report);
    // --merge-back merges from report.backup, the copy RebuildDx made. The merge runs only when
    // the rebuild succeeded, and the JSON then carries both reports.
    if (done && args.Has("merge-back")) {
      diagnosis::ImportReport merged;
      done = diagnosis::MergeDx(s->context, report.backup, s->ui, merged);
      return Finish(*s, done,
                    JsonObject()
                        .AddRaw("rebuild", ReportJson(report))
                        .AddRaw("merge_back", ReportJson(merged))
                        .str());
    }
  }
  return Finish(*s, done, ReportJson(report));
}

// Each finding goes to stdout in the JSON list and is also printed as a line on stderr. The exit
// status is 1 whenever there is at least one finding.
int RunCheck(const Args& args) {
  args.CheckKnown({"home", "now"}, 1);
  auto s = OpenSession(args);
  std::vector<diagnosis::MasterFinding> findings = diagnosis::CheckMaster(s->context);
  std::string list = "[";
  for (const auto& f : findings) {
    list += (list.size() > 1 ? "," : "") +
            JsonObject().Add("kind", f.kind).Add("ICD10", f.code).Add("detail", f.detail).str();
  }
  for (const auto& f : findings) {
    std::cerr << f.kind << " " << f.code << ": " << f.detail << "\n";
  }
  return Finish(*s, findings.empty(),
                JsonObject()
                    .Add("findings", static_cast<std::int64_t>(findings.size()))
                    .AddRaw("list", list + "]")
                    .str());
}

// set is parsed on its own because of its repeated --keyword. The other subcommands share one Args
// whose flag list is the booleans they use.
int RunIcd(const std::vector<std::string>& argv) {
  if (argv.empty()) throw UsageError("which subcommand?");
  const std::string& sub = argv[0];
  if (sub == "set") return RunSet(argv);
  Args args(argv, {"listed", "common", "chronic", "merge-back"});
  if (sub == "find") return RunFind(args);
  if (sub == "keywords") return RunKeywords(args);
  if (sub == "preview") return RunPreview(args);
  if (sub == "ranges") return RunRanges(args);
  if (sub == "check") return RunCheck(args);
  if (sub == "import-cm" || sub == "rebuild" || sub == "merge" || sub == "import-pcs" ||
      sub == "import-pcs-map") {
    return RunImport(args, sub);
  }
  throw UsageError("unknown subcommand \"" + sub + "\"");
}

// Registers "icd" with its summary, the full usage text and the dispatcher.
const CommandRegistrar kRegistrar({"icd", "the diagnosis master: groups, previews, code imports",
                                   kUsage, RunIcd});

}  // namespace
}  // namespace hisconv::cli
