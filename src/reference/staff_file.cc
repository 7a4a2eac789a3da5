/*
 * Reads and writes the staff file: one Base64 text line whose decoded bytes are fixed-size
 * StaffRecord rows laid out by kColumns. Decoding drops the trailing line end and every "-",
 * checks that the bytes form whole records, and splits them into a StaffTable. Encoding
 * concatenates the rows, Base64-encodes them and adds CR LF. Named column access goes through
 * TypedColumn, which matches names case-insensitively and refuses a text column used as a date or
 * the reverse. StaffColumnOf indexes kColumns by the StaffColumn value, so the entries must stay
 * in enum order.
 */
#include "reference/staff_file.h"

#include <cassert>
#include <cstring>

#include "common/base64.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::reference {
namespace {

using common::ByteSpan;

// Each entry gives the column, its name, byte offset, width and whether it is text. Birthday is
// the only non-text column.
constexpr std::array<StaffColumnInfo, kStaffColumnCount> kColumns = {{
    {StaffColumn::kId, "ID", StaffRecord::kIdOffset, 10, true},
    {StaffColumn::kName, "NAME", StaffRecord::kNameOffset, 20, true},
    {StaffColumn::kIdPassword, "ID_PASSWORD", StaffRecord::kIdPasswordOffset, 10, true},
    {StaffColumn::kBirthday, "Birthday", StaffRecord::kBirthdayOffset, 8, false},
    {StaffColumn::kIdLevel, "ID_level", StaffRecord::kIdLevelOffset, 6, true},
    {StaffColumn::kDepartment, "department", StaffRecord::kDepartmentOffset, 16, true},
    {StaffColumn::kSex, "SEX", StaffRecord::kSexOffset, 1, true},
    {StaffColumn::kTitle, "TITLE", StaffRecord::kTitleOffset, 10, true},
    {StaffColumn::kDepartment2, "department2", StaffRecord::kDepartment2Offset, 16, true},
    {StaffColumn::kDepartment3, "department3", StaffRecord::kDepartment3Offset, 16, true},
    {StaffColumn::kOpdNo, "OPDNO", StaffRecord::kOpdNoOffset, 64, true},
}};

// The fields lie back to back: each starts where the one before it ends.
constexpr bool FieldsAreContiguous() {
  std::size_t next = 0;
  for (const StaffColumnInfo& c : kColumns) {
    if (c.offset != next) return false;
    // A text field takes one byte beyond its width. For example, ID at 0 spans 11 bytes, NAME at
    // 11 spans 21, ID_PASSWORD at 32 spans 11, and the 8-byte Birthday at 43 ends at 51.
    next = c.offset + c.width + (c.is_text ? 1 : 0);
  }
  // The last field must end exactly at kSize, which leaves no unassigned bytes in a record.
  return next == StaffRecord::kSize;
}
// Checked at compile time, so changing a width without moving the later offsets fails the build.
static_assert(FieldsAreContiguous());

const StaffColumnInfo& ColumnByName(std::string_view name) {
  std::optional<StaffColumn> column = FindStaffColumn(name);
  if (!column) {
    throw Error(ErrorKind::kNotFound,
                "the staff table has no column \"" + std::string(name) + "\"");
  }
  return StaffColumnOf(*column);
}

// An unknown name throws kNotFound from ColumnByName, and a type mismatch throws kInvalidArgument.
const StaffColumnInfo& TypedColumn(std::string_view name, bool want_text) {
  const StaffColumnInfo& info = ColumnByName(name);
  if (info.is_text != want_text) {
    throw Error(ErrorKind::kInvalidArgument,
                "staff column \"" + std::string(info.name) + "\" is " +
                    (info.is_text ? "text, not a date" : "a date, not text"));
  }
  return info;
}

// The Base64 text of a staff file: its line end dropped and every "-" removed.
std::string Base64TextOf(ByteSpan file_bytes) {
  // Only one final LF, and one CR before it, are dropped. Line ends elsewhere stay in the text
  // passed to the decoder.
  std::size_t end = file_bytes.size();
  if (end > 0 && file_bytes[end - 1] == '\n') --end;
  if (end > 0 && file_bytes[end - 1] == '\r') --end;
  std::string text;
  text.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    if (file_bytes[i] != '-') text.push_back(static_cast<char>(file_bytes[i]));
  }
  return text;
}

// Offset in the file of the `index`-th character of the text that Base64TextOf kept.
std::size_t FileOffsetOf(ByteSpan file_bytes, std::size_t index) {
  // Counts only non-"-" bytes, so a decoder position maps back to the file as read. In "AB-C",
  // kept index 2 ('C') is file offset 3. An index past the kept text gives the file size.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < file_bytes.size(); ++i) {
    if (file_bytes[i] == '-') continue;
    if (kept == index) return i;
    ++kept;
  }
  return file_bytes.size();
}

}  // namespace

const std::array<StaffColumnInfo, kStaffColumnCount>& StaffColumns() { return kColumns; }

std::optional<StaffColumn> FindStaffColumn(std::string_view name) {
  for (const StaffColumnInfo& c : kColumns) {
    if (common::EqualsIgnoreCase(c.name, name)) return c.column;
  }
  return std::nullopt;
}

const StaffColumnInfo& StaffColumnOf(StaffColumn column) {
  return kColumns[static_cast<std::size_t>(column)];
}

StaffRecord::StaffRecord(ByteSpan bytes) {
  // Checked only in debug builds; DecodeStaffFile always passes slices of exactly kSize.
  assert(bytes.size() == kSize);
  std::memcpy(bytes_.data(), bytes.data(), kSize);
}

std::string StaffRecord::Text(StaffColumn column) const {
  const StaffColumnInfo& info = StaffColumnOf(column);
  // A date column reads as empty text here and SetText ignores it. The StaffTable accessors throw
  // instead, through TypedColumn.
  if (!info.is_text) return {};
  return common::GetStringField(bytes_, info.offset, info.width);
}

void StaffRecord::SetText(StaffColumn column, std::string_view cp950) {
  const StaffColumnInfo& info = StaffColumnOf(column);
  if (!info.is_text) return;
  common::PutStringField(bytes_, info.offset, info.width, cp950);
}

StaffRecord& StaffTable::Append() { return rows_.emplace_back(); }

std::string StaffTable::GetText(std::size_t row, std::string_view column) const {
  return Row(row).Text(TypedColumn(column, true).column);
}

void StaffTable::SetText(std::size_t row, std::string_view column, std::string_view cp950) {
  Row(row).SetText(TypedColumn(column, true).column, cp950);
}

double StaffTable::GetDate(std::size_t row, std::string_view column) const {
  // The call only validates the name. Birthday is the sole date column, so any name that passes
  // refers to it.
  TypedColumn(column, false);
  return Row(row).Birthday();
}

void StaffTable::SetDate(std::size_t row, std::string_view column, double day_count) {
  TypedColumn(column, false);
  Row(row).SetBirthday(day_count);
}

StaffTable CreateStaffTable() { return StaffTable(); }

std::string EncodeStaffFile(const StaffTable& table) {
  // An empty table encodes as an empty string, with no line end.
  if (table.empty()) return {};
  std::vector<std::uint8_t> records;
  records.reserve(table.size() * StaffRecord::kSize);
  for (const StaffRecord& r : table.rows()) {
    records.insert(records.end(), r.bytes().begin(), r.bytes().end());
  }
  // The standard encoding has no line breaks, so there is no CR LF to turn into "-".
  return common::Base64Encode(records) + "\r\n";
}

StaffTable DecodeStaffFile(ByteSpan file_bytes, std::string_view source) {
  std::string text = Base64TextOf(file_bytes);
  common::Base64Fault fault;
  std::optional<std::vector<std::uint8_t>> records = common::Base64Decode(text, &fault);
  if (!records) {
    // fault.offset counts characters of the stripped text, so FileOffsetOf converts it to a
    // position in the file.
    throw Error(ErrorKind::kCorrupt,
                "staff file \"" + std::string(source) + "\" is damaged at byte " +
                    std::to_string(FileOffsetOf(file_bytes, fault.offset)) + ": " + fault.reason);
  }
  // kSize works out to 187 from the field spans the static_assert enforces: 374 decoded bytes are
  // two records, and 375 throw.
  if (records->size() % StaffRecord::kSize != 0) {
    throw Error(ErrorKind::kCorrupt,
                "staff file \"" + std::string(source) + "\" holds " +
                    std::to_string(records->size()) + " bytes, not whole records of " +
                    std::to_string(StaffRecord::kSize) + " bytes (the file is cut or damaged)");
  }
  StaffTable table = CreateStaffTable();
  ByteSpan all(*records);
  for (std::size_t at = 0; at < all.size(); at += StaffRecord::kSize) {
    table.Append(StaffRecord(all.subspan(at, StaffRecord::kSize)));
  }
  return table;
}

StaffTable ReadStaffFile(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  return DecodeStaffFile(bytes, common::PathForMessage(path));
}

StaffTable LoadStaffFile(const std::filesystem::path& vornelo_folder) {
  // The file name is matched case-insensitively in the folder. If nothing matches, the read is
  // attempted at the plain name.
  std::optional<std::filesystem::path> path =
      common::FindEntryIgnoreCase(vornelo_folder, kStaffFileName);
  return ReadStaffFile(path ? *path : vornelo_folder / kStaffFileName);
}

void SaveStaffFile(const StaffTable& table, const std::filesystem::path& vornelo_folder) {
  // An empty table produces an empty file, because EncodeStaffFile returns no text for it.
  common::WriteFileAtomically(common::ResolveForWrite(vornelo_folder, kStaffFileName),
                              EncodeStaffFile(table));
}

}  // namespace hisconv::reference
