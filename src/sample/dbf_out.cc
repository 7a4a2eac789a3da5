/*
 * Writes a dBase table straight to disk. The constructor checks the fields, gives each one its
 * byte offset in the record, opens the file, and writes the 32-byte header, one 32-byte descriptor
 * per field and the 0x0D terminator. Each row is built in a single record buffer between Begin and
 * End, and End streams it out. Close appends the 0x1A end mark and then seeks back to patch the
 * row count into the header, which holds zero until then. A write failure closes the file and
 * throws Error(kIo).
 */
#include "sample/dbf_out.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

#include "common/bytes.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/text.h"
#include "sample/sample_text.h"

namespace hisconv::sample {

DbfOut::DbfOut(const std::filesystem::path& path, std::vector<DbfField> fields, double update_day)
    : path_(path), fields_(std::move(fields)) {
  // Starts at 1 because byte 0 of each record is the deletion flag. For example, fields of length
  // 10 and 8 get offsets 1 and 11 and a record of 19 bytes.
  int record = 1;
  for (const DbfField& f : fields_) {
    if (f.name.empty() || f.name.size() > 10 || f.length < 1 || f.length > 254) {
      throw Error(ErrorKind::kInvalidArgument,
                  "bad field " + f.name + " for " + common::PathForMessage(path));
    }
    offsets_.push_back(record);
    record += f.length;
  }
  // The header keeps the record length in 16 bits.
  if (record > 65535 || fields_.size() > 1000) {
    throw Error(ErrorKind::kInvalidArgument, "record too long for " + common::PathForMessage(path));
  }
  row_.assign(static_cast<std::size_t>(record), ' ');
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    throw Error(ErrorKind::kIo, "cannot create " + common::PathForMessage(path));
  }
  // A 1 MiB buffer, so rows reach the disk in large writes.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  std::array<std::uint8_t, 32> header{};
  header[0] = 0x03;
  auto d = common::DecodeDateTime(update_day);
  // The header date is stored as three bytes: years since 1900, month and day.
  header[1] = static_cast<std::uint8_t>(d.year - 1900);
  header[2] = static_cast<std::uint8_t>(d.month);
  header[3] = static_cast<std::uint8_t>(d.day);
  // Header length is 32 plus 32 per field plus the terminator byte, so three fields give 129.
  common::PutU16Le(header, 8, static_cast<std::uint16_t>(32 + 32 * fields_.size() + 1));
  common::PutU16Le(header, 10, static_cast<std::uint16_t>(record));
  std::fwrite(header.data(), 1, header.size(), file_);
  for (const DbfField& f : fields_) {
    std::array<std::uint8_t, 32> desc{};
    // The name check above keeps names to at most 10 bytes, so byte 10 stays zero as the name's
    // terminator.
    std::memcpy(desc.data(), f.name.data(), f.name.size());
    desc[11] = static_cast<std::uint8_t>(f.type);
    desc[16] = static_cast<std::uint8_t>(f.length);
    desc[17] = static_cast<std::uint8_t>(f.decimals);
    std::fwrite(desc.data(), 1, desc.size(), file_);
  }
  std::fputc(0x0D, file_);
  if (std::ferror(file_)) Fail();
}

// Closes without the end mark or row count; only Close completes the file.
DbfOut::~DbfOut() {
  if (file_ != nullptr) std::fclose(file_);
}

void DbfOut::Fail() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  throw Error(ErrorKind::kIo, "cannot write " + common::PathForMessage(path_));
}

int DbfOut::Index(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<int>(i);
  }
  // Without assertions, an unknown name falls back to field 0.
  assert(false && "no such field");
  return 0;
}

bool DbfOut::Has(std::string_view name) const {
  for (const DbfField& f : fields_) {
    if (f.name == name) return true;
  }
  return false;
}

void DbfOut::Begin(bool deleted) {
  // Blanks the whole record, so any field not set in this row stays blank.
  std::memset(row_.data(), ' ', row_.size());
  if (deleted) row_[0] = '*';
}

void DbfOut::Set(int field, std::string_view text) {
  const DbfField& f = fields_[static_cast<std::size_t>(field)];
  // Text is left-aligned and cut to the field length without splitting a double-byte character;
  // the rest of the field keeps its blanks.
  std::size_t n = common::CharBoundary(text, static_cast<std::size_t>(f.length));
  std::memcpy(row_.data() + offsets_[static_cast<std::size_t>(field)], text.data(), n);
}

void DbfOut::SetNumber(int field, double value) {
  const DbfField& f = fields_[static_cast<std::size_t>(field)];
  std::string text = FixedText(value, f.decimals);
  char* at = row_.data() + offsets_[static_cast<std::size_t>(field)];
  auto width = static_cast<std::size_t>(f.length);
  // Numbers are right-aligned. For example, length 5 with 2 decimals turns 123.456 into "123.46",
  // which is 6 characters, so the field becomes "*****".
  if (text.size() > width) {
    std::memset(at, '*', width);  // dBase's mark of a number too wide for its field
  } else {
    std::memcpy(at + width - text.size(), text.data(), text.size());
  }
}

void DbfOut::End() {
  // A row is counted only once its whole record has been written.
  if (std::fwrite(row_.data(), 1, row_.size(), file_) != row_.size()) Fail();
  ++rows_;
}

void DbfOut::Close() {
  // Returns at once after an earlier Close or Fail.
  if (file_ == nullptr) return;
  std::fputc(0x1A, file_);
  std::array<std::uint8_t, 4> count{};
  common::PutU32Le(count, 0, rows_);
  // The row count sits at byte 4 of the header and is only known once every row is out.
  if (std::fseek(file_, 4, SEEK_SET) != 0) Fail();
  std::fwrite(count.data(), 1, count.size(), file_);
  // The ferror check also covers the count write, which is not checked on its own.
  if (std::ferror(file_) || std::fclose(file_) != 0) {
    file_ = nullptr;
    throw Error(ErrorKind::kIo, "cannot write " + common::PathForMessage(path_));
  }
  file_ = nullptr;
}

}  // namespace hisconv::sample
