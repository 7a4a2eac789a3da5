/*
 * Stores patient records in numbered patient files. Each file holds kPatientsPerFile fixed
 * records, followed by long notes appended after them. A patient number splits into a file number
 * and a slot by division and remainder. The free functions open one file and read or write at byte
 * offsets. PatientFileImage holds one file's bytes in memory, and PatientFileSet caches images by
 * file number, creates files on the first save and writes the modified ones in Flush. Both paths
 * share PlaceNote and ReadAppendedNote. A short note lives inside the record; a long note is
 * appended as a 4-byte length followed by its text.
 */
#include "store/patient_file.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "store/random_file.h"

namespace hisconv::store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecordSize = PatientRecord::kSize;
// Highest file number whose patient numbers still fit an int32.
constexpr int kMaxFileNumber = std::numeric_limits<std::int32_t>::max() / kPatientsPerFile;

std::string Where(const fs::path& path, std::uint64_t offset) {
  return "\"" + path.string() + "\" at offset " + std::to_string(offset);
}

// Stores the note into the record or after `file_size`; returns the bytes to append (empty for
// a short note).
std::vector<std::uint8_t> PlaceNote(PatientRecord& record, std::string_view note,
                                    std::uint64_t file_size, const fs::path& path) {
  std::vector<std::uint8_t> appended;
  // Offset 0 marks a note kept inside the record. Callers pass a file_size of at least the record
  // area, so an appended note never starts at 0.
  if (note.size() <= kShortNoteMax) {
    record.set_note_offset(0);
    record.set_short_note(note);
    return appended;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  // The offset must fit the int32 field, and the length prefix plus the text must fit an int32
  // too.
  if (file_size > kMax || note.size() > kMax - 4) {
    throw Error(ErrorKind::kLimit, "Patient note does not fit file " + Where(path, file_size));
  }
  record.set_note_offset(static_cast<std::int32_t>(file_size));
  // The layout is an int32 little-endian length, then the text bytes, with no terminator.
  appended.resize(4 + note.size());
  common::PutI32Le(appended, 0, static_cast<std::int32_t>(note.size()));
  std::copy(note.begin(), note.end(), appended.begin() + 4);
  return appended;
}

// The appended note at the record's offset 265, checked against the file of `file_size` bytes.
std::string ReadAppendedNote(
    const PatientRecord& record, std::uint64_t file_size, const fs::path& path,
    const std::function<void(std::uint64_t, std::span<std::uint8_t>)>& read_at) {
  std::int32_t offset = record.note_offset();
  // The sum is formed in uint64, so an offset near the int32 maximum cannot wrap. A negative
  // offset is refused before the cast.
  if (offset < 0 || static_cast<std::uint64_t>(offset) + 4 > file_size) {
    throw Error(ErrorKind::kCorrupt, "Note of patient " + std::to_string(record.number()) +
                                         " points outside file " + Where(path, file_size) +
                                         " (note offset " + std::to_string(offset) + ")");
  }
  std::array<std::uint8_t, 4> length_bytes;
  read_at(static_cast<std::uint64_t>(offset), length_bytes);
  std::int32_t length = common::GetI32Le(length_bytes, 0);
  std::uint64_t start = static_cast<std::uint64_t>(offset) + 4;
  // A negative length is refused here, as is a length that runs past the end of the file.
  if (length < 0 || start + static_cast<std::uint64_t>(length) > file_size) {
    throw Error(ErrorKind::kCorrupt, "Note of patient " + std::to_string(record.number()) +
                                         " has a bad length " + std::to_string(length) + " in " +
                                         Where(path, static_cast<std::uint64_t>(offset)));
  }
  std::string note(static_cast<std::size_t>(length), '\0');
  // The text is read straight into the string's buffer, which was sized to the stored length.
  read_at(start,
          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(note.data()), note.size()));
  return note;
}

// The number of a "PTdata.NNN" name, -1 when the extension is not a decimal number, nullopt
// when the name is not a patient file name at all.
std::optional<int> FileNumberOfName(std::string_view name) {
  constexpr std::string_view kPrefix = "PTdata.";
  // "ptdata.12" gives 12, "PTdata.abc" gives -1, and "notes.txt" gives nullopt.
  if (name.size() < kPrefix.size() ||
      !common::EqualsIgnoreCase(name.substr(0, kPrefix.size()), kPrefix)) {
    return std::nullopt;
  }
  std::string_view ext = name.substr(kPrefix.size());
  // At most 9 digits keeps value * 10 within int, since 999,999,999 fits.
  if (ext.empty() || ext.size() > 9) return -1;
  int value = 0;
  for (char c : ext) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::map<int, fs::path> PatientFiles(const fs::path& folder) {
  std::map<int, fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  // An iteration error ends the scan quietly, and whatever was found so far is returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::optional<int> number = FileNumberOfName(name);
    if (!number || *number < 0) continue;
    // The name must match the zero-padded spelling. "PTdata.7" parses to 7 but differs from
    // "PtData.007", so it is skipped.
    if (!common::EqualsIgnoreCase(name, PatientFileName(*number))) continue;
    // An exact spelling wins over another case of the same name.
    if (!files.count(*number) || name == PatientFileName(*number)) files[*number] = it->path();
  }
  return files;
}

namespace {

std::optional<fs::path> FindPatientFile(const fs::path& folder, int file_number) {
  return common::FindEntryIgnoreCase(folder, PatientFileName(file_number));
}

void CheckRecordArea(std::uint64_t size, const fs::path& path) {
  // Longer files are accepted, because appended notes follow the record area.
  if (size < kPatientRecordArea) {
    throw Error(ErrorKind::kCorrupt, "Patient file \"" + path.string() + "\" has " +
                                         std::to_string(size) + " bytes, shorter than its " +
                                         std::to_string(kPatientsPerFile) + " records");
  }
}

}  // namespace

std::uint32_t PatientChecksum(const PatientRecord& record) {
  std::uint32_t sum = 0;
  // XORs the 32-bit little-endian words at offsets 4 through 264, so bytes 4 to 267 are covered.
  // The word at offset 0 and any bytes after 267 are left out.
  for (std::size_t off = 4; off + 4 <= 268; off += 4) sum ^= record.U32(off);
  return sum;
}

std::optional<PatientSlot> PatientSlotOf(std::int32_t number) {
  // Zero and negative numbers have no slot, and callers treat them as having no record.
  if (number <= 0) return std::nullopt;
  return PatientSlot{number / kPatientsPerFile, number % kPatientsPerFile};
}

std::string PatientFileName(int file_number) {
  char buffer[32];
  // Pads to at least 3 digits: 7 gives "PtData.007", 1234 gives "PtData.1234".
  std::snprintf(buffer, sizeof(buffer), "PtData.%03u", static_cast<unsigned>(file_number));
  return buffer;
}

PatientFileLocation PatientFilePath(const fs::path& folder, std::int32_t number) {
  std::optional<PatientSlot> slot = PatientSlotOf(number);
  if (!slot) return {};
  std::optional<fs::path> found = FindPatientFile(folder, slot->file_number);
  // When no file exists, this returns the name the file would be created under. The offset is slot
  // times the record size.
  return {found ? *found : folder / PatientFileName(slot->file_number),
          static_cast<std::uint64_t>(slot->slot) * kRecordSize};
}

void SavePatientRecord(const fs::path& folder, PatientRecord& record, std::string_view note) {
  // Non-positive numbers are ignored without an error.
  if (record.number() <= 0) return;
  PatientFileLocation where = PatientFilePath(folder, record.number());
  std::error_code ec;
  if (!fs::exists(where.path, ec)) {
    // A new file is created full of zero records before it is opened, so the record-area check
    // below passes.
    std::vector<std::uint8_t> zeros(kPatientRecordArea, 0);
    common::WriteFileAtomically(where.path, zeros);
  }
  // In place by byte position: the note first, then the slot that points to it.
  RandomFile file(where.path, RandomFile::Mode::kUpdate);
  std::uint64_t size = file.Size();
  CheckRecordArea(size, where.path);
  std::vector<std::uint8_t> appended = PlaceNote(record, note, size, where.path);
  // The note is appended at the current end of the file, the same offset that PlaceNote stored in
  // the record.
  if (!appended.empty()) file.WriteAt(size, appended);
  // This comes after PlaceNote, so the checksum sees the record's final note fields.
  record.set_checksum(PatientChecksum(record));
  file.WriteAt(where.offset, record.bytes());
  file.Close();
}

namespace {

// The patient file a slot was read from, left open for the read of an appended note.
struct OpenPatientFile {
  fs::path path;
  RandomFile file;
};

// Reads the slot of patient `number` into `record`. Returns its file, or nullopt with `record`
// cleared when the number has no slot or its patient file is missing. Throws Error(kCorrupt) when
// the file ends before the slot, Error(kIo) when it cannot be read.
std::optional<OpenPatientFile> ReadPatientSlot(const fs::path& folder, std::int32_t number,
                                               PatientRecord& record) {
  std::optional<PatientSlot> slot = PatientSlotOf(number);
  std::optional<fs::path> path = slot ? FindPatientFile(folder, slot->file_number) : std::nullopt;
  if (!path) {
    record = PatientRecord();
    return std::nullopt;
  }
  RandomFile file(*path, RandomFile::Mode::kRead);
  std::uint64_t offset = static_cast<std::uint64_t>(slot->slot) * kRecordSize;
  file.ReadExactlyAt(offset, record.mutable_bytes());
  return OpenPatientFile{std::move(*path), std::move(file)};
}

}  // namespace

bool LoadPatientRecord(const fs::path& folder, std::int32_t number, PatientRecord& record) {
  // The record is filled even when its stored number differs, for example in a zeroed slot; that
  // case returns false.
  return ReadPatientSlot(folder, number, record) && record.number() == number;
}

bool LoadPatientRecordWithNote(const fs::path& folder, std::int32_t number, PatientRecord& record,
                               std::string& note) {
  note.clear();
  std::optional<OpenPatientFile> open = ReadPatientSlot(folder, number, record);
  if (!open) return false;
  // The note is read even when the stored number does not match, so the note can be filled while
  // the function returns false.
  if (record.note_offset() != 0) {
    note = ReadAppendedNote(
        record, open->file.Size(), open->path,
        [&](std::uint64_t at, std::span<std::uint8_t> out) { open->file.ReadExactlyAt(at, out); });
  } else {
    note = record.short_note();
  }
  return record.number() == number;
}

int HighestPatientFile(const fs::path& folder) {
  // Unlike PatientFiles, this does not check the exact spelling, and a non-decimal extension
  // counts as -1. The flag lets the first name found set highest, even when that is -1.
  int highest = -1;
  bool any = false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return -1;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::optional<int> number = FileNumberOfName(it->path().filename().string());
    if (!number) continue;
    highest = any ? std::max(highest, *number) : *number;
    any = true;
  }
  return highest;
}

std::int32_t LastPatientNumber(const fs::path& folder) {
  // Only the files that exist are visited (a stray "PTdata.999999" costs nothing).
  std::map<int, fs::path> files = PatientFiles(folder);
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    // Files are scanned from the highest number down, and slots from the last down. The first slot
    // whose stored number equals its own position is the answer; 0 means none was found.
    if (it->first > kMaxFileNumber) continue;
    PatientFileImage image = PatientFileImage::Load(it->second, it->first);
    for (int slot = kPatientsPerFile - 1; slot >= 0; --slot) {
      // Worked in int64 so the product cannot overflow before the comparison.
      std::int64_t expected = std::int64_t{it->first} * kPatientsPerFile + slot;
      std::int32_t stored = image.Record(slot).number();
      if (stored != 0 && stored == expected) return stored;
    }
  }
  return 0;
}

PatientFileImage PatientFileImage::CreateEmpty(fs::path path, int file_number) {
  PatientFileImage image(std::move(path), file_number,
                         std::vector<std::uint8_t>(kPatientRecordArea, 0));
  // Marked modified so Flush writes the new file even if no record is put into it.
  image.modified_ = true;
  return image;
}

PatientFileImage PatientFileImage::Load(fs::path path, int file_number) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  CheckRecordArea(bytes.size(), path);
  return PatientFileImage(std::move(path), file_number, std::move(bytes));
}

PatientRecord PatientFileImage::Record(int slot) const {
  assert(slot >= 0 && slot < kPatientsPerFile);
  return PatientRecord(
      common::ByteSpan(bytes_).subspan(static_cast<std::size_t>(slot) * kRecordSize, kRecordSize));
}

void PatientFileImage::PutRecord(int slot, const PatientRecord& record) {
  assert(slot >= 0 && slot < kPatientsPerFile);
  // The record's bytes overwrite the slot in place; bytes outside the slot, including appended
  // notes, are untouched.
  std::copy(record.bytes().begin(), record.bytes().end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(slot * kRecordSize));
  modified_ = true;
}

std::string PatientFileImage::Note(const PatientRecord& record) const {
  if (record.note_offset() == 0) return record.short_note();
  return ReadAppendedNote(
      record, bytes_.size(), path_, [&](std::uint64_t at, std::span<std::uint8_t> out) {
        // ReadAppendedNote has already checked that the range lies inside bytes_ before this copy
        // runs.
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
      });
}

void PatientFileImage::Save(PatientRecord& record, std::string_view note) {
  std::optional<PatientSlot> slot = PatientSlotOf(record.number());
  // Refuses a record whose number maps to a different file, so a slot is never written into the
  // wrong file.
  if (!slot || slot->file_number != file_number_) {
    throw Error(ErrorKind::kInvalidArgument, "Patient " + std::to_string(record.number()) +
                                                 " does not belong in \"" + path_.string() + "\"");
  }
  std::vector<std::uint8_t> appended = PlaceNote(record, note, bytes_.size(), path_);
  // The note bytes grow the in-memory image, so the next long note gets an offset past this one.
  bytes_.insert(bytes_.end(), appended.begin(), appended.end());
  record.set_checksum(PatientChecksum(record));
  PutRecord(slot->slot, record);
}

void PatientFileImage::Write() {
  // The whole image replaces the file, and the flag is cleared only after the write returns.
  common::WriteFileAtomically(path_, bytes_);
  modified_ = false;
}

PatientFileImage* PatientFileSet::File(int file_number) {
  auto it = files_.find(file_number);
  if (it == files_.end()) {
    std::optional<fs::path> path = FindPatientFile(folder_, file_number);
    std::optional<PatientFileImage> image;
    if (path) image = PatientFileImage::Load(*path, file_number);
    // A missing file is cached as an empty optional, so the folder is not searched again for that
    // number.
    it = files_.emplace(file_number, std::move(image)).first;
  }
  // Pointers stay valid as more files are cached, because std::map does not move its elements.
  return it->second ? &*it->second : nullptr;
}

bool PatientFileSet::Load(std::int32_t number, PatientRecord& record) {
  std::optional<PatientSlot> slot = PatientSlotOf(number);
  PatientFileImage* image = slot ? File(slot->file_number) : nullptr;
  if (image == nullptr) {
    record = PatientRecord();
    return false;
  }
  record = image->Record(slot->slot);
  return record.number() == number;
}

bool PatientFileSet::LoadWithNote(std::int32_t number, PatientRecord& record, std::string& note) {
  note.clear();
  bool found = Load(number, record);
  std::optional<PatientSlot> slot = PatientSlotOf(number);
  // The note is read from whatever the slot holds, even when Load returned false for a mismatched
  // number.
  if (slot && File(slot->file_number) != nullptr) note = File(slot->file_number)->Note(record);
  return found;
}

void PatientFileSet::Save(PatientRecord& record, std::string_view note) {
  std::optional<PatientSlot> slot = PatientSlotOf(record.number());
  if (!slot) return;
  PatientFileImage* image = File(slot->file_number);
  if (image == nullptr) {
    // Replaces the cached miss with a new zeroed image under the exact name. Nothing reaches the
    // disk until Flush.
    files_[slot->file_number] = PatientFileImage::CreateEmpty(
        folder_ / PatientFileName(slot->file_number), slot->file_number);
    image = &*files_[slot->file_number];
  }
  image->Save(record, note);
}

void PatientFileSet::Flush() {
  for (auto& [number, image] : files_) {
    // Only images changed since they were loaded or last written are saved; files that were never
    // found are skipped.
    if (image && image->modified()) image->Write();
  }
}

}  // namespace hisconv::store
