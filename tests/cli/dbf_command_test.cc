// `hisconv dbf` run as the built binary.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "common/files.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "support/temp_dir.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;
using hisconv::testing::TempDir;

struct CommandResult {
  int status;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CommandResult RunDbf(const TempDir& dir, const std::string& args) {
  std::string command = Quote(std::string(HISCONV_BIN_DIR) + "/hisconv") + " dbf " + args + " >" +
                        Quote((dir / "out").string()) + " 2>" + Quote((dir / "err").string());
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, common::ReadFileText(dir / "out"),
          common::ReadFileText(dir / "err")};
}

std::string WriteTable(const TempDir& dir) {
  std::filesystem::path path = dir / "PATDB.DBF";
  data::DbfWriter w(path, {{"NAME", 'C', 8, 0},
                           {"REQ", 'C', 3, 0},
                           {"DAYS", 'N', 3, 0},
                           {"AMOUNT", 'N', 7, 2},
                           {"BIRTH", 'D', 8, 0},
                           {"OK", 'L', 1, 0}});
  w.AppendRow({" 許\"功\""_b5, "001", "7", "-1.25", "19910416", "T"});
  w.AppendRow({"gone", "001", "1", "1", "", ""}, /*deleted=*/true);
  w.AppendRow({"", "002", "", "", "", "n"});
  w.Finish();
  return Quote(path.string());
}

TEST(DbfCommand, PrintsRowsAsJsonLines) {
  TempDir dir;
  std::string table = WriteTable(dir);
  struct Case {
    std::string_view name;
    std::string args;
    std::string out;
  };
  const Case cases[] = {
      {"all rows", "",
       "{\"_recno\":1,\"NAME\":\" 許\\\"功\\\"\",\"REQ\":\"001\",\"DAYS\":7,\"AMOUNT\":-1.25,"
       "\"BIRTH\":\"19910416\",\"OK\":true}\n"
       "{\"_recno\":3,\"NAME\":\"\",\"REQ\":\"002\",\"DAYS\":null,\"AMOUNT\":null,\"BIRTH\":null,"
       "\"OK\":false}\n"},
      {"fields in table order", "--fields ok,Name",
       "{\"_recno\":1,\"NAME\":\" 許\\\"功\\\"\",\"OK\":true}\n"
       "{\"_recno\":3,\"NAME\":\"\",\"OK\":false}\n"},
      {"deleted rows", "--deleted --fields REQ",
       "{\"_recno\":1,\"_deleted\":false,\"REQ\":\"001\"}\n"
       "{\"_recno\":2,\"_deleted\":true,\"REQ\":\"001\"}\n"
       "{\"_recno\":3,\"_deleted\":false,\"REQ\":\"002\"}\n"},
      {"filter", "--fields REQ --filter \"REQ='002' .OR. DAYS>5\"",
       "{\"_recno\":1,\"REQ\":\"001\"}\n{\"_recno\":3,\"REQ\":\"002\"}\n"},
      {"filter with Big5 text", "--fields REQ --filter \"NAME=' 許'\"",
       "{\"_recno\":1,\"REQ\":\"001\"}\n"},
      {"filter that nothing passes", "--filter \"REQ='9'\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunDbf(dir, table + " " + c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(DbfCommand, ExitStatusTellsBadInputFromWrongUsage) {
  TempDir dir;
  std::string table = WriteTable(dir);
  hisconv::testing::WriteFile(dir / "cut.dbf",
                              common::ReadFileText(dir / "PATDB.DBF").substr(0, 200));
  struct Case {
    std::string_view name;
    std::string args;
    int status;
    std::string_view says;
  };
  const Case cases[] = {
      {"table cut short", Quote((dir / "cut.dbf").string()), 1, "cut.dbf"},
      {"missing table", Quote((dir / "none.dbf").string()), 1, "none.dbf\": not found"},
      {"unknown field", table + " --fields NAME,CARD1", 1, "no field \"CARD1\""},
      {"unknown field in filter", table + " --filter \"CARD1='1'\"", 1, "CARD1"},
      {"no file", "", 2, "missing FILE"},
      {"bad filter", table + " --filter \"REQ='1\"", 2, "unterminated text"},
      {"unknown option", table + " --limit 3", 2, "unknown option --limit"},
      {"two files", table + " " + table, 2, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = RunDbf(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

}  // namespace
}  // namespace hisconv::cli
