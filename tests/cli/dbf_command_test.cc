// `hisconv dbf` run as the built binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;
using hisconv::testing::CommandResult;
using hisconv::testing::RunHisconv;
using hisconv::testing::TempDir;

// Writes three rows, one full, one deleted and one mostly blank, so the output shows each field
// type, blank values and skipped deletions.
std::string WriteTable(const TempDir& dir) {
  std::filesystem::path path = dir / "PATDB.DBF";
  data::DbfWriter w(path, {{"NAME", 'C', 8, 0},
                           {"REQ", 'C', 3, 0},
                           {"DAYS", 'N', 3, 0},
                           {"AMOUNT", 'N', 7, 2},
                           {"BIRTH", 'D', 8, 0},
                           {"OK", 'L', 1, 0}});
  // The name keeps its leading space and inner quotes, which the JSON shows escaped.
  w.AppendRow({" 許\"功\""_b5, "001", "7", "-1.25", "19910416", "T"});
  w.AppendRow({"gone", "001", "1", "1", "", ""}, /*deleted=*/true);
  // Blank numeric and date fields print as null, blank text as an empty string, and a logical n as
  // false.
  w.AppendRow({"", "002", "", "", "", "n"});
  w.Finish();
  return path.string();
}

TEST(DbfCommand, PrintsRowsAsJsonLines) {
  TempDir dir;
  std::string table = WriteTable(dir);
  struct Case {
    std::string_view name;
    std::vector<std::string> args;  // after the table
    std::string out;
  };
  // Record numbers count deleted rows, so the default output goes from 1 to 3; --fields ignores
  // case and keeps the table's field order; --deleted adds _deleted and the hidden row; a Big5
  // filter matches row 1 though NAME holds more text after the compared part.
  const Case cases[] = {
      {"all rows",
       {},
       "{\"_recno\":1,\"NAME\":\" 許\\\"功\\\"\",\"REQ\":\"001\",\"DAYS\":7,\"AMOUNT\":-1.25,"
       "\"BIRTH\":\"19910416\",\"OK\":true}\n"
       "{\"_recno\":3,\"NAME\":\"\",\"REQ\":\"002\",\"DAYS\":null,\"AMOUNT\":null,\"BIRTH\":null,"
       "\"OK\":false}\n"},
      {"fields in table order",
       {"--fields", "ok,Name"},
       "{\"_recno\":1,\"NAME\":\" 許\\\"功\\\"\",\"OK\":true}\n"
       "{\"_recno\":3,\"NAME\":\"\",\"OK\":false}\n"},
      {"deleted rows",
       {"--deleted", "--fields", "REQ"},
       "{\"_recno\":1,\"_deleted\":false,\"REQ\":\"001\"}\n"
       "{\"_recno\":2,\"_deleted\":true,\"REQ\":\"001\"}\n"
       "{\"_recno\":3,\"_deleted\":false,\"REQ\":\"002\"}\n"},
      {"filter",
       {"--fields", "REQ", "--filter", "REQ='002' .OR. DAYS>5"},
       "{\"_recno\":1,\"REQ\":\"001\"}\n{\"_recno\":3,\"REQ\":\"002\"}\n"},
      {"filter with Big5 text",
       {"--fields", "REQ", "--filter", "NAME=' 許'"},
       "{\"_recno\":1,\"REQ\":\"001\"}\n"},
      {"filter that nothing passes", {"--filter", "REQ='9'"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"dbf", table};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult r = RunHisconv(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // A successful run writes nothing to stderr.
    EXPECT_EQ(r.err, "");
  }
}

TEST(DbfCommand, ExitStatusTellsBadInputFromWrongUsage) {
  TempDir dir;
  std::string table = WriteTable(dir);
  // Keeps only the first 200 bytes of a valid table, so the copy ends partway through.
  hisconv::testing::WriteFile(dir / "cut.dbf",
                              common::ReadFileText(dir / "PATDB.DBF").substr(0, 200));
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string_view says;
  };
  // Bad data, missing files and unknown field names exit 1, while a malformed filter or wrong
  // arguments exit 2.
  const Case cases[] = {
      {"table cut short", {"dbf", (dir / "cut.dbf").string()}, 1, "cut.dbf"},
      {"missing table", {"dbf", (dir / "none.dbf").string()}, 1, "none.dbf\": not found"},
      {"unknown field", {"dbf", table, "--fields", "NAME,CARD1"}, 1, "no field \"CARD1\""},
      {"unknown field in filter", {"dbf", table, "--filter", "CARD1='1'"}, 1, "CARD1"},
      {"no file", {"dbf"}, 2, "missing FILE"},
      {"bad filter", {"dbf", table, "--filter", "REQ='1"}, 2, "unterminated text"},
      {"unknown option", {"dbf", table, "--limit", "3"}, 2, "unknown option --limit"},
      {"two files", {"dbf", table, table}, 2, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunHisconv(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 1) {
      // A status-1 error is exactly one line: its only newline is the last character.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

}  // namespace
}  // namespace hisconv::cli
