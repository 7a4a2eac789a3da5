#ifndef HISCONV_DATA_DBF_TABLE_H_
#define HISCONV_DATA_DBF_TABLE_H_

// dBase tables (.DBF) of the source system: dBase III/IV, FoxBASE/FoxPro and Visual FoxPro
// headers. The reader maps the file and walks its rows in stored order; the writer produces
// dBase III tables for the tests and the sample clinics.
//
// Texts are the stored bytes (cp950 in the source system); nothing is converted. The code-page
// byte of the header is reported but not trusted: real Big5 tables leave it 0.
//
// What the reader accepts and refuses:
// - The header record count includes deleted rows. Records are read up to that count; bytes after
//   them (the 0x1A end marker, or anything else) are ignored, and the marker may be missing.
// - A record count larger than the file holds is an Error(kCorrupt): a table cut short has lost
//   rows, and the conversion must not go on as if it were whole.
// - Only the flag byte '*' marks a deleted row; any other byte (' ', or 0 as some FoxPro writers
//   leave it) is a live row, as dBase itself reads it.
// - dBase 7 tables (version byte 0x8C, 48-byte field descriptors) are refused (kFormat).
// - Memo fields (M) are read from the memo file of the same base name (.DBT for dBase, .FPT for
//   FoxPro; letter case ignored): dBase III blocks ending at 0x1A, dBase IV blocks with their
//   FF FF 08 00 header, FoxPro blocks with their big-endian header. A table whose memo file is
//   missing opens; reading a memo that points somewhere is then an Error(kNotFound). Binary memo
//   fields (G, P, and dBase B) read as empty text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hisconv::data {

// One field (column) as the header describes it.
struct DbfField {
  std::string name;           // cp950, NULs and blanks around it removed
  char type = 'C';            // 'C', 'N', 'F', 'D', 'L', 'M', or a Visual FoxPro type
  std::uint32_t offset = 0;   // from the start of the record (the flag byte is offset 0)
  std::uint32_t length = 0;   // bytes in the record
  std::uint8_t decimals = 0;  // N/F: digits after the decimal mark
};

class DbfFilter;  // a parsed filter expression (dbf_table.cc)

// A whole file mapped read-only; move-only, unmapped when it goes away. Empty files map to no
// bytes.
class MappedFile {
 public:
  MappedFile() = default;
  // Throws Error(kNotFound) when `path` does not exist and Error(kIo) when it cannot be mapped;
  // `what` names the file's role in messages ("table", "memo file").
  MappedFile(const std::filesystem::path& path, std::string_view what);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// An open table with a cursor. The cursor starts on the first row. Rows marked deleted and, while
// a filter is set, rows that do not pass it are not visible: walking, locating and moving to a
// record number skip them. Not thread-safe; one table per operation.
class DbfTable {
 public:
  // The table named `file_name` (cp950, e.g. "plut1.dbf" or "S\TITLE.DBF") in `folder`, each
  // part looked up without regard to letter case. Throws Error(kNotFound) when there is no such
  // file, Error(kIo) when it cannot be read, Error(kFormat) when it is not a dBase table and
  // Error(kCorrupt) when its header contradicts itself or the file size; messages name the file
  // (UTF-8).
  static DbfTable Open(const std::filesystem::path& folder, std::string_view file_name);
  // The table at `path`; throws as Open.
  static DbfTable OpenPath(const std::filesystem::path& path);

  // True when the file starts with a plausible dBase header (version byte, lengths consistent
  // with the file size). Reads 32 bytes; never throws. A true answer does not promise that Open
  // succeeds.
  static bool IsDbfFile(const std::filesystem::path& path);

  DbfTable(DbfTable&&) noexcept;
  DbfTable& operator=(DbfTable&&) noexcept;
  ~DbfTable();

  const std::filesystem::path& path() const { return path_; }
  std::uint8_t version() const { return version_; }
  // The code-page (language driver) byte: 0x4F and 0x78 declare cp950, 0 declares nothing.
  std::uint8_t code_page() const { return code_page_; }
  // Records in the file, deleted ones included (the header's count). A filter does not change it.
  std::uint32_t RecordCount() const { return record_count_; }

  const std::vector<DbfField>& fields() const { return fields_; }
  // Index into fields() of the field named `name` (cp950, letter case ignored); nullopt when the
  // table has no such field.
  std::optional<std::size_t> FindField(std::string_view name) const;
  bool HasField(std::string_view name) const { return FindField(name).has_value(); }
  // As FindField, but throws Error(kNotFound) naming the table and the field.
  std::size_t FieldIndex(std::string_view name) const;

  // Cursor. First moves to the first visible row; Next to the following one (no effect at the
  // end).
  void First();
  void Next();
  // True when the cursor is past the last visible row (or the table has none).
  bool Eof() const { return current_ == 0; }
  // The current row's 1-based position in the file (deleted rows count); RecordCount() + 1 at
  // the end, as dBase reports it.
  std::uint32_t RecNo() const { return current_ != 0 ? current_ : record_count_ + 1; }
  // Moves to the row whose record number is `recno` and returns true when that row exists and is
  // visible; otherwise moves to the end and returns false.
  bool GoTo(std::uint32_t recno);
  // True when the current row is marked deleted (seen only with IncludeDeleted).
  bool IsDeleted() const;
  // Makes deleted rows visible (or hides them again) and moves to the first visible row.
  void IncludeDeleted(bool include);

  // Field values of the current row. At the end of the table every field reads as blank (as
  // dBase's empty row past the last one): "", 0, nullopt.
  //
  // The stored bytes with trailing blanks and NULs removed, leading blanks kept; cp950. The view
  // points into the mapped file and lives as long as the table. M fields give the memo's text
  // (throwing Error(kNotFound) when the memo file is missing and Error(kCorrupt) for a pointer or
  // block that does not fit it); binary memo fields read as ""; binary
  // Visual FoxPro fields (I, Y, B, T) as their raw bytes (read I, Y and B with Integer/Decimal).
  std::string_view View(std::size_t index) const;
  std::string Text(std::size_t index) const { return std::string(View(index)); }
  std::string Text(std::string_view name) const { return Text(FieldIndex(name)); }
  // The stored bytes as they are, padding included (what a filter compares).
  std::string_view RawView(std::size_t index) const;
  // The value as a whole number: blank (or, in N/F fields, all '*') is 0, a fraction is rounded
  // half away from zero, "," is taken as the decimal mark. Visual FoxPro I and Y fields are
  // decoded. Throws Error(kCorrupt) naming the table, record and field when the text is not a
  // number.
  std::int64_t Integer(std::size_t index) const;
  std::int64_t Integer(std::string_view name) const { return Integer(FieldIndex(name)); }
  // As Integer, but nullopt instead of the error.
  std::optional<std::int64_t> TryInteger(std::size_t index) const;
  // The value as a decimal number: blank (or all '*') is 0, "," is taken as the decimal mark.
  // Throws Error(kCorrupt) as Integer.
  double Decimal(std::size_t index) const;
  double Decimal(std::string_view name) const { return Decimal(FieldIndex(name)); }
  std::optional<double> TryDecimal(std::size_t index) const;
  // L fields: T/t/Y/y true, F/f/N/n false, anything else (blank, '?') nullopt.
  std::optional<bool> Logical(std::size_t index) const;
  // True when the stored value is empty: all blanks (or NULs); for D fields also all zeros, for
  // N/F fields also all '*' (a number too wide for its field, or NULL as shapelib writes it).
  bool IsBlank(std::size_t index) const;

  // Moves to the first visible row (in stored order, from the top) whose fields equal `values`
  // and returns true; returns false and leaves the cursor where it was when there is none.
  // `field_names` names one field or several joined by ";" ("CODE;REQ"); `values` holds one text
  // per field (cp950). A field equals a value when its text (trailing blanks removed) is the value
  // with its trailing blanks removed: the stored field cannot tell them apart. Throws
  // Error(kNotFound) for an unknown field and Error(kInvalidArgument) when the counts differ.
  // Repeated locates on the same fields are answered from an index built on the second call.
  bool Locate(std::string_view field_names, std::span<const std::string_view> values);
  bool Locate(std::string_view field_names, std::initializer_list<std::string_view> values) {
    return Locate(field_names, std::span<const std::string_view>(values.begin(), values.size()));
  }

  // Shows only the rows for which `expression` (dBase syntax, cp950) holds, until cleared, and
  // moves to the first of them. Supported: comparisons of a field with a quoted text ('x', "x" or
  // [x]) or, for numeric fields, a number, with =, ==, <>, #, !=, <, >, <=, >=, combined with
  // .AND., .OR., .NOT. (or !) and parentheses; field names and operators ignore letter case.
  //
  // Text comparison is dBase's with SET EXACT OFF: the stored field (padding included) is compared
  // byte by byte over the length of the quoted text, a shorter field being filled with blanks, so
  // NAME='AB' holds for "ABC" and "AB ", and NAME='' holds for every row. "==" compares the field
  // with its trailing blanks removed to the whole text. Ordering compares unsigned bytes.
  // Throws Error(kInvalidArgument) for a syntax error or a type mismatch and Error(kNotFound) for
  // an unknown field; the previous filter then stays.
  void SetFilter(std::string_view expression);
  void ClearFilter();

 private:
  DbfTable();
  void Load();
  const std::uint8_t* Record(std::uint32_t recno) const {
    return base_ + header_length_ + static_cast<std::size_t>(recno - 1) * record_length_;
  }
  bool Visible(std::uint32_t recno) const;
  std::uint32_t NextVisible(std::uint32_t from) const;
  std::vector<std::size_t> ResolveFieldList(std::string_view field_names) const;
  std::string KeyOf(std::uint32_t recno, const std::vector<std::size_t>& fields) const;
  std::string_view ViewAt(std::uint32_t recno, std::size_t index) const;
  std::optional<double> NumberAt(std::uint32_t recno, std::size_t index) const;
  [[noreturn]] void ThrowNotNumber(std::size_t index) const;
  void OpenMemoFile();
  std::string_view MemoAt(std::uint32_t recno, std::size_t index) const;

  enum class MemoKind { kNone, kDbase3, kDbase4, kFoxPro };

  std::filesystem::path path_;
  std::string name_for_messages_;
  MappedFile file_;
  const std::uint8_t* base_ = nullptr;  // file_.data()
  std::size_t size_ = 0;
  MappedFile memo_;
  MemoKind memo_kind_ = MemoKind::kNone;
  bool has_memo_fields_ = false;
  std::uint32_t memo_block_size_ = 512;
  std::string memo_for_messages_;  // the memo file, or the name it was looked for under
  std::uint8_t version_ = 0;
  std::uint8_t code_page_ = 0;
  std::uint32_t record_count_ = 0;
  std::uint32_t header_length_ = 0;
  std::uint32_t record_length_ = 0;
  std::vector<DbfField> fields_;

  std::uint32_t current_ = 0;  // record number of the current row; 0 at the end
  bool include_deleted_ = false;
  std::unique_ptr<DbfFilter> filter_;

  // Locate index: the fields it was built for and first visible record of each key.
  std::vector<std::size_t> locate_fields_;
  int locate_calls_ = 0;
  std::unordered_map<std::string, std::uint32_t> locate_index_;
};

// A field of a table to write.
struct DbfFieldSpec {
  std::string name;           // cp950, 1 to 10 bytes
  char type = 'C';            // 'C', 'N', 'F', 'D' or 'L'
  std::uint32_t length = 0;   // C 1-254, N/F 1-20, D 8, L 1
  std::uint8_t decimals = 0;  // N/F only, below length - 1
};

struct DbfWriterOptions {
  std::uint8_t code_page = 0x4F;  // cp950
  // Date of last update stored in the header (the core does not read the clock).
  int year = 2000;
  int month = 1;
  int day = 1;
};

// Writes a dBase III table (version 0x03). Rows go to a temporary file beside `path`
// ("<name>.tmp-hisconv"); Finish writes the record count and the 0x1A end marker and renames the
// file over `path`. Until Finish returns, `path` is untouched; a writer destroyed without Finish
// removes its temporary file.
class DbfWriter {
 public:
  // Throws Error(kInvalidArgument) for a bad field list (empty, bad name or type or length,
  // duplicate name, record longer than 65535 bytes) and Error(kIo) when the file cannot be made.
  DbfWriter(const std::filesystem::path& path, std::vector<DbfFieldSpec> fields,
            DbfWriterOptions options = {});
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;
  ~DbfWriter();

  // One value per field, cp950 text: C is cut to the field length (not inside a double-byte
  // character; the rest is blank-filled); N/F are written right-aligned as given (trimmed);
  // D takes "yyyymmdd" or ""; L takes "T", "F", "Y", "N", "?" or "". Throws
  // Error(kInvalidArgument) when the count differs or a number, date or logical does not fit;
  // Error(kIo) when writing fails.
  void AppendRow(std::span<const std::string_view> values, bool deleted = false);
  void AppendRow(std::initializer_list<std::string_view> values, bool deleted = false) {
    AppendRow(std::span<const std::string_view>(values.begin(), values.size()), deleted);
  }
  std::uint32_t rows() const { return rows_; }
  // Completes the table and renames it over `path`. Throws Error(kIo).
  void Finish();

 private:
  void Flush();
  std::filesystem::path path_;
  std::filesystem::path temp_path_;
  std::vector<DbfFieldSpec> fields_;
  DbfWriterOptions options_;
  std::uint32_t record_length_ = 1;
  std::uint32_t header_length_ = 0;
  std::uint32_t rows_ = 0;
  int fd_ = -1;
  std::string buffer_;
  std::string record_;
};

}  // namespace hisconv::data

#endif  // HISCONV_DATA_DBF_TABLE_H_
