#ifndef HISCONV_DATA_JET_DATABASE_H_
#define HISCONV_DATA_JET_DATABASE_H_

// The clinic databases (OPD.mdb, PERSONAL.mdb, ANTCHECK.MDB, ICD10CM.MDB, MX.mdb): SQLite files
// that keep their .mdb names, reached through an API shaped like the Jet access the system's
// logic was written against. Workbooks (.xls) are reached through the same API.
//
// Texts given to and returned by this API are cp950 unless said otherwise; paths are
// file-system paths; Error messages are UTF-8 and name the file.
//
// Storage: text columns hold UTF-8; integers INTEGER; currency REAL rounded to four decimals;
// yes/no -1 or 0; date-times ISO-8601 text "2026-12-12 10:00:00.000". A column's Jet type is its
// declared type in the schema: TEXT(n), MEMO, BYTE, SMALLINT, INTEGER, INTEGER PRIMARY KEY
// AUTOINCREMENT (counter), FLOAT, DOUBLE, CURRENCY, YESNO, DATETIME.
//
// Writes: the first write on an opened database starts one transaction; Commit() and Close()
// commit it, and destroying the object commits it too unless an exception is unwinding, in
// which case everything written since the last commit is rolled back. Only Close() and Commit()
// can report a failing commit, so operations end with Close(). While the transaction is open the
// file is locked for other writers: a second JetDatabase on the same file that writes waits two
// seconds and then fails with "database is locked", and a copy of the file does not hold the
// uncommitted rows.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hisconv::data {

enum class JetType {
  kNone,  // no declared type (expressions, workbook cells): presented by what is stored
  kText,
  kMemo,
  kByte,
  kSmallInt,
  kInteger,
  kFloat,
  kDouble,
  kCurrency,
  kYesNo,
  kDateTime,
};

// The Jet type of a declared column type ("TEXT(20)", "CURRENCY", ...), with the width of a
// TEXT(n) in `width` (0 when none). Unknown names give kNone.
JetType JetTypeOfDeclared(std::string_view declared, int* width = nullptr);

// One stored value: null, integer, floating or text (UTF-8 inside).
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

// A value given to the engine: a bound parameter, a Locate key. Texts are cp950.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  template <std::integral T>
  Value(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::same_as<T, bool>) {
      cell_ = std::int64_t{v ? -1 : 0};
    } else {
      cell_ = static_cast<std::int64_t>(v);
    }
  }
  Value(double v) : cell_(v) {}   // NOLINT(google-explicit-constructor)
  Value(std::string_view cp950);  // NOLINT(google-explicit-constructor)
  Value(const std::string& cp950) : Value(std::string_view(cp950)) {}  // NOLINT
  Value(const char* cp950) : Value(std::string_view(cp950)) {}         // NOLINT
  // A date-time (day count) as the ISO text it is stored as.
  static Value DateTime(double day_count);
  // A text already in UTF-8 (the command line's parameters).
  static Value Utf8(std::string utf8);
  static Value FromCell(Cell cell);

  const Cell& cell() const { return cell_; }

 private:
  Cell cell_;
};

// Where a column of a result comes from and how to present it.
struct ColumnInfo {
  std::string name;  // cp950
  std::string name_utf8;
  JetType type = JetType::kNone;
  int width = 0;            // characters of a TEXT(n)
  std::string origin_utf8;  // the column of the base table it can be written to; empty if none
};

// One field of the current row, copied out. Reading follows the column's Jet type: text of a
// null is empty, numbers of a null are 0, a yes/no reads as text "True"/"False", a date-time as
// a day count. Conversions that cannot be made (text "abc" as an integer) throw
// Error(kInvalidArgument) naming the column.
class Field {
 public:
  Field(std::shared_ptr<const std::vector<ColumnInfo>> columns, std::size_t index, Cell cell)
      : columns_(std::move(columns)), index_(index), cell_(std::move(cell)) {}

  const std::string& Name() const { return info().name; }  // cp950
  JetType Type() const { return info().type; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(cell_); }
  std::string AsText() const;  // cp950
  std::string AsUtf8() const;  // the same text in UTF-8, exactly as stored
  std::int64_t AsInteger() const;
  double AsFloat() const;
  double AsCurrency() const;  // rounded to four decimals
  bool AsBoolean() const;
  double AsDateTime() const;  // day count; 0 for null
  const Cell& cell() const { return cell_; }
  const ColumnInfo& info() const { return (*columns_)[index_]; }

 private:
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  std::size_t index_;
  Cell cell_;
};

struct Connection;
struct RecordsetState;

// The rows of a select (or of a whole table), held in memory in the engine's order, with a
// cursor. When the select reads one table ("select * from T where ..."; a whole table opened by
// name), rows can be appended, edited and deleted through it, written at once into the
// database (inside its transaction). The rows are those of the moment of the select: what other
// statements or recordsets write afterwards is not seen here (select again to see it).
//
// Editing follows the Jet cursor: Append() starts a new row, setting a field of the current
// row starts editing it, Post() writes, Cancel() drops the change. Moving (Next, First,
// Locate, SetFilter) and Close() post a pending change first. A Post that the engine refuses
// (duplicate key, missing column) throws Error(kDatabase) and drops the pending change.
// Destroying a recordset drops a pending change without writing it.
class Recordset {
 public:
  Recordset(Recordset&&) noexcept;
  Recordset& operator=(Recordset&&) noexcept;
  ~Recordset();

  // Cursor. AtEnd() is true past the last visible row (and at once for no rows, and once
  // closed). Every other call on a closed recordset throws Error(kInvalidArgument).
  bool AtEnd() const;
  void Next();
  void First();
  // Posts a pending change and releases the rows.
  void Close();
  // Visible rows (with a filter: those that pass it).
  std::size_t RecordCount() const;

  // Fields of the current row. FieldByName throws Error(kNotFound) for a column that is not
  // there and Error(kInvalidArgument) at the end; FindField gives nullopt for a column that is
  // not there. Names match without regard to case.
  std::size_t FieldCount() const;
  const ColumnInfo& Column(std::size_t index) const;
  Field FieldByName(std::string_view name) const;
  Field FieldAt(std::size_t index) const;
  std::optional<Field> FindField(std::string_view name) const;
  bool HasField(std::string_view name) const;

  // Moves to the first visible row whose column (or columns joined by ";") equal the given
  // value(s), texts compared without regard to ASCII case; true when found, otherwise the
  // cursor stays. Served from an in-memory index built on the first Locate of each column set
  // and kept up to date by this recordset's own writes.
  bool Locate(std::string_view columns, const std::vector<Value>& values);
  bool Locate(std::string_view column, const Value& value) {
    return Locate(column, std::vector<Value>{value});
  }
  // Column `result_column` of the first visible row whose `key_column` equals `key`, without
  // moving the cursor; nullopt when there is none.
  std::optional<Field> Lookup(std::string_view key_column, const Value& key,
                              std::string_view result_column);

  // Shows only the rows that pass `condition` (a Jet where-condition, such as
  // "DXname=? and SubSetNo=?"; values bound as parameters), keeping table order, until
  // RemoveFilter(). Rows appended while filtered stay visible. Moves to the first visible row.
  // A condition of "column = value" terms joined by AND is answered from the Locate indexes
  // (the order sets filter once per diagnosis and group); any other goes to the engine.
  void SetFilter(std::string_view condition, const std::vector<Value>& params = {});
  void RemoveFilter();

  // Editing (see above). Each throws Error(kInvalidArgument) on a recordset that cannot be
  // written (a join, an expression) or without a current row.
  void Append();
  void Edit();
  void Post();
  void Cancel();
  // Deletes the current row and moves to the next.
  void Delete();
  bool Modified() const;

  // Writes of the current row's fields, converted to the column's Jet type: a text longer than
  // a TEXT(n) column's width, or text that is not a number for a numeric column, throws
  // Error(kInvalidArgument); an empty text sets a numeric column to null.
  void SetText(std::string_view name, std::string_view cp950);
  void SetUtf8(std::string_view name, std::string_view utf8);
  void SetInteger(std::string_view name, std::int64_t value);
  void SetFloat(std::string_view name, double value);
  void SetCurrency(std::string_view name, double value);
  void SetBoolean(std::string_view name, bool value);
  void SetDateTime(std::string_view name, double day_count);
  void SetNull(std::string_view name);
  // The stored value of `from` (a field of another row or database) into column `index`.
  void SetFieldAt(std::size_t index, const Field& from);

 private:
  friend class JetDatabase;
  explicit Recordset(std::unique_ptr<RecordsetState> state);
  // The open state; Error(kInvalidArgument) once closed.
  RecordsetState& S() const;
  std::unique_ptr<RecordsetState> state_;
};

class JetDatabase {
 public:
  // Opens a clinic database. A path that does not exist (its last part looked up without
  // regard to case) throws Error(kNotFound); a file that is not a SQLite database throws
  // Error(kFormat); both name the file. Read-only files are opened for reading.
  static JetDatabase Open(const std::filesystem::path& path);
  // Opens by the connection text "Provider=...;Data Source=<path>;Persist Security Info=False"
  // (cp950); with "Extended Properties=Excel 8.0" the file is opened as a workbook.
  // Error(kInvalidArgument) when the text names no data source.
  static JetDatabase OpenConnection(std::string_view connection_text);
  // Opens an .xls or .xlsx workbook (told apart by content) read-only: each sheet is a table named
  // sheet name + "$" whose columns are named from the sheet's first row (blank or repeated names
  // become F1, F2, ... by position) and whose rows are the sheet's other rows. Error(kNotFound) for
  // a missing file, Error(kFormat) or Error(kCorrupt) for a file that is not a readable workbook.
  static JetDatabase OpenWorkbook(const std::filesystem::path& path);
  // Creates a new empty database; Error(kIo) when the file exists or cannot be created.
  static JetDatabase Create(const std::filesystem::path& path);

  JetDatabase(JetDatabase&&) noexcept;
  JetDatabase& operator=(JetDatabase&&) noexcept;
  ~JetDatabase();

  const std::filesystem::path& path() const;
  bool IsWorkbook() const;

  // Runs one Jet statement with "?" placeholders bound to `params` in order; returns the number
  // of rows changed. Throws Error(kNotFound) for a missing table or column, Error(kDatabase) for
  // any other refusal (bad SQL, duplicate key, more than one statement).
  int Execute(std::string_view sql, const std::vector<Value>& params = {});
  // Runs statements separated by ";" (a schema, seed rows) one after the other, without values.
  // Errors as Execute, naming the statement that failed; earlier ones stay in the transaction.
  void ExecuteScript(std::string_view sql);
  // Runs one select; its rows in a Recordset positioned on the first row. Errors as Execute. A
  // statement without result columns runs and gives a recordset without fields or rows.
  Recordset Select(std::string_view sql, const std::vector<Value>& params = {});
  // A whole table (cp950 name) for browsing, Locate, append, edit and delete.
  Recordset OpenTable(std::string_view table);
  // Names of the tables (cp950), in the order they were created (sheet order of a workbook).
  std::vector<std::string> TableNames();
  // Rows changed by the last statement (Execute, or a statement run through Select).
  int Changes() const;

  void Commit();
  // Undoes everything written since the last commit (an operation that was stopped). Rows that
  // recordsets of this database hold in memory are not reverted: close them first.
  void Rollback();
  // Commits and closes; later calls on this object or its recordsets throw Error(kIo).
  void Close();

 private:
  explicit JetDatabase(std::shared_ptr<Connection> connection);
  std::shared_ptr<Connection> connection_;
  int uncaught_at_open_ = 0;
};

}  // namespace hisconv::data

#endif  // HISCONV_DATA_JET_DATABASE_H_
