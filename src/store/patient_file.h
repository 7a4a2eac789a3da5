#ifndef HISCONV_STORE_PATIENT_FILE_H_
#define HISCONV_STORE_PATIENT_FILE_H_

// The patient record files "PtData.NNN" of a clinic folder (the Vornelo clinic folder): 10000
// fixed records of 269 bytes per file, the file and slot given by the patient number, with long
// note texts appended after the records.
//
// Two ways in: the per-record routines (SavePatientRecord, LoadPatientRecord, …) open and close
// the file per call, as the client system does; PatientFileSet loads whole files, edits them in
// memory and writes each changed file back whole, for callers that touch every record.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "store/fixed_record.h"
#include "store/visit_ref.h"

namespace hisconv::store {

inline constexpr int kPatientsPerFile = 10000;
// Bytes of the record area at the start of every patient file.
inline constexpr std::size_t kPatientRecordArea = 10000 * 269;
// Longest note kept inside the record; longer ones are appended to the file.
inline constexpr std::size_t kShortNoteMax = 100;

// One patient, 269 bytes. Strings are cp950, cut to their field width when set.
class PatientRecord : public FixedRecord<269> {
 public:
  static constexpr std::size_t kChecksum = 0;        // uint32
  static constexpr std::size_t kNumber = 4;          // int32, 0 = empty slot
  static constexpr std::size_t kNationalId = 8;      // string[10]
  static constexpr std::size_t kName = 19;           // string[20]
  static constexpr std::size_t kCopayClass = 40;     // char
  static constexpr std::size_t kCopayCode = 41;      // string[3]
  static constexpr std::size_t kBirthDate = 45;      // float64 day count
  static constexpr std::size_t kVisitFileCode = 53;  // int32
  static constexpr std::size_t kVisitPosition = 57;  // int32
  static constexpr std::size_t kSex = 61;            // char "M"/"F"
  static constexpr std::size_t kReserved1 = 62;      // 4 bytes
  static constexpr std::size_t kReserved2 = 66;      // string[4]
  static constexpr std::size_t kTelephone = 71;      // string[15]
  static constexpr std::size_t kMobile = 87;         // string[15]
  static constexpr std::size_t kAddress = 103;       // string[60]
  static constexpr std::size_t kShortNote = 164;     // string[100]
  static constexpr std::size_t kNoteOffset = 265;    // int32, 0 = note at kShortNote

  using FixedRecord::FixedRecord;

  std::uint32_t checksum() const { return U32(kChecksum); }
  void set_checksum(std::uint32_t v) { SetU32(kChecksum, v); }
  std::int32_t number() const { return I32(kNumber); }
  void set_number(std::int32_t v) { SetI32(kNumber, v); }
  std::string national_id() const { return Str(kNationalId, 10); }
  void set_national_id(std::string_view v) { SetStr(kNationalId, 10, v); }
  std::string name() const { return Str(kName, 20); }
  void set_name(std::string_view v) { SetStr(kName, 20, v); }
  std::uint8_t copay_class() const { return U8(kCopayClass); }
  void set_copay_class(std::uint8_t v) { SetU8(kCopayClass, v); }
  std::string copay_code() const { return Str(kCopayCode, 3); }
  void set_copay_code(std::string_view v) { SetStr(kCopayCode, 3, v); }
  double birth_date() const { return F64(kBirthDate); }
  void set_birth_date(double v) { SetF64(kBirthDate, v); }
  // Head of the patient's visit chain (the visit written last).
  VisitRef last_visit() const { return {I32(kVisitFileCode), I32(kVisitPosition)}; }
  void set_last_visit(VisitRef v) {
    SetI32(kVisitFileCode, v.file_code);
    SetI32(kVisitPosition, v.position);
  }
  std::uint8_t sex() const { return U8(kSex); }
  void set_sex(std::uint8_t v) { SetU8(kSex, v); }
  std::string telephone() const { return Str(kTelephone, 15); }
  void set_telephone(std::string_view v) { SetStr(kTelephone, 15, v); }
  std::string mobile() const { return Str(kMobile, 15); }
  void set_mobile(std::string_view v) { SetStr(kMobile, 15, v); }
  std::string address() const { return Str(kAddress, 60); }
  void set_address(std::string_view v) { SetStr(kAddress, 60, v); }
  std::string short_note() const { return Str(kShortNote, 100); }
  void set_short_note(std::string_view v) { SetStr(kShortNote, 100, v); }
  std::int32_t note_offset() const { return I32(kNoteOffset); }
  void set_note_offset(std::int32_t v) { SetI32(kNoteOffset, v); }
};
static_assert(PatientRecord::kSize == 269);
static_assert(PatientRecord::kNoteOffset + 4 == PatientRecord::kSize);

// The XOR of the 66 little-endian words at offsets 4, 8, … 264. Neither the checksum word nor
// byte 268 takes part.
std::uint32_t PatientChecksum(const PatientRecord& record);

// File number and slot of a patient number.
struct PatientSlot {
  int file_number = 0;
  int slot = 0;
};
// nullopt for numbers 0 and below (they have no place).
std::optional<PatientSlot> PatientSlotOf(std::int32_t number);
// "PtData.000", "PtData.001", … "PtData.1000": the spelling files are created with.
std::string PatientFileName(int file_number);

struct PatientFileLocation {
  std::filesystem::path path;  // empty when the number has no place
  std::uint64_t offset = 0;    // byte offset of the slot (unset with an empty path)
};
// Where the record of `number` lives in `folder`: the existing file in whatever letter case it
// has, else the name it would be created under.
PatientFileLocation PatientFilePath(const std::filesystem::path& folder, std::int32_t number);

// Writes `record` into its slot of `folder` and stores `note` (cp950): a note of at most 100
// bytes goes to offset 164 and offset 265 becomes 0; a longer one is appended to the end of the
// file (int32 length and bytes) and offset 265 receives its place, leaving offset 164 as the
// caller left it. Then sets the checksum. `record` is updated with what was written. Does
// nothing for a number of 0 or less. A missing file is first created whole with 10000 zero
// records.
//
// The slot and the note are written in place by byte position: not atomic, a failure in the
// middle can leave an appended note without the record that points to it (harmless) or a
// partly written slot. Throws Error(kIo) when the file cannot be opened or written,
// Error(kCorrupt) when it is shorter than its record area, Error(kLimit) when the note would
// lie beyond the 2 GiB an int32 offset reaches.
void SavePatientRecord(const std::filesystem::path& folder, PatientRecord& record,
                       std::string_view note);

// Reads the record of `number` without its note. True exactly when the slot holds that number;
// false when the number has no place, the file is missing or the slot is empty or damaged (the
// checksum is not verified). When the file is missing or the number has no place, `record` is
// cleared to zeros. Throws Error(kCorrupt) when the file ends inside the slot, Error(kIo) when
// it cannot be read.
bool LoadPatientRecord(const std::filesystem::path& folder, std::int32_t number,
                       PatientRecord& record);

// As LoadPatientRecord, and `note` (cp950) receives the note: the appended one when offset 265
// is not 0, else the one at offset 164; empty when the file is missing. Throws Error(kCorrupt)
// naming the file and offset when the appended note's place or length points outside the file.
bool LoadPatientRecordWithNote(const std::filesystem::path& folder, std::int32_t number,
                               PatientRecord& record, std::string& note);

// The patient files of `folder` by file number: every entry named "PtData." + the number with
// at least three digits, in any letter case (an exact spelling wins over another case).
std::map<int, std::filesystem::path> PatientFiles(const std::filesystem::path& folder);

// The highest NNN among the files "PTdata.NNN" of `folder` (any letter case; an extension that
// is not a decimal number counts as -1), or -1 when there is none.
int HighestPatientFile(const std::filesystem::path& folder);

// The highest patient number in use: from the highest file down, the last slot whose record
// holds exactly its own number. 0 when none does. Files whose name is not the canonical
// "PtData." + number (in any case) are not read. Throws Error(kCorrupt) for a file shorter
// than its record area.
std::int32_t LastPatientNumber(const std::filesystem::path& folder);

// One patient file held whole in memory.
class PatientFileImage {
 public:
  // A new file: 10000 zero records, nothing on disk until Write.
  static PatientFileImage CreateEmpty(std::filesystem::path path, int file_number);
  // The whole file. Throws Error(kNotFound) when it is missing, Error(kIo) when it cannot be
  // read, Error(kCorrupt) when it is shorter than the record area.
  static PatientFileImage Load(std::filesystem::path path, int file_number);

  const std::filesystem::path& path() const { return path_; }
  int file_number() const { return file_number_; }
  bool modified() const { return modified_; }
  common::ByteSpan bytes() const { return bytes_; }

  // The record in `slot` (0 … 9999) as stored.
  PatientRecord Record(int slot) const;
  // Replaces the 269 bytes of `slot` as given (no checksum or note handling).
  void PutRecord(int slot, const PatientRecord& record);
  // The note of a record read from this file (cp950). Throws Error(kCorrupt) naming the file
  // and offset when an appended note lies outside the file.
  std::string Note(const PatientRecord& record) const;
  // What SavePatientRecord does, in memory: stores the note (appending a long one), sets the
  // checksum, puts the record into its slot and updates `record`. The record's number must
  // belong to this file. Throws Error(kLimit) past the int32 offset range.
  void Save(PatientRecord& record, std::string_view note);
  // Replaces the file on disk with the image (temporary file renamed over it, so a failure
  // leaves the old file whole). Throws Error(kIo).
  void Write();

 private:
  PatientFileImage(std::filesystem::path path, int file_number, std::vector<std::uint8_t> bytes)
      : path_(std::move(path)), file_number_(file_number), bytes_(std::move(bytes)) {}

  std::filesystem::path path_;
  int file_number_ = 0;
  std::vector<std::uint8_t> bytes_;
  bool modified_ = false;
};

// The patient files of one folder, each loaded whole on first use and kept until Flush; for
// conversions that read or rewrite every record. Same results as the per-record routines.
class PatientFileSet {
 public:
  explicit PatientFileSet(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // As LoadPatientRecord / LoadPatientRecordWithNote.
  bool Load(std::int32_t number, PatientRecord& record);
  bool LoadWithNote(std::int32_t number, PatientRecord& record, std::string& note);
  // As SavePatientRecord, in memory until Flush; creates a missing file's image.
  void Save(PatientRecord& record, std::string_view note);
  // The image of file `file_number`, loaded on first use; nullptr when the file is missing.
  PatientFileImage* File(int file_number);
  // Writes every changed image whole (see PatientFileImage::Write). Throws Error(kIo).
  void Flush();

 private:
  std::filesystem::path folder_;
  std::map<int, std::optional<PatientFileImage>> files_;
};

}  // namespace hisconv::store

#endif  // HISCONV_STORE_PATIENT_FILE_H_
