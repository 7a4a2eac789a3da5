// hisconv mx: the program's NHI order reference MX.mdb: loading the NHI's published lists into
// it, its state, and the rows of one code.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/rs_session.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "reference/mx_loader.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;

// Help text of the three actions; RunMx picks the action from the first positional.
constexpr std::string_view kUsage =
    "hisconv mx import FILE... [--kind drugs|services|materials] [--home DIR] [--now ISO]\n"
    "hisconv mx status [--home DIR] [--now ISO]\n"
    "hisconv mx find CODE [--home DIR]\n"
    "  import  loads NHI lists into the program folder's MX.mdb in one transaction: the drug\n"
    "          list (健保用藥品項: CSV of 20 or 13 columns, or the fixed-width Big5 file) into\n"
    "          medicine, Vaccine and QuitSmoke; the payment items (醫療服務給付項目: CSV or\n"
    "          \"^\" text) into OPD; the special materials (特殊材料品項, fixed-width Big5) into\n"
    "          material. The kind of each file is recognised from its content; --kind refuses\n"
    "          a file of another kind. A code with several rows keeps the row in force on\n"
    "          --now (else the latest). Every file is checked before anything is written; a\n"
    "          refused file changes nothing. MX.mdb is first copied beside itself as\n"
    "          MXbak_yyyymmdd_hhmmss.mdb. Rows with a bad value are named on stderr and left\n"
    "          out, the others load, and the exit status is 1.\n"
    "  status  rows per table, the newest start date, the loads recorded; warnings (no drugs,\n"
    "          no load recorded, a list loaded more than six months before --now) also go to\n"
    "          stderr.\n"
    "  find    every reference row of CODE (letter case ignored) as JSON lines; exit 1 when\n"
    "          none.\n"
    "  Output is JSON on stdout. --home DIR is the program folder (default: the executable's).";

// Looks up MX.mdb in the program folder ignoring letter case, so an existing file with differently
// cased letters is used. When none is found, the path falls back to the exact name "MX.mdb".
fs::path MxFile(const Args& args) {
  fs::path folder = ProgramFolder(args);
  return common::ResolveIgnoreCase(folder, "MX.mdb").value_or(folder / "MX.mdb");
}

// Joins items that are already JSON text without quoting them: {"1","2"} gives "[1,2]" and no
// items gives "[]". String items must be quoted by the caller, as Status does with JsonQuote.
std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

// Positional 0 is "import" and the rest are files, so at least two positionals are needed, and
// size_t(-1) sets no upper limit. Every file gets the same --kind, or none. All files go to
// LoadNhiLists in one call, and its report is printed as one JSON object.
int Import(const Args& args) {
  args.CheckKnown({"kind", "home", "now"}, static_cast<std::size_t>(-1));
  if (args.positionals().size() < 2) throw UsageError("mx import needs at least one FILE");
  std::optional<reference::NhiListKind> kind;
  if (std::optional<std::string> k = args.Get("kind")) {
    kind = reference::KindNamed(*k);
    if (!kind) throw UsageError("--kind is drugs, services or materials, not \"" + *k + "\"");
  }
  std::vector<reference::NhiListFile> files;
  // Starts at 1 because positional 0 is the action name.
  for (std::size_t i = 1; i < args.positionals().size(); ++i) {
    files.push_back({fs::path(args.positionals()[i]), kind});
  }
  // MakeClock follows --now, and the loader is given this same clock.
  std::unique_ptr<common::Clock> clock = MakeClock(args);
  const fs::path mx = MxFile(args);
  reference::NhiLoadReport report = reference::LoadNhiLists(mx, files, *clock);

  std::vector<std::string> loaded, tables, skipped;
  for (const reference::NhiFileLoad& f : report.files) {
    loaded.push_back(JsonObject()
                         .Add("file", f.file)
                         .Add("kind", reference::KindName(f.kind))
                         .Add("form", reference::FormName(f.form))
                         .Add("rows", static_cast<std::int64_t>(f.rows))
                         .Add("codes", static_cast<std::int64_t>(f.codes))
                         .Add("skipped", static_cast<std::int64_t>(f.skipped))
                         .str());
  }
  for (const reference::NhiTableLoad& t : report.tables) {
    tables.push_back(JsonObject()
                         .Add("table", t.table)
                         .Add("codes", static_cast<std::int64_t>(t.codes))
                         .Add("added", static_cast<std::int64_t>(t.added))
                         .Add("replaced", static_cast<std::int64_t>(t.replaced))
                         .str());
  }
  // Each skipped row is named on stderr as it is added to the JSON, so both list the same rows in
  // the same order.
  for (const reference::NhiSkippedRow& s : report.skipped) {
    std::cerr << "hisconv mx import: " << s.file << " line " << s.line << ": " << s.reason
              << "; row left out\n";
    skipped.push_back(JsonObject()
                          .Add("file", s.file)
                          .Add("line", static_cast<std::int64_t>(s.line))
                          .Add("reason", s.reason)
                          .str());
  }
  std::cout << JsonObject()
                   .Add("mx", mx.string())
                   .Add("backup", report.backup.string())
                   .AddRaw("files", JsonArray(loaded))
                   .AddRaw("tables", JsonArray(tables))
                   .AddRaw("skipped", JsonArray(skipped))
                   .str()
            << "\n";
  // Skipped rows do not undo the load: the other rows stay loaded, yet the exit status is 1.
  if (report.skipped.empty()) return 0;
  std::cerr << "hisconv mx import: " << report.skipped.size()
            << " rows left out (named above); the other rows are loaded\n";
  return 1;
}

// Only the action positional is allowed. The status is read as of clock->Now(), so --now sets the
// moment it is judged against. A table without a newest start date gets JSON null rather than an
// empty string.
int Status(const Args& args) {
  args.CheckKnown({"home", "now"}, 1);
  std::unique_ptr<common::Clock> clock = MakeClock(args);
  const fs::path mx = MxFile(args);
  reference::NhiReferenceStatus status = reference::ReadNhiReferenceStatus(mx, clock->Now());
  std::vector<std::string> tables, loads, warnings;
  for (const reference::NhiTableStatus& t : status.tables) {
    JsonObject o;
    o.Add("table", t.table).AddBool("present", t.present).Add("rows", t.rows);
    if (t.newest_start.empty()) {
      o.AddNull("newest_start");
    } else {
      o.Add("newest_start", t.newest_start);
    }
    tables.push_back(o.str());
  }
  for (const reference::NhiLoadRecord& l : status.loads) {
    loads.push_back(JsonObject()
                        .Add("loaded_at", common::FormatIsoDateTime(l.loaded_at))
                        .Add("kind", l.kind)
                        .Add("file", l.file)
                        .Add("form", l.form)
                        .Add("rows", l.rows)
                        .Add("codes", l.codes)
                        .Add("skipped", l.skipped)
                        .str());
  }
  // Each warning goes to stderr and also, quoted with JsonQuote, into the warnings array, because
  // JsonArray inserts its items unquoted.
  for (const std::string& w : status.warnings) {
    std::cerr << "hisconv mx status: warning: " << w << "\n";
    warnings.push_back(JsonQuote(w));
  }
  JsonObject out;
  out.Add("mx", mx.string()).AddRaw("tables", JsonArray(tables)).AddRaw("loads", JsonArray(loads));
  // last_loaded is taken from the last entry of loads, so it follows the order in which
  // ReadNhiReferenceStatus returns them; with no loads it is null.
  if (status.loads.empty()) {
    out.AddNull("last_loaded");
  } else {
    out.Add("last_loaded", common::FormatIsoDateTime(status.loads.back().loaded_at));
  }
  std::cout << out.AddRaw("warnings", JsonArray(warnings)).str() << "\n";
  return 0;
}

// Prints one JSON line per matching row: its table name, then every field under its UTF-8 field
// name. When no table holds the code, it exits 1 with a message on stderr.
int Find(const Args& args) {
  args.CheckKnown({"home"}, 2);
  const std::string& code = args.Positional(1, "CODE");
  const fs::path mx = MxFile(args);
  auto rows = reference::FindNhiCode(mx, code);
  for (const auto& [table, fields] : rows) {
    JsonObject line;
    line.Add("table", table);
    for (const data::Field& f : fields) line.AddRaw(f.info().name_utf8, FieldJson(f));
    std::cout << line.str() << "\n";
  }
  if (!rows.empty()) return 0;
  std::cerr << "hisconv mx find: no table of " << mx.string() << " holds the code \"" << code
            << "\"\n";
  return 1;
}

// No flags are declared, so every option takes a value. Each action then checks its own options
// and positional count.
int RunMx(const std::vector<std::string>& argv) {
  Args args(argv, {});
  const std::string& action = args.Positional(0, "import, status or find");
  if (action == "import") return Import(args);
  if (action == "status") return Status(args);
  if (action == "find") return Find(args);
  throw UsageError("unknown action \"" + action + "\" (import, status or find)");
}

const CommandRegistrar kRegistrar({"mx", "loads the NHI lists into MX.mdb, shows its state", kUsage,
                                   RunMx});

}  // namespace
}  // namespace hisconv::cli
