#ifndef HISCONV_REFERENCE_STAFF_FILE_H_
#define HISCONV_REFERENCE_STAFF_FILE_H_

// MEMBER.SCR, the list of staff accounts (doctors and pharmacists with their login passwords and
// levels) in the clinic folder of the server data. The file is one line of Base64 text over the
// 187-byte StaffRecord of every account, followed by CR LF; an empty list is an empty file.
// While it is edited the accounts live in a StaffTable, whose rows are the records themselves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace hisconv::reference {

// The columns of the StaffTable in their order. Every column is text except kBirthday.
enum class StaffColumn {
  kId,
  kName,
  kIdPassword,
  kBirthday,
  kIdLevel,
  kDepartment,
  kSex,
  kTitle,
  kDepartment2,
  kDepartment3,
  kOpdNo,
};
inline constexpr std::size_t kStaffColumnCount = 11;

struct StaffColumnInfo {
  StaffColumn column;
  std::string_view name;  // "ID", "NAME", "ID_PASSWORD", "Birthday", ...
  std::size_t offset;     // of the field in the StaffRecord
  std::size_t width;      // text: capacity in bytes; Birthday: 8
  bool is_text;
};

// The eleven columns in table order.
const std::array<StaffColumnInfo, kStaffColumnCount>& StaffColumns();
// The column named `name` without regard to letter case; nullopt when there is none.
std::optional<StaffColumn> FindStaffColumn(std::string_view name);
const StaffColumnInfo& StaffColumnOf(StaffColumn column);

// One account as stored: text fields are a length byte and their capacity in bytes (cp950),
// Birthday is a little-endian double day count. Bytes after a text are zero in records this
// system builds and are kept as they are in records it loads.
class StaffRecord {
 public:
  static constexpr std::size_t kSize = 187;
  static constexpr std::size_t kIdOffset = 0;             // string[10]
  static constexpr std::size_t kNameOffset = 11;          // string[20]
  static constexpr std::size_t kIdPasswordOffset = 32;    // string[10]
  static constexpr std::size_t kBirthdayOffset = 43;      // float64 day count
  static constexpr std::size_t kIdLevelOffset = 51;       // string[6]
  static constexpr std::size_t kDepartmentOffset = 58;    // string[16]
  static constexpr std::size_t kSexOffset = 75;           // string[1]
  static constexpr std::size_t kTitleOffset = 77;         // string[10]
  static constexpr std::size_t kDepartment2Offset = 88;   // string[16]
  static constexpr std::size_t kDepartment3Offset = 105;  // string[16]
  static constexpr std::size_t kOpdNoOffset = 122;        // string[64]

  StaffRecord() : bytes_{} {}
  explicit StaffRecord(common::ByteSpan bytes);  // exactly kSize bytes (asserted)

  // A text column (cp950), its stored length clamped to the capacity. kBirthday is not text and
  // gives an empty string.
  std::string Text(StaffColumn column) const;
  // Stores `cp950` cut to the column's capacity (even inside a double-byte character). Does
  // nothing for kBirthday.
  void SetText(StaffColumn column, std::string_view cp950);
  double Birthday() const { return common::GetF64Le(bytes_, kBirthdayOffset); }
  void SetBirthday(double day_count) { common::PutF64Le(bytes_, kBirthdayOffset, day_count); }

  std::string Id() const { return Text(StaffColumn::kId); }
  std::string Name() const { return Text(StaffColumn::kName); }
  std::string IdPassword() const { return Text(StaffColumn::kIdPassword); }
  std::string IdLevel() const { return Text(StaffColumn::kIdLevel); }
  std::string Department() const { return Text(StaffColumn::kDepartment); }
  std::string Sex() const { return Text(StaffColumn::kSex); }
  std::string Title() const { return Text(StaffColumn::kTitle); }
  std::string Department2() const { return Text(StaffColumn::kDepartment2); }
  std::string Department3() const { return Text(StaffColumn::kDepartment3); }
  std::string OpdNo() const { return Text(StaffColumn::kOpdNo); }

  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};
static_assert(StaffRecord::kOpdNoOffset + 1 + 64 == StaffRecord::kSize);

// The accounts in table order. Appending an ID that is already present is allowed: the file then
// holds both records, as the system's own table does.
class StaffTable {
 public:
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const StaffRecord& Row(std::size_t index) const { return rows_.at(index); }
  StaffRecord& Row(std::size_t index) { return rows_.at(index); }
  // Appends an empty row (every text empty, Birthday 0) and returns it.
  StaffRecord& Append();
  void Append(const StaffRecord& record) { rows_.push_back(record); }

  // Columns by name without regard to case, for callers that work with the column names.
  // Throw Error(kNotFound) for an unknown column and Error(kInvalidArgument) for the wrong type
  // (text access to Birthday or date access to a text column); out-of-range rows throw
  // std::out_of_range (a programmer error).
  std::string GetText(std::size_t row, std::string_view column) const;
  void SetText(std::size_t row, std::string_view column, std::string_view cp950);
  double GetDate(std::size_t row, std::string_view column) const;
  void SetDate(std::size_t row, std::string_view column, double day_count);

  const std::vector<StaffRecord>& rows() const { return rows_; }

 private:
  std::vector<StaffRecord> rows_;
};

// The file name the system writes ("MEMBER.SCR"); read without regard to case.
inline constexpr std::string_view kStaffFileName = "MEMBER.SCR";

// A new, empty table with the eleven columns.
StaffTable CreateStaffTable();

// The text of a staff file for `table`: Base64 of the records in table order and CR LF; empty
// for an empty table.
std::string EncodeStaffFile(const StaffTable& table);

// The table held by the bytes of a staff file. `source` names the file in messages (UTF-8).
// Accepts the Base64 line with or without its line end, with "-" anywhere (written in place of
// encoder line breaks; removed before decoding). Throws Error(kCorrupt) naming the file and the
// character offset when the text is not Base64, or when the bytes are not whole records (a cut
// file would otherwise lose its last account silently).
StaffTable DecodeStaffFile(common::ByteSpan file_bytes, std::string_view source);

// Reads the staff file at `path`. Throws Error(kNotFound) when it is missing, Error(kIo) when it
// cannot be read, and as DecodeStaffFile.
StaffTable ReadStaffFile(const std::filesystem::path& path);

// Reads MEMBER.SCR of `vornelo_folder` (name matched without regard to case). Throws as
// ReadStaffFile.
StaffTable LoadStaffFile(const std::filesystem::path& vornelo_folder);

// Writes `table` as MEMBER.SCR of `vornelo_folder`, replacing the file (an existing file keeps
// its spelling) through a temporary file, so a failed write leaves the old file. Throws
// Error(kIo).
void SaveStaffFile(const StaffTable& table, const std::filesystem::path& vornelo_folder);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_STAFF_FILE_H_
