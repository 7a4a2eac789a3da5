/*
 * Runs Jet-style SQL on SQLite databases and serves query results as in-memory recordsets that can
 * be browsed, searched, filtered and written back. JetDatabase opens an SQLite file, loads a
 * workbook into an in-memory database, or creates a new file. It shares one Connection, through
 * shared_ptr, with every Recordset it makes; the Connection owns the handle and a single write
 * transaction that BeginWrite starts at the first write and that Commit, Close or a normal
 * destruction ends. Select reads every row at once; a select of one table also fetches each row's
 * _rowid_, so Append, Edit, Set and Post can write through INSERT or UPDATE and read the row back.
 * Locate, Lookup and simple filters go through hash indexes built per column set on first use.
 */
#include "data/jet_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_sql.h"
#include "data/xls_workbook.h"
#include "data/xlsx_workbook.h"
#include "data/zip_archive.h"

namespace hisconv::data {

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection {
  // Null once the handle is closed; CheckOpen then throws. The database and every recordset share
  // this object, so a recordset that outlives Close finds it null at its next statement.
  sqlite3* db = nullptr;
  std::filesystem::path path;
  // Set for a workbook loaded into memory; Select then never treats a statement as a writable
  // one-table select.
  bool workbook = false;
  // True only for a transaction that BeginWrite started; the BEGIN in OpenWorkbook goes through
  // Exec and leaves it false.
  bool in_transaction = false;

  // Closing rolls back anything not yet committed, so whatever should be kept has to be committed
  // before the last owner lets go.
  ~Connection() { CloseHandle(); }

  std::string Where() const { return "\"" + common::PathForMessage(path) + "\""; }

  void CheckOpen() const {
    if (db == nullptr) throw Error(ErrorKind::kIo, Where() + ": the database is closed");
  }

  // The engine's message for the last failure, as an Error naming the file and statement.
  [[noreturn]] void Fail(std::string_view statement) const {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "the database is closed";
    ErrorKind kind = ErrorKind::kDatabase;
    // The kind comes from the message's wording; for example "no such table: T" becomes kNotFound
    // rather than kDatabase.
    if (message.rfind("no such table", 0) == 0 || message.rfind("no such column", 0) == 0 ||
        message.find("has no column named") != std::string::npos) {
      kind = ErrorKind::kNotFound;
    }
    // Extended result codes are switched on at open, so the low byte holds the primary code;
    // SQLITE_CORRUPT_VTAB, 267, masks to 11, which is SQLITE_CORRUPT.
    int code = db != nullptr ? sqlite3_errcode(db) & 0xFF : SQLITE_OK;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) kind = ErrorKind::kCorrupt;
    std::string text = Where() + ": " + message;
    // An empty statement, as OpenHandle passes when the open fails, adds no suffix.
    if (!statement.empty()) text += " (in \"" + std::string(statement) + "\")";
    // One line, whatever the statement's layout.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    throw Error(kind, text);
  }

  // sqlite3_exec runs every statement in the text, so Create passes three statements in one call.
  void Exec(const char* sql) {
    CheckOpen();
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }

  // Every write runs inside the one transaction of this opened database.
  void BeginWrite() {
    CheckOpen();
    // When the connection is already inside a transaction (autocommit off) it is joined, not
    // nested, because a second BEGIN would fail.
    if (!in_transaction && sqlite3_get_autocommit(db)) {
      // IMMEDIATE takes the write lock now, so a competing writer makes this step fail after the
      // busy timeout, not some later statement.
      Exec("BEGIN IMMEDIATE");
      in_transaction = true;
    }
  }

  void Commit() {
    CheckOpen();
    // Only a transaction started by BeginWrite is committed here; without one this does nothing.
    if (in_transaction) {
      Exec("COMMIT");
      in_transaction = false;
    }
  }

  void Rollback() {
    // Any open transaction is undone, whoever began it. The result is not checked, so this can run
    // inside destructors and never throws.
    if (db != nullptr && !sqlite3_get_autocommit(db)) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    in_transaction = false;
  }

  void CloseHandle() {
    if (db != nullptr) {
      Rollback();
      // sqlite3_close_v2 defers the real close until the statements still open on the handle are
      // finalized.
      sqlite3_close_v2(db);
      db = nullptr;
    }
  }
};

namespace {

// A prepared statement, finalized on every path.
class Statement {
 public:
  // The text must already be SQLite SQL. Preparing throws through Fail with the engine's message.
  Statement(Connection& connection, const std::string& sqlite_sql) : connection_(connection) {
    connection.CheckOpen();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(connection.db, sqlite_sql.c_str(), static_cast<int>(sqlite_sql.size()),
                           &stmt_, &tail) != SQLITE_OK) {
      connection.Fail(sqlite_sql);
    }
    // A text holding only blanks or comments prepares successfully with a null statement, which is
    // refused here.
    if (stmt_ == nullptr) {
      throw Error(ErrorKind::kDatabase, connection.Where() + ": empty statement");
    }
    // tail points just past the first statement. Anything left that is not a blank or a semicolon
    // is a second statement, which Step would never run, so it is refused: "SELECT 1;;" passes,
    // "SELECT 1; SELECT 2" throws.
    for (; tail != nullptr && *tail != '\0'; ++tail) {
      if (*tail != ' ' && *tail != ';' && *tail != '\n' && *tail != '\r' && *tail != '\t') {
        sqlite3_finalize(stmt_);
        throw Error(ErrorKind::kDatabase,
                    connection.Where() + ": one statement at a time (in \"" + sqlite_sql + "\")");
      }
    }
    // Kept only for error messages.
    sql_ = sqlite_sql;
  }
  // Finalizing a null statement does nothing, so a failed constructor leaves nothing to clean up
  // here.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

  // Each Cell alternative maps to a binding; any other alternative binds NULL. SQLITE_TRANSIENT
  // makes SQLite copy the text, so the Cell may go before Step runs.
  void Bind(int index, const Cell& cell) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&cell)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&cell)) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&cell)) {
      rc =
          sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) connection_.Fail(sql_);
  }

  void BindAll(const std::vector<Value>& params) {
    // The number of parameter markers in the statement. A mismatch is refused before any binding,
    // since binding fewer would quietly leave the rest NULL.
    int expected = sqlite3_bind_parameter_count(stmt_);
    if (expected != static_cast<int>(params.size())) {
      throw Error(ErrorKind::kDatabase,
                  connection_.Where() + ": the statement takes " + std::to_string(expected) +
                      " values, " + std::to_string(params.size()) + " given (in \"" + sql_ + "\")");
    }
    // SQLite numbers parameters from 1.
    for (std::size_t i = 0; i < params.size(); ++i) Bind(static_cast<int>(i + 1), params[i].cell());
  }

  // True when a row is ready; false when done.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Fail never returns, so no return value is needed on this path.
    connection_.Fail(sql_);
  }

  Cell Column(int index) const {
    // Uses the storage class of the value in this row, not the column's declared type, so one
    // column can give different alternatives from row to row. Text and blob both take the default
    // branch and come back as std::string of the byte length, the pointer fetched before the size.
    switch (sqlite3_column_type(stmt_, index)) {
      case SQLITE_INTEGER:
        return std::int64_t{sqlite3_column_int64(stmt_, index)};
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, index);
      case SQLITE_NULL:
        return std::monostate{};
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        int size = sqlite3_column_bytes(stmt_, index);
        return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
      }
    }
  }

  const std::string& sql() const { return sql_; }

 private:
  Connection& connection_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};

// Jet's `like`, replacing SQLite's for every statement of the connection.
void LikeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // A NULL on either side yields NULL, as SQL LIKE does.
  if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
      sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // SQLite calls like(Y, X) for "X LIKE Y", so the pattern is the first argument and the text the
  // second.
  const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int pattern_size = sqlite3_value_bytes(argv[0]);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  int text_size = sqlite3_value_bytes(argv[1]);
  bool match = JetLike(std::string_view(text, static_cast<std::size_t>(text_size)),
                       std::string_view(pattern, static_cast<std::size_t>(pattern_size)));
  sqlite3_result_int(context, match ? 1 : 0);
}

// Opens the file with the given flags and sets up error codes, the lock wait and the Jet-style
// like. A failed open still fills db, so Fail can read its message and the Connection's destructor
// closes it.
std::shared_ptr<Connection> OpenHandle(const std::filesystem::path& path, int flags) {
  auto connection = std::make_shared<Connection>();
  connection->path = path;
  int rc = sqlite3_open_v2(path.c_str(), &connection->db, flags, nullptr);
  if (rc != SQLITE_OK) connection->Fail("");
  sqlite3_extended_result_codes(connection->db, 1);
  // Another connection holding the file (a second window on the same database) is waited for
  // a moment before the statement fails with the engine's "database is locked".
  sqlite3_busy_timeout(connection->db, 2000);
  // Only the two-argument form is replaced; "LIKE ... ESCAPE" calls the three-argument built-in.
  sqlite3_create_function(connection->db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          LikeFunction, nullptr, nullptr);
  return connection;
}

// The 16 compared bytes are "SQLite format 3" plus the literal's terminating zero. A file shorter
// than 16 bytes, an empty one included, fails the gcount test.
bool HasSqliteHeader(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 16> head{};
  in.read(head.data(), head.size());
  return in.gcount() == 16 && std::memcmp(head.data(), "SQLite format 3", 16) == 0;
}

// The existing file named by `path`, its last part looked up without regard to case.
std::optional<std::filesystem::path> ExistingFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return path;
  std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  auto found = common::FindEntryIgnoreCase(folder, path.filename().string());
  if (found && std::filesystem::is_regular_file(*found, ec))
    return path.parent_path() / found->filename();
  return std::nullopt;
}

// Embedded double quotes are doubled: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Only bytes a to z change, so UTF-8 multibyte sequences pass through untouched.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whole values below 1e15 print as integers (3.0 gives "3", -12.0 gives "-12"); anything else
// prints with 15 significant digits (0.1 gives "0.1", 1e20 gives "1e+20").
std::string FormatNumber(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(v));
  }
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%.15g", v);
  return buffer;
}

// Rounds to four decimals, halves away from zero: 1.23456 times 10000 is 12345.6, which rounds to
// 12346, giving 1.2346.
double RoundCurrency(double v) { return static_cast<double>(std::llround(v * 10000.0)) / 10000.0; }

std::string Trimmed(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  std::size_t e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

// The whole trimmed text must be one base-10 integer: " 42 " gives 42, "4.2" and out-of-range text
// (ERANGE) give nullopt.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

// strtod must use up the whole trimmed text ("1e3" gives 1000); infinities, written or from
// overflow, are rejected by the isfinite test.
std::optional<double> ParseDouble(std::string_view text) {
  std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Words compare without ASCII case ("yes" is true); blank text counts as false, and any other word
// gives nullopt.
std::optional<bool> ParseBoolean(std::string_view text) {
  std::string t = UpperAscii(Trimmed(text));
  if (t == "TRUE" || t == "YES" || t == "ON" || t == "-1" || t == "1" || t == "Y") return true;
  if (t == "FALSE" || t == "NO" || t == "OFF" || t == "0" || t == "N" || t.empty()) return false;
  return std::nullopt;
}

bool IsIntegerType(JetType t) {
  return t == JetType::kByte || t == JetType::kSmallInt || t == JetType::kInteger;
}
bool IsFloatType(JetType t) {
  return t == JetType::kFloat || t == JetType::kDouble || t == JetType::kCurrency;
}

// Counts code points by skipping continuation bytes of the form 10xxxxxx: "中文" is 6 bytes and 2
// characters.
std::size_t CountCharacters(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The text that Locate and Lookup compare: numbers in decimal, texts upper-cased in ASCII.
std::string KeyOf(const Cell& cell) {
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&cell)) return FormatNumber(*d);
  if (const auto* s = std::get_if<std::string>(&cell)) return UpperAscii(*s);
  // Null has a key of its own that starts with a control byte, so it matches only null. Integer 1
  // and text "1" share the key "1", and double 2.0 shares "2" with integer 2.
  return std::string("\x01null", 5);
}

// Header cells give trimmed text; an empty cell gives "", which the loader replaces; a number
// gives its key, so 2.0 names a column "2".
std::string HeaderName(const Cell& cell) {
  if (const auto* text = std::get_if<std::string>(&cell)) return Trimmed(*text);
  if (std::holds_alternative<std::monostate>(cell)) return "";
  return KeyOf(cell);
}

// "select <list> from <table> [where ...] [order by ...]" of SQLite text, split up.
struct OneTable {
  std::string list;
  std::string table;  // unquoted
  // Empty, or starting with WHERE or ORDER.
  std::string tail;
};

// Bytes from 0x80 up count as name bytes, so a UTF-8 name is never split.
bool IsNameByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || c == '#' || u >= 0x80;
}

// The position of `word` (upper case) as a whole word at quote and parenthesis depth 0.
std::size_t FindTopWord(std::string_view text, std::string_view word, std::size_t from) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    // Inside quotes only the closing quote matters; a doubled quote such as 'it''s' closes and
    // reopens, with the same effect.
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && (i == 0 || !IsNameByte(text[i - 1])) &&
               i + word.size() <= text.size() && UpperAscii(text.substr(i, word.size())) == word &&
               (i + word.size() == text.size() || !IsNameByte(text[i + word.size()]))) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Accepts only a plain select of one table. Any "(" in the list (functions, subqueries), DISTINCT,
// a join, a second table, an alias or GROUP BY gives nullopt. For `select a, b from "T" where a =
// 1;` the list is "a, b", the table T and the tail "where a = 1".
std::optional<OneTable> ParseOneTable(std::string_view sql) {
  std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || FindTopWord(sql, "SELECT", start) != start) {
    return std::nullopt;
  }
  std::size_t from = FindTopWord(sql, "FROM", start + 6);
  if (from == std::string_view::npos) return std::nullopt;
  OneTable one;
  // The text between SELECT and FROM, such as "*" or "a, b".
  one.list = Trimmed(sql.substr(start + 6, from - start - 6));
  if (one.list.empty() || one.list.find('(') != std::string::npos ||
      FindTopWord(one.list, "DISTINCT", 0) != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t i = from + 4;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  // Only double-quoted or bare names are read; in a quoted one a doubled quote stands for one
  // quote, and an unclosed quote gives nullopt.
  if (i < sql.size() && sql[i] == '"') {
    for (++i; i < sql.size(); ++i) {
      if (sql[i] == '"') {
        if (i + 1 < sql.size() && sql[i + 1] == '"') {
          one.table.push_back('"');
          ++i;
        } else {
          break;
        }
      } else {
        one.table.push_back(sql[i]);
      }
    }
    if (i >= sql.size()) return std::nullopt;
    ++i;
  } else {
    while (i < sql.size() && IsNameByte(sql[i])) one.table.push_back(sql[i++]);
  }
  if (one.table.empty()) return std::nullopt;
  std::string tail = Trimmed(sql.substr(i));
  while (!tail.empty() && tail.back() == ';') tail = Trimmed(tail.substr(0, tail.size() - 1));
  // What follows the table must begin with WHERE or ORDER, so a tail of "join U ..." or "x" (an
  // alias) is refused.
  if (!tail.empty() && FindTopWord(tail, "WHERE", 0) != 0 && FindTopWord(tail, "ORDER", 0) != 0) {
    return std::nullopt;
  }
  one.tail = tail;
  return one;
}

[[noreturn]] void BadConversion(const ColumnInfo& column, std::string_view what,
                                const std::string& utf8_value) {
  throw Error(ErrorKind::kInvalidArgument, "column " + column.name_utf8 + ": \"" + utf8_value +
                                               "\" is not " + std::string(what));
}

}  // namespace

// Reads the declared type's first word and any width in parentheses: "TEXT(50)" is kText of width
// 50, "TEXT" without parentheses is kMemo, "DOUBLE PRECISION" is kDouble, "LONG INTEGER" is
// kInteger, and an unknown word is kNone. atoi stops at the first non-digit, so "DECIMAL(10,2)"
// gives width 10 but kNone.
JetType JetTypeOfDeclared(std::string_view declared, int* width) {
  if (width != nullptr) *width = 0;
  std::string t = UpperAscii(Trimmed(declared));
  std::size_t paren = t.find('(');
  std::string name = Trimmed(t.substr(0, paren));
  if (paren != std::string::npos && width != nullptr) {
    *width = std::atoi(t.c_str() + paren + 1);
  }
  std::string first = name.substr(0, name.find(' '));
  if (first == "MEMO" || first == "LONGTEXT" || (first == "TEXT" && paren == std::string::npos)) {
    return JetType::kMemo;
  }
  if (first == "TEXT" || first == "VARCHAR" || first == "CHAR") return JetType::kText;
  if (first == "BYTE") return JetType::kByte;
  if (first == "SMALLINT") return JetType::kSmallInt;
  if (first == "INTEGER" || first == "INT" || first == "LONG" || first == "COUNTER" ||
      first == "AUTOINCREMENT") {
    return JetType::kInteger;
  }
  if (first == "FLOAT" || first == "REAL" || first == "SINGLE") return JetType::kFloat;
  if (first == "DOUBLE") return JetType::kDouble;
  if (first == "CURRENCY" || first == "MONEY") return JetType::kCurrency;
  if (first == "YESNO" || first == "BIT" || first == "LOGICAL") return JetType::kYesNo;
  if (first == "DATETIME" || first == "DATE") return JetType::kDateTime;
  return JetType::kNone;
}

// ---------------------------------------------------------------------------------------------
// Value and Field

Value::Value(std::string_view cp950) : cell_(common::Cp950ToUtf8(cp950)) {}

// A date-time is stored as ISO text, not as a number.
Value Value::DateTime(double day_count) { return Utf8(common::FormatIsoDateTime(day_count)); }

Value Value::Utf8(std::string utf8) {
  Value v;
  v.cell_ = std::move(utf8);
  return v;
}

Value Value::FromCell(Cell cell) {
  Value v;
  v.cell_ = std::move(cell);
  return v;
}

// Picks the output by the stored alternative, then by the column's type: integer 1 in a yes/no
// column gives "True", 12.34567 in a currency column gives "12.3457", and null gives "".
std::string Field::AsUtf8() const {
  JetType type = Type();
  if (const auto* s = std::get_if<std::string>(&cell_)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&cell_)) {
    if (type == JetType::kYesNo) return *i != 0 ? "True" : "False";
    if (type == JetType::kDateTime) return common::FormatIsoDateTime(static_cast<double>(*i));
    return std::to_string(*i);
  }
  if (const auto* d = std::get_if<double>(&cell_)) {
    if (type == JetType::kYesNo) return *d != 0 ? "True" : "False";
    if (type == JetType::kDateTime) return common::FormatIsoDateTime(*d);
    if (type == JetType::kCurrency) return FormatNumber(RoundCurrency(*d));
    return FormatNumber(*d);
  }
  return "";
}

std::string Field::AsText() const { return common::Utf8ToCp950(AsUtf8()); }

// Text is tried as an integer, then as blank (0), then as a number rounded half away from zero:
// "12.6" gives 13. Other text throws; null gives 0.
std::int64_t Field::AsInteger() const {
  if (const auto* i = std::get_if<std::int64_t>(&cell_)) return *i;
  if (const auto* d = std::get_if<double>(&cell_)) return std::llround(*d);
  if (const auto* s = std::get_if<std::string>(&cell_)) {
    if (auto v = ParseInteger(*s)) return *v;
    if (Trimmed(*s).empty()) return 0;
    if (auto d = ParseDouble(*s)) return std::llround(*d);
    BadConversion(info(), "an integer", *s);
  }
  return 0;
}

// Text is tried as a number and then as an ISO date-time, so date text read as a number yields its
// day count; blank text and null give 0.
double Field::AsFloat() const {
  if (const auto* i = std::get_if<std::int64_t>(&cell_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&cell_)) return *d;
  if (const auto* s = std::get_if<std::string>(&cell_)) {
    if (Trimmed(*s).empty()) return 0;
    if (auto d = ParseDouble(*s)) return *d;
    if (auto t = common::ParseIsoDateTime(*s)) return *t;
    BadConversion(info(), "a number", *s);
  }
  return 0;
}

double Field::AsCurrency() const { return RoundCurrency(AsFloat()); }

// Nonzero numbers are true; text goes through ParseBoolean, so blank is false and an unknown word
// throws.
bool Field::AsBoolean() const {
  if (const auto* i = std::get_if<std::int64_t>(&cell_)) return *i != 0;
  if (const auto* d = std::get_if<double>(&cell_)) return *d != 0;
  if (const auto* s = std::get_if<std::string>(&cell_)) {
    if (auto b = ParseBoolean(*s)) return *b;
    BadConversion(info(), "a yes/no value", *s);
  }
  return false;
}

// Text must be blank (0) or ISO; numbers are taken as day counts through AsFloat.
double Field::AsDateTime() const {
  if (const auto* s = std::get_if<std::string>(&cell_)) {
    if (Trimmed(*s).empty()) return 0;
    if (auto t = common::ParseIsoDateTime(Trimmed(*s))) return *t;
    BadConversion(info(), "a date-time", *s);
  }
  return AsFloat();
}

// ---------------------------------------------------------------------------------------------
// Recordset

namespace {

struct Row {
  // Zero for rows of a select that cannot be written.
  std::int64_t rowid = 0;
  std::vector<Cell> cells;
  // Deleted rows stay in the vector, so the row indexes held by the view and the Locate indexes
  // stay valid; this flag hides them instead.
  bool deleted = false;
};

// In kEdit and kAppend the buffer holds the pending values of the current or new row.
enum class EditMode { kBrowse, kEdit, kAppend };

}  // namespace

struct RecordsetState {
  std::shared_ptr<Connection> connection;
  // Shared with each Field made from this recordset.
  std::shared_ptr<std::vector<ColumnInfo>> columns = std::make_shared<std::vector<ColumnInfo>>();
  std::string table_utf8;   // base table; empty when the rows cannot be written
  // ReadBack selects through this list, so a written row shows the same columns in the same order
  // as the others.
  std::string select_list;  // of the original select, to read a written row back
  std::vector<Row> rows;
  // Equal to rows.size() when at end.
  std::size_t position = 0;
  // Kept apart from view, since a filter that matches nothing leaves view empty while still hiding
  // every row.
  bool filtered = false;
  std::vector<std::size_t> view;  // with a filter: the rows that pass, ascending

  EditMode mode = EditMode::kBrowse;
  // One cell per column while editing; dirty marks the columns that Set wrote, and only those are
  // sent by Post.
  std::vector<Cell> buffer;
  std::vector<bool> dirty;

  // Locate indexes: column set (indexes joined by ",") -> key -> row indexes ascending.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::size_t>>>
      indexes;
  // The column list behind each spec, so IndexAdd and IndexRemove can build a row's key for every
  // index.
  std::unordered_map<std::string, std::vector<std::size_t>> index_columns;
  // Column lists of Locate as the caller spells them ("CODE;REQ") -> column indexes.
  struct Located {
    std::vector<std::size_t> columns;
    // Points into indexes; references to unordered_map elements survive rehashing, so the pointer
    // stays valid while entries are added.
    const std::unordered_map<std::string, std::vector<std::size_t>>* index;
  };
  // Keyed by the caller's exact text, so "CODE;REQ" and "code; req" are separate entries that
  // resolve to the same index.
  std::unordered_map<std::string, Located> located_columns;

  std::string Where() const {
    std::string where = connection->Where();
    if (!table_utf8.empty()) where += ", table " + table_utf8;
    return where;
  }

  bool Writable() const { return !table_utf8.empty(); }

  // The caller's name is converted with Cp950ToUtf8 and compared without case; with duplicate
  // names the first column wins.
  std::optional<std::size_t> FindColumn(std::string_view name) const {
    std::string wanted = common::Cp950ToUtf8(name);
    for (std::size_t i = 0; i < columns->size(); ++i) {
      if (common::EqualsIgnoreCase((*columns)[i].name_utf8, wanted)) return i;
    }
    return std::nullopt;
  }

  std::size_t RequireColumn(std::string_view name) const {
    auto index = FindColumn(name);
    if (!index) {
      throw Error(ErrorKind::kNotFound, Where() + ": no column named " + common::Cp950ToUtf8(name));
    }
    return *index;
  }

  // view is ascending, so a binary search tests membership.
  bool Shown(std::size_t i) const {
    return !rows[i].deleted && (!filtered || std::binary_search(view.begin(), view.end(), i));
  }

  // Moves to the first row at or after `from` that is not deleted and passes any filter, or to
  // rows.size() when none is left.
  void SeekVisible(std::size_t from) {
    if (filtered) {
      auto it = std::lower_bound(view.begin(), view.end(), from);
      while (it != view.end() && rows[*it].deleted) ++it;
      position = it == view.end() ? rows.size() : *it;
      return;
    }
    position = from;
    while (position < rows.size() && rows[position].deleted) ++position;
  }

  // The rows passing a condition that is only "column = value" terms joined by AND, found
  // through the Locate indexes; nullopt for any other condition, which the engine evaluates.
  std::optional<std::vector<std::size_t>> MatchInMemory(std::string_view condition,
                                                        const std::vector<Value>& params) {
    std::vector<std::size_t> cols;
    std::string key;
    std::size_t next_param = 0;
    std::size_t i = 0;
    auto skip_blanks = [&] {
      while (i < condition.size() && std::isspace(static_cast<unsigned char>(condition[i]))) ++i;
    };
    while (true) {
      skip_blanks();
      std::string name;
      // A bracketed name may hold spaces and ends at the first "]".
      if (i < condition.size() && condition[i] == '[') {
        std::size_t close = condition.find(']', i);
        if (close == std::string_view::npos) return std::nullopt;
        name = condition.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        while (i < condition.size() && IsNameByte(condition[i])) name.push_back(condition[i++]);
      }
      // The name read here is UTF-8 while FindColumn takes Cp950 text, hence the conversion back.
      auto column = FindColumn(common::Utf8ToCp950(name));
      skip_blanks();
      if (name.empty() || !column || i >= condition.size() || condition[i] != '=') {
        return std::nullopt;
      }
      ++i;
      skip_blanks();
      Cell value;
      if (i < condition.size() && (condition[i] == '\'' || condition[i] == '"')) {
        char quote = condition[i];
        std::string text;
        // A doubled quote stands for one quote: 'O''Brien' gives O'Brien. An unclosed quote gives
        // nullopt.
        for (++i;; ++i) {
          if (i >= condition.size()) return std::nullopt;
          if (condition[i] == quote) {
            if (i + 1 < condition.size() && condition[i + 1] == quote) {
              ++i;
            } else {
              ++i;
              break;
            }
          }
          text.push_back(condition[i]);
        }
        value = text;
      } else if (i < condition.size() && condition[i] == '?') {
        if (next_param >= params.size()) return std::nullopt;
        value = params[next_param++].cell();
        ++i;
      } else {
        // Only an optional minus and digits are read; "1.5" reads "1", then finds "." where AND
        // should be and gives nullopt.
        std::string number;
        if (i < condition.size() && condition[i] == '-') number.push_back(condition[i++]);
        while (i < condition.size() && std::isdigit(static_cast<unsigned char>(condition[i]))) {
          number.push_back(condition[i++]);
        }
        auto v = ParseInteger(number);
        if (!v) return std::nullopt;
        value = *v;
      }
      // Where the engine would convert between text and number, let it.
      JetType type = (*columns)[*column].type;
      bool text_column = type == JetType::kText || type == JetType::kMemo;
      if (std::holds_alternative<std::monostate>(value) || std::holds_alternative<double>(value) ||
          (std::holds_alternative<std::string>(value) && !text_column)) {
        return std::nullopt;
      }
      cols.push_back(*column);
      // Built the same way as KeyOfRow, with 0x1f after each part, so it matches the index keys.
      key += KeyOf(value);
      key.push_back('\x1f');
      skip_blanks();
      if (i == condition.size()) break;
      // AND must be followed by whitespace; "AND" ending the text, or "ANDX", gives nullopt.
      if (i + 3 >= condition.size() || UpperAscii(condition.substr(i, 3)) != "AND" ||
          !std::isspace(static_cast<unsigned char>(condition[i + 3]))) {
        return std::nullopt;
      }
      i += 3;
    }
    // Every ? must be used; otherwise the engine path runs, where BindAll checks the count.
    if (next_param != params.size()) return std::nullopt;
    const auto& index = IndexFor(cols);
    auto found = index.find(key);
    std::vector<std::size_t> passing;
    if (found != index.end()) {
      // The index lists are ascending, so passing is ascending, as view requires.
      for (std::size_t r : found->second) {
        if (!rows[r].deleted) passing.push_back(r);
      }
    }
    return passing;
  }

  // While editing or appending, the buffer is the current row, so fields read the values not yet
  // posted.
  const std::vector<Cell>& Current() const {
    if (mode != EditMode::kBrowse) return buffer;
    if (position >= rows.size()) {
      throw Error(ErrorKind::kInvalidArgument, Where() + ": no current row (at end)");
    }
    return rows[position].cells;
  }

  std::string KeyOfRow(const std::vector<Cell>& cells, const std::vector<std::size_t>& cols) const {
    std::string key;
    for (std::size_t c : cols) {
      key += KeyOf(cells[c]);
      key.push_back('\x1f');
    }
    return key;
  }

  // Adds the row to every index built so far, keeping each list ascending by inserting at
  // lower_bound.
  void IndexAdd(std::size_t row) {
    for (auto& [spec, index] : indexes) {
      auto& list = index[KeyOfRow(rows[row].cells, index_columns[spec])];
      list.insert(std::lower_bound(list.begin(), list.end(), row), row);
    }
  }

  // Must run while the row still holds the cells it was indexed under, before they change.
  void IndexRemove(std::size_t row) {
    for (auto& [spec, index] : indexes) {
      auto it = index.find(KeyOfRow(rows[row].cells, index_columns[spec]));
      if (it == index.end()) continue;
      auto& list = it->second;
      auto at = std::lower_bound(list.begin(), list.end(), row);
      if (at != list.end() && *at == row) list.erase(at);
    }
  }

  // The spec lists the column indexes in order, {2, 0} giving "2,0,", so the order of columns
  // matters. On first use the index is built over every row not deleted, in ascending row order.
  const std::unordered_map<std::string, std::vector<std::size_t>>& IndexFor(
      const std::vector<std::size_t>& cols) {
    std::string spec;
    for (std::size_t c : cols) spec += std::to_string(c) + ",";
    auto found = indexes.find(spec);
    if (found != indexes.end()) return found->second;
    auto& index = indexes[spec];
    index_columns[spec] = cols;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].deleted) index[KeyOfRow(rows[r].cells, cols)].push_back(r);
    }
    return index;
  }

  // Splits the spec at ";", trims each name and resolves it (unknown names throw), then caches the
  // columns and their index. With values {"a1", 7} for "CODE;REQ" the key is "A1", 0x1f, "7",
  // 0x1f. Returns the lowest-numbered matching row that is shown.
  std::optional<std::size_t> FindRow(std::string_view columns_spec,
                                     const std::vector<Value>& values) {
    auto cached = located_columns.find(std::string(columns_spec));
    if (cached == located_columns.end()) {
      std::vector<std::size_t> found;
      std::string_view rest = columns_spec;
      while (true) {
        std::size_t semi = rest.find(';');
        found.push_back(RequireColumn(Trimmed(rest.substr(0, semi))));
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
      const auto* index = &IndexFor(found);
      cached = located_columns.emplace(std::string(columns_spec), Located{std::move(found), index})
                   .first;
    }
    const std::vector<std::size_t>& cols = cached->second.columns;
    // The count is checked on every call, even when the columns came from the cache.
    if (cols.size() != values.size()) {
      throw Error(ErrorKind::kInvalidArgument, Where() + ": " + std::to_string(cols.size()) +
                                                   " columns to locate by, " +
                                                   std::to_string(values.size()) + " values given");
    }
    std::string key;
    for (const Value& v : values) {
      key += KeyOf(v.cell());
      key.push_back('\x1f');
    }
    const auto& index = *cached->second.index;
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    for (std::size_t r : it->second) {
      if (Shown(r)) return r;
    }
    return std::nullopt;
  }

  void RequireWritable() const {
    if (!Writable()) {
      throw Error(ErrorKind::kInvalidArgument,
                  Where() + ": these rows cannot be written (not one table)");
    }
  }

  // The row `rowid` as the select presents it.
  std::vector<Cell> ReadBack(std::int64_t rowid) {
    // When no row has this rowid, every cell stays null.
    Statement stmt(*connection, "SELECT " + select_list + " FROM " + QuoteIdentifier(table_utf8) +
                                    " WHERE _rowid_ = ?");
    stmt.Bind(1, Cell{rowid});
    std::vector<Cell> cells(columns->size());
    if (stmt.Step()) {
      for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = stmt.Column(static_cast<int>(i));
    }
    return cells;
  }

  // Mode, buffer and dirty are cleared before writing, so when the write throws the edit is
  // dropped and the recordset is back in browse mode. Columns are named by origin_utf8, their name
  // in the table, not the select's alias.
  void Post() {
    if (mode == EditMode::kBrowse) return;
    EditMode was = mode;
    std::vector<Cell> values = std::move(buffer);
    std::vector<bool> changed = std::move(dirty);
    mode = EditMode::kBrowse;
    buffer.clear();
    dirty.clear();
    std::string names, marks, sets;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if (!changed[i]) continue;
      std::string name = QuoteIdentifier((*columns)[i].origin_utf8);
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      sets += (sets.empty() ? "" : ", ") + name + " = ?";
      order.push_back(i);
    }
    // The write joins the database's one transaction, which starts here when none is open.
    connection->BeginWrite();
    std::string table = QuoteIdentifier(table_utf8);
    if (was == EditMode::kAppend) {
      // With no column set, Append then Post adds a row made only of the table's defaults.
      std::string sql = order.empty()
                            ? "INSERT INTO " + table + " DEFAULT VALUES"
                            : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
      Statement stmt(*connection, sql);
      for (std::size_t k = 0; k < order.size(); ++k)
        stmt.Bind(static_cast<int>(k + 1), values[order[k]]);
      stmt.Step();
      Row row;
      // Reading the row back by its new rowid picks up the values the engine filled in, such as
      // defaults.
      row.rowid = sqlite3_last_insert_rowid(connection->db);
      row.cells = ReadBack(row.rowid);
      rows.push_back(std::move(row));
      position = rows.size() - 1;
      // The new row has the highest index, so push_back keeps view ascending; it stays visible
      // whether or not it meets the filter.
      if (filtered) view.push_back(position);
      IndexAdd(position);
    } else {
      // An edit that changed nothing writes nothing.
      if (order.empty()) return;
      Statement stmt(*connection, "UPDATE " + table + " SET " + sets + " WHERE _rowid_ = ?");
      for (std::size_t k = 0; k < order.size(); ++k)
        stmt.Bind(static_cast<int>(k + 1), values[order[k]]);
      stmt.Bind(static_cast<int>(order.size() + 1), Cell{rows[position].rowid});
      stmt.Step();
      // Removed under its old key, re-read, then added under its new key.
      IndexRemove(position);
      rows[position].cells = ReadBack(rows[position].rowid);
      IndexAdd(position);
    }
  }

  // The first Set on a browsing row starts an edit on its own, copying the current cells into the
  // buffer.
  void BeginEditIfBrowsing() {
    if (mode != EditMode::kBrowse) return;
    RequireWritable();
    if (position >= rows.size()) {
      throw Error(ErrorKind::kInvalidArgument, Where() + ": no current row to edit (at end)");
    }
    mode = EditMode::kEdit;
    buffer = rows[position].cells;
    dirty.assign(columns->size(), false);
  }

  // Edit mode begins before the checks, so it stays begun even when the value is then refused.
  // Columns with no origin in the table (expressions) cannot be written.
  void Set(std::size_t column, Cell value) {
    BeginEditIfBrowsing();
    const ColumnInfo& info = (*columns)[column];
    if (info.origin_utf8.empty()) {
      throw Error(ErrorKind::kInvalidArgument,
                  Where() + ": column " + info.name_utf8 + " is computed and cannot be written");
    }
    if (info.type == JetType::kText && info.width > 0) {
      if (const auto* s = std::get_if<std::string>(&value)) {
        // Widths count characters, not bytes: a column of width 4 accepts "中文字詞", which is 12
        // bytes.
        if (CountCharacters(*s) > static_cast<std::size_t>(info.width)) {
          throw Error(ErrorKind::kInvalidArgument,
                      Where() + ": \"" + *s + "\" is longer than the " +
                          std::to_string(info.width) + " characters of column " + info.name_utf8);
        }
      }
    }
    buffer[column] = std::move(value);
    dirty[column] = true;
  }
};

Recordset::Recordset(std::unique_ptr<RecordsetState> state) : state_(std::move(state)) {}
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::~Recordset() = default;

// Throws once the recordset is closed or moved from.
RecordsetState& Recordset::S() const {
  if (state_ == nullptr) throw Error(ErrorKind::kInvalidArgument, "the recordset is closed");
  return *state_;
}

bool Recordset::AtEnd() const {
  // A closed recordset counts as at end rather than throwing; while appending it is never at end,
  // so fields read the buffer.
  return state_ == nullptr || (S().mode != EditMode::kAppend && S().position >= S().rows.size());
}

// Any pending edit is posted first; at end the position stays at end.
void Recordset::Next() {
  S().Post();
  if (S().position < S().rows.size()) S().SeekVisible(S().position + 1);
}

void Recordset::First() {
  S().Post();
  S().SeekVisible(0);
}

void Recordset::Close() {
  if (state_ == nullptr) return;
  // Pending edits are posted before the state is dropped.
  state_->Post();
  state_.reset();
}

// Counts the rows not deleted among those shown; appended rows count too.
std::size_t Recordset::RecordCount() const {
  const RecordsetState& s = S();
  std::size_t n = 0;
  if (s.filtered) {
    for (std::size_t r : s.view) n += s.rows[r].deleted ? 0 : 1;
  } else {
    for (const Row& row : s.rows) n += row.deleted ? 0 : 1;
  }
  return n;
}

std::size_t Recordset::FieldCount() const { return S().columns->size(); }

// at() throws std::out_of_range for a bad index.
const ColumnInfo& Recordset::Column(std::size_t index) const { return S().columns->at(index); }

Field Recordset::FieldAt(std::size_t index) const {
  if (index >= S().columns->size()) {
    throw Error(ErrorKind::kNotFound,
                S().Where() + ": no column at position " + std::to_string(index));
  }
  return Field(S().columns, index, S().Current()[index]);
}

Field Recordset::FieldByName(std::string_view name) const {
  return FieldAt(S().RequireColumn(name));
}

std::optional<Field> Recordset::FindField(std::string_view name) const {
  auto index = S().FindColumn(name);
  if (!index) return std::nullopt;
  return FieldAt(*index);
}

bool Recordset::HasField(std::string_view name) const { return S().FindColumn(name).has_value(); }

// Posts first; the position moves only when a row matches.
bool Recordset::Locate(std::string_view columns, const std::vector<Value>& values) {
  S().Post();
  auto row = S().FindRow(columns, values);
  if (row) S().position = *row;
  return row.has_value();
}

std::optional<Field> Recordset::Lookup(std::string_view key_column, const Value& key,
                                       std::string_view result_column) {
  std::size_t result = S().RequireColumn(result_column);
  auto row = S().FindRow(key_column, {key});
  if (!row) return std::nullopt;
  return Field(S().columns, result, S().rows[*row].cells[result]);
}

void Recordset::SetFilter(std::string_view condition, const std::vector<Value>& params) {
  RecordsetState& s = S();
  s.Post();
  // Writable is required because the engine path maps its results back to rows by rowid.
  s.RequireWritable();
  std::string condition_utf8 = common::Cp950ToUtf8(condition);
  if (auto passing = s.MatchInMemory(condition_utf8, params)) {
    s.view = std::move(*passing);
  } else {
    // The condition is translated and run against the table's current contents, then mapped to
    // rows by rowid; the loop over rows keeps view ascending and leaves out deleted rows.
    Statement stmt(*s.connection, "SELECT _rowid_ FROM " + QuoteIdentifier(s.table_utf8) +
                                      " WHERE (" + TranslateJetSql(condition_utf8) + ")");
    stmt.BindAll(params);
    std::unordered_set<std::int64_t> rowids;
    while (stmt.Step()) rowids.insert(sqlite3_column_int64(stmt.get(), 0));
    s.view.clear();
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      if (!s.rows[r].deleted && rowids.count(s.rows[r].rowid) != 0) s.view.push_back(r);
    }
  }
  s.filtered = true;
  s.SeekVisible(0);
}

void Recordset::RemoveFilter() {
  S().Post();
  S().filtered = false;
  S().view.clear();
  S().SeekVisible(0);
}

// The new row starts all null with no column marked, so Post without Set inserts defaults.
void Recordset::Append() {
  S().Post();
  S().RequireWritable();
  S().mode = EditMode::kAppend;
  S().buffer.assign(S().columns->size(), Cell{});
  S().dirty.assign(S().columns->size(), false);
}

void Recordset::Edit() { S().BeginEditIfBrowsing(); }

void Recordset::Post() { S().Post(); }

// Drops the pending values; the position does not move.
void Recordset::Cancel() {
  S().mode = EditMode::kBrowse;
  S().buffer.clear();
  S().dirty.clear();
}

bool Recordset::Modified() const { return S().mode != EditMode::kBrowse; }

void Recordset::Delete() {
  RecordsetState& s = S();
  // A row being appended is only discarded; nothing is written.
  if (s.mode == EditMode::kAppend) {
    Cancel();
    return;
  }
  Cancel();
  s.RequireWritable();
  if (s.position >= s.rows.size()) {
    throw Error(ErrorKind::kInvalidArgument, s.Where() + ": no current row to delete (at end)");
  }
  // The delete joins the write transaction; the row is then hidden, not removed, and the position
  // moves to the next visible row.
  s.connection->BeginWrite();
  Statement stmt(*s.connection,
                 "DELETE FROM " + QuoteIdentifier(s.table_utf8) + " WHERE _rowid_ = ?");
  stmt.Bind(1, Cell{s.rows[s.position].rowid});
  stmt.Step();
  s.IndexRemove(s.position);
  s.rows[s.position].deleted = true;
  s.SeekVisible(s.position + 1);
}

void Recordset::SetText(std::string_view name, std::string_view cp950) {
  SetUtf8(name, common::Cp950ToUtf8(cp950));
}

// Converts the text by the column's type: "42" into an integer column gives 42, and blank gives
// null; "1.23456" into currency gives 1.2346; "yes" into yes/no gives -1, while blank gives 0, not
// null; date-time text is parsed and stored again in ISO form; other columns keep the text.
void Recordset::SetUtf8(std::string_view name, std::string_view utf8) {
  std::size_t c = S().RequireColumn(name);
  const ColumnInfo& info = (*S().columns)[c];
  std::string text(utf8);
  if (IsIntegerType(info.type)) {
    if (Trimmed(text).empty()) return S().Set(c, std::monostate{});
    auto v = ParseInteger(text);
    if (!v) BadConversion(info, "an integer", text);
    return S().Set(c, *v);
  }
  if (IsFloatType(info.type)) {
    if (Trimmed(text).empty()) return S().Set(c, std::monostate{});
    auto v = ParseDouble(text);
    if (!v) BadConversion(info, "a number", text);
    return S().Set(c, info.type == JetType::kCurrency ? RoundCurrency(*v) : *v);
  }
  if (info.type == JetType::kYesNo) {
    auto v = ParseBoolean(text);
    if (!v) BadConversion(info, "a yes/no value", text);
    return S().Set(c, std::int64_t{*v ? -1 : 0});
  }
  if (info.type == JetType::kDateTime) {
    if (Trimmed(text).empty()) return S().Set(c, std::monostate{});
    auto v = common::ParseIsoDateTime(Trimmed(text));
    if (!v) BadConversion(info, "a date-time", text);
    return S().Set(c, common::FormatIsoDateTime(*v));
  }
  S().Set(c, std::move(text));
}

// 5 into a text column gives "5", into yes/no -1, and into a date-time column day 5 in ISO form.
void Recordset::SetInteger(std::string_view name, std::int64_t value) {
  std::size_t c = S().RequireColumn(name);
  JetType type = (*S().columns)[c].type;
  if (type == JetType::kText || type == JetType::kMemo) {
    return S().Set(c, std::to_string(value));
  }
  if (type == JetType::kYesNo) return S().Set(c, std::int64_t{value != 0 ? -1 : 0});
  if (type == JetType::kDateTime) {
    return S().Set(c, common::FormatIsoDateTime(static_cast<double>(value)));
  }
  if (IsFloatType(type)) return S().Set(c, static_cast<double>(value));
  S().Set(c, value);
}

// 2.5 into an integer column gives 3 by llround; currency columns are rounded to four decimals.
void Recordset::SetFloat(std::string_view name, double value) {
  std::size_t c = S().RequireColumn(name);
  JetType type = (*S().columns)[c].type;
  if (type == JetType::kText || type == JetType::kMemo) return S().Set(c, FormatNumber(value));
  if (type == JetType::kYesNo) return S().Set(c, std::int64_t{value != 0 ? -1 : 0});
  if (type == JetType::kDateTime) return S().Set(c, common::FormatIsoDateTime(value));
  if (IsIntegerType(type)) return S().Set(c, std::int64_t{std::llround(value)});
  if (type == JetType::kCurrency) return S().Set(c, RoundCurrency(value));
  S().Set(c, value);
}

void Recordset::SetCurrency(std::string_view name, double value) {
  // Rounded here and again by SetFloat for a currency column, which changes nothing the second
  // time.
  SetFloat(name, RoundCurrency(value));
}

// True is stored as -1 in every column that is not text or memo.
void Recordset::SetBoolean(std::string_view name, bool value) {
  std::size_t c = S().RequireColumn(name);
  JetType type = (*S().columns)[c].type;
  if (type == JetType::kText || type == JetType::kMemo) {
    return S().Set(c, std::string(value ? "True" : "False"));
  }
  S().Set(c, std::int64_t{value ? -1 : 0});
}

// Number columns get the day count itself; the others get ISO text.
void Recordset::SetDateTime(std::string_view name, double day_count) {
  std::size_t c = S().RequireColumn(name);
  JetType type = (*S().columns)[c].type;
  if (IsIntegerType(type) || IsFloatType(type)) return SetFloat(name, day_count);
  S().Set(c, common::FormatIsoDateTime(day_count));
}

void Recordset::SetNull(std::string_view name) {
  S().Set(S().RequireColumn(name), std::monostate{});
}

// Dispatches on the source's stored alternative to the named setters, so the target column's type
// decides the conversion.
void Recordset::SetFieldAt(std::size_t index, const Field& from) {
  if (index >= S().columns->size()) {
    throw Error(ErrorKind::kNotFound,
                S().Where() + ": no column at position " + std::to_string(index));
  }
  std::string name = (*S().columns)[index].name;
  const Cell& cell = from.cell();
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return SetInteger(name, *i);
  if (const auto* d = std::get_if<double>(&cell)) return SetFloat(name, *d);
  if (const auto* s = std::get_if<std::string>(&cell)) return SetUtf8(name, *s);
  SetNull(name);
}

// ---------------------------------------------------------------------------------------------
// JetDatabase

JetDatabase::JetDatabase(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), uncaught_at_open_(std::uncaught_exceptions()) {}

JetDatabase::JetDatabase(JetDatabase&&) noexcept = default;
// Any transaction this database began is committed before its connection closes, as the destructor
// does when no exception is unwinding.
JetDatabase& JetDatabase::operator=(JetDatabase&& other) noexcept {
  if (this != &other) {
    if (connection_ != nullptr && connection_->db != nullptr) {
      if (connection_->in_transaction)
        sqlite3_exec(connection_->db, "COMMIT", nullptr, nullptr, nullptr);
      connection_->CloseHandle();
    }
    connection_ = std::move(other.connection_);
    uncaught_at_open_ = other.uncaught_at_open_;
  }
  return *this;
}

// Comparing with the count taken at open means a database opened inside a handler, while one
// exception is in flight, still commits when destroyed normally there; without a commit,
// CloseHandle rolls back.
JetDatabase::~JetDatabase() {
  if (connection_ == nullptr || connection_->db == nullptr) return;
  // Leaving because of an exception: what this run wrote is undone. Otherwise it is kept.
  if (std::uncaught_exceptions() <= uncaught_at_open_ && connection_->in_transaction) {
    sqlite3_exec(connection_->db, "COMMIT", nullptr, nullptr, nullptr);
  }
  connection_->CloseHandle();
}

// Finds the file (see ExistingFile), checks the header, and opens it read-only when the owner
// write permission is missing.
JetDatabase JetDatabase::Open(const std::filesystem::path& path) {
  auto existing = ExistingFile(path);
  if (!existing) {
    throw Error(ErrorKind::kNotFound,
                "\"" + common::PathForMessage(path) + "\": no such database file");
  }
  if (!HasSqliteHeader(*existing)) {
    throw Error(ErrorKind::kFormat, "\"" + common::PathForMessage(*existing) +
                                        "\": not a clinic database (not a SQLite file)");
  }
  std::error_code ec;
  auto perms = std::filesystem::status(*existing, ec).permissions();
  bool writable = (perms & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
  auto connection = OpenHandle(*existing, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  // A file with the right header but damaged pages shows here, before any statement of the run.
  connection->Exec("SELECT count(*) FROM sqlite_master");
  return JetDatabase(std::move(connection));
}

// Splits the text into key=value pairs at ";", compares keys without ASCII case and strips
// surrounding quotes from values: for `Data Source="a.xls";Extended Properties="Excel 8.0"` it
// opens the workbook. Pairs without "=" are skipped, and the last Data Source wins.
JetDatabase JetDatabase::OpenConnection(std::string_view connection_text) {
  std::optional<std::string> source;
  bool excel = false;
  std::string_view rest = connection_text;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = UpperAscii(Trimmed(part.substr(0, eq)));
    std::string value = Trimmed(part.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "DATA SOURCE") source = value;
    if (key == "EXTENDED PROPERTIES" && UpperAscii(value).find("EXCEL") != std::string::npos) {
      excel = true;
    }
  }
  if (!source || source->empty()) {
    throw Error(ErrorKind::kInvalidArgument, "connection text names no data source: \"" +
                                                 common::Cp950ToUtf8(connection_text) + "\"");
  }
  std::filesystem::path path = common::PathFromText(*source);
  return excel ? OpenWorkbook(path) : Open(path);
}

namespace {
// Declared here because the template is defined after OpenWorkbook, which uses it.
template <typename Workbook>
void LoadWorkbookTables(Connection& connection_ref, const Workbook& workbook);
}  // namespace

// The rows live in an in-memory database; the file path is kept only for messages and path(). The
// tables load inside one transaction begun through Exec, so in_transaction stays false, and the
// database is then made query-only, so later writes fail in the engine.
JetDatabase JetDatabase::OpenWorkbook(const std::filesystem::path& path) {
  auto existing = ExistingFile(path);
  std::filesystem::path file = existing.value_or(path);
  auto connection = OpenHandle(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  connection->path = file;
  connection->workbook = true;
  connection->Exec("BEGIN");
  // .xlsx is a zip archive; anything else is read as .xls (which refuses what it is not).
  if (IsZipArchive(file)) {
    LoadWorkbookTables(*connection, XlsxWorkbook(file));
  } else {
    LoadWorkbookTables(*connection, XlsWorkbook(file));
  }
  connection->Exec("COMMIT");
  // The rows are the workbook's; nothing written to them would reach the file.
  connection->Exec("PRAGMA query_only = 1");
  return JetDatabase(std::move(connection));
}

namespace {

// One table per sheet, named sheet + "$", columns named from the first row.
template <typename Workbook>
void LoadWorkbookTables(Connection& connection_ref, const Workbook& workbook) {
  Connection* connection = &connection_ref;
  // Sheet "Sheet1" becomes table "Sheet1$".
  for (std::size_t s = 0; s < workbook.SheetNames().size(); ++s) {
    std::string table = workbook.SheetNames()[s] + "$";
    bool header = true;
    std::unique_ptr<Statement> insert;
    std::size_t width = 0;
    // The callback gets one row at a time; the first row makes the table and the later ones are
    // inserted.
    workbook.ReadSheet(s, [&](const std::vector<Cell>& cells) {
      if (header) {
        // Column names from the first row, as the workbook provider names them.
        header = false;
        width = cells.size();
        std::vector<std::string> names;
        std::unordered_set<std::string> seen;
        std::string create = "CREATE TABLE " + QuoteIdentifier(table) + " (";
        std::string marks;
        for (std::size_t c = 0; c < cells.size(); ++c) {
          std::string name = HeaderName(cells[c]);
          // A "." in a header becomes "#": "No." gives "No#".
          std::replace(name.begin(), name.end(), '.', '#');
          // Empty names and names repeated without ASCII case take "F" and their position: headers
          // {"Code", "", "code"} give Code, F2 and F3.
          if (name.empty() || !seen.insert(UpperAscii(name)).second) {
            name = "F" + std::to_string(c + 1);
            seen.insert(name);
          }
          create += (c ? ", " : "") + QuoteIdentifier(name);
          marks += c ? ", ?" : "?";
        }
        // A first row with no cells gives a table with the one column F1 and no insert, so the
        // sheet's later rows are skipped.
        if (cells.empty()) create += "\"F1\"";
        connection->Exec((create + ")").c_str());
        if (!cells.empty()) {
          insert = std::make_unique<Statement>(
              *connection, "INSERT INTO " + QuoteIdentifier(table) + " VALUES (" + marks + ")");
        }
        return;
      }
      if (insert == nullptr) return;
      // Reset lets the one prepared insert run again; every parameter is bound anew below.
      sqlite3_reset(insert->get());
      // Rows of an .xlsx sheet can be shorter or longer than its first row.
      for (std::size_t c = 0; c < width; ++c) {
        insert->Bind(static_cast<int>(c + 1), c < cells.size() ? cells[c] : Cell{});
      }
      insert->Step();
    });
    // A sheet with no rows still gets a table.
    if (header) {
      connection->Exec(("CREATE TABLE " + QuoteIdentifier(table) + " (\"F1\")").c_str());
    }
  }
}

}  // namespace

// Refuses a path that exists; with the error_code overload, a failed existence check counts as
// absent.
JetDatabase JetDatabase::Create(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    throw Error(ErrorKind::kIo, "\"" + common::PathForMessage(path) + "\": already exists");
  }
  auto connection = OpenHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Write the file header now, so that the new file is a database even before its first table.
  connection->Exec(
      "PRAGMA application_id = 0; CREATE TABLE hisconv_new(x); DROP TABLE hisconv_new");
  return JetDatabase(std::move(connection));
}

// For a workbook this is the workbook file.
const std::filesystem::path& JetDatabase::path() const { return connection_->path; }

bool JetDatabase::IsWorkbook() const { return connection_->workbook; }

// The text is converted with Cp950ToUtf8 and translated; a statement that writes opens the
// transaction first, and any rows it returns are discarded. sqlite3_changes counts the latest
// INSERT, UPDATE or DELETE, so a read returns the previous write's count.
int JetDatabase::Execute(std::string_view sql, const std::vector<Value>& params) {
  Statement stmt(*connection_, TranslateJetSql(common::Cp950ToUtf8(sql)));
  stmt.BindAll(params);
  if (!sqlite3_stmt_readonly(stmt.get())) connection_->BeginWrite();
  while (stmt.Step()) {
  }
  return sqlite3_changes(connection_->db);
}

// Runs each split statement in order without parameters; one that fails throws and the ones after
// it do not run.
void JetDatabase::ExecuteScript(std::string_view sql) {
  for (const std::string& statement : SplitJetStatements(common::Cp950ToUtf8(sql))) {
    Statement stmt(*connection_, TranslateJetSql(statement));
    if (!sqlite3_stmt_readonly(stmt.get())) connection_->BeginWrite();
    while (stmt.Step()) {
    }
  }
}

// Every row is read before returning and the statement is finalized, so the recordset holds no
// open statement.
Recordset JetDatabase::Select(std::string_view sql, const std::vector<Value>& params) {
  std::string translated = TranslateJetSql(common::Cp950ToUtf8(sql));
  auto state = std::make_unique<RecordsetState>();
  state->connection = connection_;
  // A select of one table can write its rows back: it is read with the rowid beside them.
  std::optional<OneTable> one = connection_->workbook ? std::nullopt : ParseOneTable(translated);
  bool one_table = one.has_value();
  std::string table = one_table ? one->table : "";
  // "select a from T where x = 1" becomes `SELECT _rowid_, a FROM "T" where x = 1`; column 0 is
  // the rowid, which the loops below skip.
  std::string run = one_table ? "SELECT _rowid_, " + one->list + " FROM " + QuoteIdentifier(table) +
                                    " " + one->tail
                              : translated;
  std::unique_ptr<Statement> stmt;
  // Preparing with _rowid_ fails for a view or a table without rowids.
  try {
    stmt = std::make_unique<Statement>(*connection_, run);
  } catch (const Error&) {
    // A view or a table without rowids: read only, as the statement stands.
    if (!one_table) throw;
    one_table = false;
    run = translated;
    stmt = std::make_unique<Statement>(*connection_, run);
  }
  stmt->BindAll(params);
  if (!sqlite3_stmt_readonly(stmt->get())) connection_->BeginWrite();
  int count = sqlite3_column_count(stmt->get());
  int first = one_table ? 1 : 0;
  for (int i = first; i < count; ++i) {
    ColumnInfo info;
    const char* name = sqlite3_column_name(stmt->get(), i);
    info.name_utf8 = name != nullptr ? name : "";
    info.name = common::Utf8ToCp950(info.name_utf8);
    const char* declared = sqlite3_column_decltype(stmt->get(), i);
    info.type = declared != nullptr ? JetTypeOfDeclared(declared, &info.width) : JetType::kNone;
    const char* origin = sqlite3_column_origin_name(stmt->get(), i);
    const char* origin_table = sqlite3_column_table_name(stmt->get(), i);
    // Only columns taken straight from that table get an origin, so expressions stay read-only
    // while an aliased column writes to its table column.
    if (one_table && origin != nullptr && origin_table != nullptr &&
        common::EqualsIgnoreCase(origin_table, table)) {
      info.origin_utf8 = origin;
    }
    state->columns->push_back(std::move(info));
  }
  while (stmt->Step()) {
    Row row;
    if (one_table) row.rowid = sqlite3_column_int64(stmt->get(), 0);
    row.cells.reserve(static_cast<std::size_t>(count - first));
    for (int i = first; i < count; ++i) row.cells.push_back(stmt->Column(i));
    state->rows.push_back(std::move(row));
  }
  // Set only when the rowid select prepared, so fallbacks and other selects stay read-only.
  if (one_table) {
    state->table_utf8 = table;
    state->select_list = one->list;
  }
  state->position = 0;
  return Recordset(std::move(state));
}

Recordset JetDatabase::OpenTable(std::string_view table) {
  // A bracketed name ends at the first "]": such a name could not be a table, only more SQL.
  if (table.find(']') != std::string_view::npos) {
    throw Error(ErrorKind::kInvalidArgument,
                "no table can be named \"" + common::Cp950ToUtf8(table) + "\"");
  }
  // Reads the whole table through Select, so it is writable when the one-table rewrite succeeds.
  return Select("select * from [" + std::string(table) + "]");
}

// Lists tables in sqlite_master rowid order, converted with Utf8ToCp950, leaving out views and
// SQLite's internal sqlite_ tables.
std::vector<std::string> JetDatabase::TableNames() {
  Statement stmt(*connection_,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> "
                 "'sqlite_' ORDER BY rowid");
  std::vector<std::string> names;
  while (stmt.Step()) names.push_back(common::Utf8ToCp950(std::get<std::string>(stmt.Column(0))));
  return names;
}

// Rows changed by the latest INSERT, UPDATE or DELETE on the connection.
int JetDatabase::Changes() const {
  connection_->CheckOpen();
  return sqlite3_changes(connection_->db);
}

// Undoes every write since the transaction began, whichever recordset made it; rows already read
// into recordsets keep their values.
void JetDatabase::Rollback() {
  connection_->CheckOpen();
  connection_->Rollback();
}

void JetDatabase::Commit() { connection_->Commit(); }

// Commits, then closes; recordsets still open keep their rows but fail at their next statement.
void JetDatabase::Close() {
  if (connection_ == nullptr || connection_->db == nullptr) return;
  connection_->Commit();
  connection_->CloseHandle();
}

}  // namespace hisconv::data
