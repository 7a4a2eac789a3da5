// hisconv dbf: prints the rows of a dBase table as JSON lines, to look into a source table or to
// compare it with what another program reads.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "common/error.h"
#include "common/text.h"
#include "data/dbf_table.h"

namespace hisconv::cli {
namespace {

constexpr std::string_view kUsage =
    "hisconv dbf FILE [--fields A,B] [--filter EXPR] [--deleted]\n"
    "  Prints one JSON object a row (UTF-8): \"_recno\" and the fields in table order.\n"
    "  Texts are read as Big5 (cp950) with trailing blanks removed; N/F fields are numbers,\n"
    "  D fields \"yyyymmdd\", L fields true/false, M fields their memo text; blank values are\n"
    "  null.\n"
    "  --fields A,B   only these fields (letter case ignored)\n"
    "  --filter EXPR  only rows for which the dBase expression holds, e.g. \"NEWBD>'0010101'\"\n"
    "  --deleted      also rows marked deleted; every row then carries \"_deleted\"";

// Without --fields, every field is chosen except those of type '0'. With --fields, each name is
// converted to cp950 and looked up through FieldIndex. The indices are then sorted and made
// unique, so "B,A,A" prints A and B once each, in table order.
std::vector<std::size_t> ChosenFields(const data::DbfTable& table, const Args& args) {
  std::vector<std::size_t> chosen;
  std::optional<std::string> list = args.Get("fields");
  if (!list) {
    for (std::size_t i = 0; i < table.fields().size(); ++i) {
      if (table.fields()[i].type != '0') chosen.push_back(i);  // Visual FoxPro's null flags
    }
    return chosen;
  }
  std::size_t start = 0;
  // This uses the same comma splitting as the step list in convert. An empty name, as in "A,,B" or
  // a trailing comma, is a usage error rather than being skipped.
  while (start <= list->size()) {
    std::size_t comma = std::min(list->find(',', start), list->size());
    std::string name(common::Trim(std::string_view(*list).substr(start, comma - start)));
    if (name.empty()) throw UsageError("--fields has an empty field name");
    chosen.push_back(table.FieldIndex(common::Utf8ToCp950(name)));
    start = comma + 1;
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

void AddValue(const data::DbfTable& table, std::size_t index, JsonObject& row) {
  const data::DbfField& f = table.fields()[index];
  std::string key = common::Cp950ToUtf8(f.name);
  // A version byte of 0x30 through 0x32 enables the I, +, Y and B numeric readings and the null
  // output for T; for other versions those types fall through to plain text.
  bool visual_foxpro = table.version() >= 0x30 && table.version() <= 0x32;
  switch (f.type) {
    case 'N':
    case 'F': {
      if (table.IsBlank(index)) {
        row.AddNull(key);
      } else if (std::optional<std::int64_t> whole =
                     f.decimals == 0 && table.View(index).find_first_of(".,eE") == std::string::npos
                         ? table.TryInteger(index)
                         : std::nullopt) {
        row.Add(key, *whole);
      } else {
        row.AddNumber(key, table.Decimal(index));
      }
      return;
    }
    case 'I':
    case '+':
    case 'Y':
    case 'B':
      if (visual_foxpro) {
        row.AddNumber(key, table.Decimal(index));
        return;
      }
      break;
    case 'D':
      if (table.IsBlank(index)) {
        row.AddNull(key);
      } else {
        // The D field's stored characters are emitted unchanged as text.
        row.Add(key, common::Cp950ToUtf8(table.View(index)));
      }
      return;
    case 'L': {
      // A Logical value that cannot be read becomes null rather than false.
      std::optional<bool> v = table.Logical(index);
      if (v) {
        row.AddBool(key, *v);
      } else {
        row.AddNull(key);
      }
      return;
    }
    case 'T':
      if (visual_foxpro) {  // binary date-time, not decoded here
        row.AddNull(key);
        return;
      }
      break;
    default:
      break;
  }
  // Every type not handled above, and the non-Visual-FoxPro cases that break out of the switch, is
  // written as its stored text converted from cp950.
  row.Add(key, common::Cp950ToUtf8(table.View(index)));
}

int RunDbf(const std::vector<std::string>& argv) {
  // "deleted" is declared as an option without a value, so "--deleted" does not consume the next
  // argument.
  Args args(argv, {"deleted"});
  args.CheckKnown({"fields", "filter", "deleted"}, 1);
  std::filesystem::path file(args.Positional(0, "FILE"));

  data::DbfTable table = data::DbfTable::OpenPath(file);
  std::vector<std::size_t> chosen = ChosenFields(table, args);
  bool with_deleted = args.Has("deleted");
  // Deleted rows are included before iteration starts, so First and Next visit them too.
  if (with_deleted) table.IncludeDeleted(true);
  if (std::optional<std::string> filter = args.Get("filter")) {
    try {
      table.SetFilter(common::Utf8ToCp950(*filter));
    } catch (const Error& e) {
      // A filter expression rejected as an invalid argument becomes a usage error; any other error
      // is rethrown unchanged.
      if (e.kind() == ErrorKind::kInvalidArgument) throw UsageError(e.what());
      throw;
    }
  }

  std::string out;
  for (table.First(); !table.Eof(); table.Next()) {
    JsonObject row;
    row.Add("_recno", std::int64_t{table.RecNo()});
    if (with_deleted) row.AddBool("_deleted", table.IsDeleted());
    for (std::size_t index : chosen) AddValue(table, index, row);
    out += row.str();
    out += '\n';
    // Output is buffered and written once it reaches 65536 bytes (1 << 16), so memory stays
    // bounded on large tables.
    if (out.size() >= (1u << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Write errors are only seen at fflush, so a failed flush is turned into an I/O error instead of
  // exit 0.
  if (std::fflush(stdout) != 0) {
    throw Error(ErrorKind::kIo, "cannot write the rows to standard output");
  }
  return 0;
}

const CommandRegistrar kRegistrar({"dbf", "prints the rows of a dBase table as JSON lines", kUsage,
                                   RunDbf});

}  // namespace
}  // namespace hisconv::cli
