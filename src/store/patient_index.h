#ifndef HISCONV_STORE_PATIENT_INDEX_H_
#define HISCONV_STORE_PATIENT_INDEX_H_

// PTdata.ind, the patient index: finds patients of the patient record files by national ID,
// birth date, name and telephone number without reading those files. A 16-byte header holds the
// offsets of four sections; each section is an array of hash buckets of 100 entries and an int32
// overflow offset, and full buckets chain to overflow buckets appended at the end of the file.
// The claim correction rebuilds the file at the start of each run and looks patients up by ID.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/ui_port.h"
#include "store/fixed_record.h"
#include "store/patient_file.h"

namespace hisconv::store {

// The file name the system writes; it lies in the "Vornelo" folder of the conversion output,
// beside (not inside) the clinic folder whose patient files it indexes.
inline constexpr std::string_view kPatientIndexFileName = "PTdata.ind";

// `target_root` + "Vornelo/PTdata.ind", existing folders and file found in any letter case.
std::filesystem::path PatientIndexPath(const std::filesystem::path& target_root);

inline constexpr int kIndexBucketEntries = 100;
inline constexpr std::size_t kIndexHeaderSize = 16;

// One section of the index: its buckets and their entries.
struct IndexSectionLayout {
  std::string_view name;  // "id", "birth_date", "name", "telephone"
  int bucket_count;
  std::size_t entry_size;
  // 100 entries and the int32 offset of the overflow bucket (0 = none).
  constexpr std::size_t bucket_size() const { return kIndexBucketEntries * entry_size + 4; }
  constexpr std::size_t overflow_offset() const { return kIndexBucketEntries * entry_size; }
};

inline constexpr IndexSectionLayout kIdSection{"id", 1001, 16};
inline constexpr IndexSectionLayout kBirthDateSection{"birth_date", 366, 8};
inline constexpr IndexSectionLayout kNameSection{"name", 1024, 28};
inline constexpr IndexSectionLayout kTelephoneSection{"telephone", 1000, 20};
inline constexpr IndexSectionLayout kIndexSections[] = {kIdSection, kBirthDateSection, kNameSection,
                                                        kTelephoneSection};
static_assert(kIdSection.bucket_size() == 1604 && kBirthDateSection.bucket_size() == 804 &&
              kNameSection.bucket_size() == 2804 && kTelephoneSection.bucket_size() == 2004);

// Entries of the four sections. Patient number 0 marks a free entry. Texts are cp950.
class IndexIdEntry : public FixedRecord<16> {
 public:
  static constexpr std::size_t kNumber = 0;      // int32
  static constexpr std::size_t kNationalId = 4;  // string[10], trimmed, upper case; 1 byte zero
  using FixedRecord::FixedRecord;
  std::int32_t number() const { return I32(kNumber); }
  void set_number(std::int32_t v) { SetI32(kNumber, v); }
  std::string national_id() const { return Str(kNationalId, 10); }
  void set_national_id(std::string_view v) { SetStr(kNationalId, 10, v); }
};

class IndexBirthDateEntry : public FixedRecord<8> {
 public:
  static constexpr std::size_t kNumber = 0;    // int32
  static constexpr std::size_t kBirthDay = 4;  // int32 whole day count
  using FixedRecord::FixedRecord;
  std::int32_t number() const { return I32(kNumber); }
  void set_number(std::int32_t v) { SetI32(kNumber, v); }
  std::int32_t birth_day() const { return I32(kBirthDay); }
  void set_birth_day(std::int32_t v) { SetI32(kBirthDay, v); }
};

class IndexNameEntry : public FixedRecord<28> {
 public:
  static constexpr std::size_t kNumber = 0;  // int32
  static constexpr std::size_t kName = 4;    // string[20], trimmed; 3 bytes zero
  using FixedRecord::FixedRecord;
  std::int32_t number() const { return I32(kNumber); }
  void set_number(std::int32_t v) { SetI32(kNumber, v); }
  std::string name() const { return Str(kName, 20); }
  void set_name(std::string_view v) { SetStr(kName, 20, v); }
};

class IndexTelephoneEntry : public FixedRecord<20> {
 public:
  static constexpr std::size_t kNumber = 0;     // int32
  static constexpr std::size_t kTelephone = 4;  // string[15], trimmed
  using FixedRecord::FixedRecord;
  std::int32_t number() const { return I32(kNumber); }
  void set_number(std::int32_t v) { SetI32(kNumber, v); }
  std::string telephone() const { return Str(kTelephone, 15); }
  void set_telephone(std::string_view v) { SetStr(kTelephone, 15, v); }
};

// Bucket numbers of the keys. `id`, `name` and `telephone` are cp950 texts as stored in the
// patient record; each is trimmed of blanks first.
// The last three characters of the ID as a decimal number 0 … 999 (the whole ID when shorter),
// 1000 when they are not digits.
int IdBucketOf(std::string_view id);
// Day of the year in a leap-year calendar (0 … 365) of the whole day of `birth_date`; a date of
// 0 (none) is 30 December, bucket 364.
int BirthDateBucketOf(double birth_date);
// (b0 and 3) × 256 + b1 of the last two bytes; nullopt for a name shorter than two bytes (left
// out of the name section).
std::optional<int> NameBucketOf(std::string_view name);
// The last three characters as a number; nullopt when the number is shorter than six characters
// or does not end in three digits (left out of the telephone section).
std::optional<int> TelephoneBucketOf(std::string_view telephone);

// The index built in memory: the header, the four sections of empty buckets, and overflow
// buckets appended as entries arrive.
class PatientIndexBuilder {
 public:
  PatientIndexBuilder();
  // Files the patient of `record` (its number must be positive) into the ID and birth-date
  // sections, and into the name and telephone sections when its keys allow.
  void Add(const PatientRecord& record);
  // The file image: 6 775 180 bytes and 1604 to 2804 for each overflow bucket.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void Insert(const IndexSectionLayout& section, std::size_t section_index, int bucket,
              common::ByteSpan entry);

  std::vector<std::uint8_t> bytes_;
  std::size_t section_start_[4];
  // Per section and bucket number: the offset of the last bucket of its chain and how many of
  // its entries are used. Entries are only ever added, so the first free entry of a chain is
  // always the next one of its last bucket; keeping that here spares walking the chain, with
  // the same bytes as a result.
  struct ChainEnd {
    std::size_t last_bucket;
    int used;
  };
  std::vector<ChainEnd> chain_end_[4];
};

struct PatientIndexBuildResult {
  std::int64_t patients = 0;             // records filed
  std::int64_t checksum_mismatches = 0;  // records whose stored checksum differs
  std::uint64_t file_size = 0;           // of the written index
};

// Reads every patient file "PTdata.NNN" of `clinic_folder` (record files numbered 0 upward;
// other names are ignored; names matched without regard to case), files every record with a
// positive patient number, and writes the index to `index_path` anew through a temporary file
// renamed over it, so a failed write leaves the old index. A record whose checksum differs is
// filed all the same: the first one shows "病歷號檢查碼不符:" + its patient number, and at the
// end "病歷號檢查碼不符數目:" + the count is shown (messages through `ui`). Throws Error(kCorrupt)
// for a patient file shorter than its 10000 records, Error(kIo) when a file cannot be read or
// the index cannot be written, Error(kLimit) when the index would pass the 2 GiB that its int32
// offsets reach.
PatientIndexBuildResult BuildPatientIndex(const std::filesystem::path& clinic_folder,
                                          const std::filesystem::path& index_path,
                                          common::UiPort& ui);

// One bucket visited by a lookup, as it was found.
struct IndexBucketVisit {
  std::uint64_t offset = 0;        // of the bucket in the file
  std::int32_t overflow = 0;       // its overflow offset
  std::vector<IndexIdEntry> used;  // its entries with a non-zero patient number, in order
};

struct PatientIdLookup {
  std::string key;                     // trimmed, upper-case ID (cp950)
  int bucket_number = 0;               // 0 … 1000
  std::int32_t patient = 0;            // 0 when the ID is not in the index
  std::vector<IndexBucketVisit> walk;  // the buckets read, in order
};

// Looks `id` (cp950) up in the index bytes `index`, recording the buckets it reads. The first
// entry whose ID equals the key gives the patient. `source` names the file in messages (UTF-8).
// Throws Error(kCorrupt) naming the file and offset when the header, a bucket or an overflow
// link points outside the file, or an overflow link does not lead further into the file (a
// loop).
PatientIdLookup LookUpPatientId(common::ByteSpan index, std::string_view id,
                                std::string_view source);

// As LookUpPatientId on the file `index_path`, reading only the header and the buckets walked.
// Throws Error(kNotFound) when the file is missing, Error(kIo) when it cannot be read.
PatientIdLookup LookUpPatientId(const std::filesystem::path& index_path, std::string_view id);

// The patient number filed under `id` (cp950; letter case and surrounding blanks ignored), 0
// when the ID is not in the index. Throws as LookUpPatientId.
std::int32_t FindPatientById(const std::filesystem::path& index_path, std::string_view id);

}  // namespace hisconv::store

#endif  // HISCONV_STORE_PATIENT_INDEX_H_
