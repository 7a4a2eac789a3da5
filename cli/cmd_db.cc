// hisconv db FILE "SQL" [VALUE...]: one Jet statement on a clinic database or workbook.

#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "data/xls_workbook.h"
#include "data/xlsx_workbook.h"

namespace hisconv::cli {
namespace {

int RunDb(const std::vector<std::string>& argv) {
  Args args(argv, {});
  // Any number of positional arguments is allowed: FILE, the SQL text, then the parameter values.
  args.CheckKnown({}, static_cast<std::size_t>(-1));
  const std::string& file = args.Positional(0, "FILE");
  const std::string& sql = args.Positional(1, "SQL statement");
  std::vector<data::Value> params;
  // Values from the third positional argument on become the statement's parameters in order, each
  // as UTF-8 text.
  for (std::size_t i = 2; i < args.positionals().size(); ++i) {
    params.push_back(data::Value::Utf8(args.positionals()[i]));
  }
  std::filesystem::path path(file);
  // Files that look like .xls or .xlsx workbooks open through OpenWorkbook; anything else opens as
  // a Jet database.
  data::JetDatabase db = data::LooksLikeXls(path) || data::LooksLikeXlsx(path)
                             ? data::JetDatabase::OpenWorkbook(path)
                             : data::JetDatabase::Open(path);
  // The UTF-8 SQL is converted to cp950 first. Every statement, row-returning or not, goes through
  // Select.
  data::Recordset rows = db.Select(common::Utf8ToCp950(sql), params);
  // A result with no fields means the statement returned no rows, so only the Changes count is
  // printed, as {"changed":N}.
  if (rows.FieldCount() == 0) {
    int changed = db.Changes();
    db.Close();
    std::cout << JsonObject().Add("changed", changed).str() << "\n";
    return 0;
  }
  // Each row becomes one JSON line, keyed by the UTF-8 column names, with values formatted by
  // FieldJson.
  for (; !rows.AtEnd(); rows.Next()) {
    JsonObject line;
    for (std::size_t i = 0; i < rows.FieldCount(); ++i) {
      line.AddRaw(rows.Column(i).name_utf8, FieldJson(rows.FieldAt(i)));
    }
    std::cout << line.str() << "\n";
  }
  // The recordset is closed before the database that produced it.
  rows.Close();
  db.Close();
  return 0;
}

const CommandRegistrar kRegistrar({
    "db",
    "run one SQL statement (Jet dialect) on a clinic database or .xls/.xlsx workbook",
    "hisconv db FILE \"SQL\" [VALUE...]\n"
    "  Runs one statement on FILE (a clinic database, or an .xls/.xlsx workbook whose sheets are\n"
    "  tables named sheet + \"$\"). Each \"?\" in SQL takes the next VALUE. Rows are printed as\n"
    "  JSON lines (UTF-8); other statements print {\"changed\":N}.",
    RunDb,
});

}  // namespace
}  // namespace hisconv::cli
