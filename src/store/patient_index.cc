/*
 * Builds the patient index in memory from the patient record files and looks patients up in it by
 * national ID. BuildPatientIndex loads each patient file whole and passes every record with a
 * positive number to PatientIndexBuilder::Add, which computes a bucket for each key and hands an
 * entry to Insert. Insert fills the last bucket of that key's chain, or links a new overflow
 * bucket at the end of the byte image when that bucket is full; the finished image is then written
 * atomically. Lookup runs the other way: WalkIdChain reads the ID section's start from the header,
 * jumps to the key's bucket and follows overflow links, reading either from a byte span or from
 * the file on demand. Both sides derive the ID bucket with IdBucketOf, so the builder and the
 * lookup always agree on where an ID lies.
 */
#include "store/patient_index.h"

#include <cmath>
#include <limits>
#include <optional>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "store/random_file.h"

namespace hisconv::store {
namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// These indices follow the order of kIndexSections and of the header words at offsets 0, 4, 8 and
// 12.
constexpr std::size_t kSectionCount = 4;
constexpr std::size_t kIdSectionIndex = 0;
constexpr std::size_t kBirthDateSectionIndex = 1;
constexpr std::size_t kNameSectionIndex = 2;
constexpr std::size_t kTelephoneSectionIndex = 3;

// Days before each month in a leap year.
constexpr int kDaysBeforeMonth[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// The last three characters (the whole text when shorter) as 0 … 999, nullopt when they are
// not all digits.
std::optional<int> LastThreeDigits(std::string_view text) {
  // For example, "A123456789" gives the tail "789" and the value 789, "12" gives 12, and "X1"
  // gives nullopt.
  std::string_view tail = text.size() > 3 ? text.substr(text.size() - 3) : text;
  if (tail.empty()) return std::nullopt;
  int value = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The whole day of a date-time value (fraction dropped toward zero); values that no int32 holds
// come only from damaged records and are filed as "no date".
std::int32_t WholeDay(double value) {
  // NaN and infinities are filed as day 0, the same as a record with no date.
  if (!std::isfinite(value)) return 0;
  double whole = std::trunc(value);
  if (whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<std::int32_t>(whole);
}

std::string Quoted(std::string_view source) { return "\"" + std::string(source) + "\""; }

}  // namespace

fs::path PatientIndexPath(const fs::path& target_root) {
  return common::ResolveForWrite(target_root, "Vornelo/" + std::string(kPatientIndexFileName));
}

// Trimming first keeps trailing blanks from pushing an ID into bucket 1000; "A12345678X" still
// lands in 1000 because of its letter.
int IdBucketOf(std::string_view id) { return LastThreeDigits(common::Trim(id)).value_or(1000); }

int BirthDateBucketOf(double birth_date) {
  common::DateTimeParts parts = common::DecodeDateTime(WholeDay(birth_date));
  // The leap-year table gives 29 February a bucket of its own, so every date maps into 0 … 365.
  // For example, 1 March gives 60 + 1 - 1 = 60, and 31 December gives 335 + 31 - 1 = 365.
  return kDaysBeforeMonth[parts.month - 1] + parts.day - 1;
}

std::optional<int> NameBucketOf(std::string_view name) {
  std::string_view trimmed = common::Trim(name);
  if (trimmed.size() < 2) return std::nullopt;
  auto b0 = static_cast<unsigned char>(trimmed[trimmed.size() - 2]);
  auto b1 = static_cast<unsigned char>(trimmed[trimmed.size() - 1]);
  // The result ranges over 0 … 1023, one value per name bucket. For example, final bytes 0xA5 0x41
  // give 1 × 256 + 65 = 321.
  return (b0 & 3) * 256 + b1;
}

std::optional<int> TelephoneBucketOf(std::string_view telephone) {
  std::string_view trimmed = common::Trim(telephone);
  // When the number has enough characters, LastThreeDigits decides; its range of 0 … 999 matches
  // the 1000 telephone buckets.
  if (trimmed.size() < 6) return std::nullopt;
  return LastThreeDigits(trimmed);
}

// ---------------------------------------------------------------------------------------------
// Building

PatientIndexBuilder::PatientIndexBuilder() {
  // The sections lie back to back after the 16-byte header, and each chain starts as its own home
  // bucket with no entries used. The total is 16 + 1001·1604 + 366·804 + 1024·2804 + 1000·2004 = 6
  // 775 180 bytes.
  std::size_t offset = kIndexHeaderSize;
  for (std::size_t s = 0; s < kSectionCount; ++s) {
    const IndexSectionLayout& section = kIndexSections[s];
    section_start_[s] = offset;
    chain_end_[s].resize(static_cast<std::size_t>(section.bucket_count));
    for (int k = 0; k < section.bucket_count; ++k) {
      chain_end_[s][static_cast<std::size_t>(k)] = {offset + k * section.bucket_size(), 0};
    }
    offset += section.bucket_count * section.bucket_size();
  }
  bytes_.assign(offset, 0);
  for (std::size_t s = 0; s < kSectionCount; ++s) {
    // The header holds one little-endian word per section: the offset where that section starts.
    common::PutU32Le(bytes_, 4 * s, static_cast<std::uint32_t>(section_start_[s]));
  }
}

void PatientIndexBuilder::Insert(const IndexSectionLayout& section, std::size_t section_index,
                                 int bucket, common::ByteSpan entry) {
  ChainEnd& end = chain_end_[section_index][static_cast<std::size_t>(bucket)];
  if (end.used == kIndexBucketEntries) {
    // The chain's last bucket is full: link a new bucket at the end of the file.
    std::size_t appended = bytes_.size();
    // The new bucket's offset has to fit in the int32 overflow link, so growth stops before the
    // link would overflow.
    if (appended > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) -
                       section.bucket_size()) {
      throw Error(ErrorKind::kLimit, "the patient index would grow beyond 2 GiB");
    }
    // The link goes into the old last bucket by byte index, so the resize that follows cannot
    // invalidate it, even if the vector reallocates.
    common::PutI32Le(bytes_, end.last_bucket + section.overflow_offset(),
                     static_cast<std::int32_t>(appended));
    bytes_.resize(appended + section.bucket_size(), 0);
    end = {appended, 0};
  }
  // For example, in the ID section with 3 entries used, the entry goes to last_bucket + 48.
  std::size_t at = end.last_bucket + static_cast<std::size_t>(end.used) * section.entry_size;
  std::copy(entry.begin(), entry.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  ++end.used;
}

void PatientIndexBuilder::Add(const PatientRecord& record) {
  const std::int32_t number = record.number();

  // The stored key is trimmed and upper-cased, the same form WalkIdChain compares against.
  const std::string id = common::ToUpperAscii(common::Trim(record.national_id()));
  IndexIdEntry id_entry;
  id_entry.set_number(number);
  id_entry.set_national_id(id);
  // Every record goes into the ID and birth-date sections, even one with a blank ID (bucket 1000)
  // or no date.
  Insert(kIdSection, kIdSectionIndex, IdBucketOf(id), id_entry.span());

  IndexBirthDateEntry birth_entry;
  birth_entry.set_number(number);
  birth_entry.set_birth_day(WholeDay(record.birth_date()));
  Insert(kBirthDateSection, kBirthDateSectionIndex, BirthDateBucketOf(record.birth_date()),
         birth_entry.span());

  const std::string name = record.name();
  if (std::optional<int> bucket = NameBucketOf(name)) {
    IndexNameEntry name_entry;
    name_entry.set_number(number);
    name_entry.set_name(common::Trim(name));
    Insert(kNameSection, kNameSectionIndex, *bucket, name_entry.span());
  }

  const std::string telephone = record.telephone();
  if (std::optional<int> bucket = TelephoneBucketOf(telephone)) {
    IndexTelephoneEntry telephone_entry;
    telephone_entry.set_number(number);
    telephone_entry.set_telephone(common::Trim(telephone));
    Insert(kTelephoneSection, kTelephoneSectionIndex, *bucket, telephone_entry.span());
  }
}

PatientIndexBuildResult BuildPatientIndex(const fs::path& clinic_folder, const fs::path& index_path,
                                          common::UiPort& ui) {
  PatientIndexBuildResult result;
  PatientIndexBuilder builder;
  // PatientFiles returns the files ordered by file number, and slots are read in order. Within
  // each chain, lower file and slot numbers come first, which decides which entry a lookup returns
  // when IDs repeat.
  for (const auto& [file_number, path] : PatientFiles(clinic_folder)) {
    PatientFileImage image = PatientFileImage::Load(path, file_number);
    for (int slot = 0; slot < kPatientsPerFile; ++slot) {
      PatientRecord record = image.Record(slot);
      if (record.number() <= 0) continue;
      // A mismatch is only counted and reported; the record is still filed.
      if (PatientChecksum(record) != record.checksum()) {
        if (result.checksum_mismatches == 0) {
          ui.ShowMessage("病歷號檢查碼不符:"_b5 + std::to_string(record.number()));
        }
        ++result.checksum_mismatches;
      }
      builder.Add(record);
      ++result.patients;
    }
  }
  // The index is written only after every file has been read, so an exception from Load leaves the
  // old index untouched.
  common::WriteFileAtomically(index_path, builder.bytes());
  result.file_size = builder.bytes().size();
  if (result.checksum_mismatches > 0) {
    ui.ShowMessage("病歷號檢查碼不符數目:"_b5 + std::to_string(result.checksum_mismatches));
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Lookup

namespace {

// Walks the ID chain of `id` over a source of bytes that offers Size() and
// Read(offset, out) (exactly out.size() bytes that are known to lie inside).
template <typename Source>
PatientIdLookup WalkIdChain(const Source& source, std::string_view id, std::string_view name) {
  PatientIdLookup lookup;
  lookup.key = common::ToUpperAscii(common::Trim(id));
  // IdBucketOf trims the raw ID itself, and upper-casing does not change digits, so this bucket
  // matches the one Add chose for the same key.
  lookup.bucket_number = IdBucketOf(id);
  const std::uint64_t size = source.Size();
  if (size < kIndexHeaderSize) {
    throw Error(ErrorKind::kCorrupt, "patient index " + Quoted(name) + " has " +
                                         std::to_string(size) +
                                         " bytes, shorter than its 16-byte header");
  }
  std::array<std::uint8_t, 4> start_bytes;
  source.Read(0, start_bytes);
  // The section start comes from the file's header, and the bounds check below validates it before
  // any bucket is read.
  const std::int64_t section_start = common::GetI32Le(start_bytes, 0);
  const std::uint64_t bucket_size = kIdSection.bucket_size();
  std::int64_t offset =
      section_start + std::int64_t{lookup.bucket_number} * static_cast<std::int64_t>(bucket_size);
  std::vector<std::uint8_t> bucket(bucket_size);
  std::int64_t previous = -1;
  // Each bucket is checked against the file size before it is read, which keeps Read within the
  // source's bytes as it requires.
  while (true) {
    if (offset < static_cast<std::int64_t>(kIndexHeaderSize) ||
        static_cast<std::uint64_t>(offset) + bucket_size > size) {
      throw Error(
          ErrorKind::kCorrupt,
          "patient index " + Quoted(name) + ": the ID bucket at offset " + std::to_string(offset) +
              " lies outside the file of " + std::to_string(size) + " bytes" +
              (previous < 0
                   ? " (header: ID section at " + std::to_string(section_start) + ")"
                   : " (overflow link of the bucket at offset " + std::to_string(previous) + ")"));
    }
    source.Read(static_cast<std::uint64_t>(offset), bucket);
    IndexBucketVisit& visit = lookup.walk.emplace_back();
    visit.offset = static_cast<std::uint64_t>(offset);
    visit.overflow = common::GetI32Le(bucket, kIdSection.overflow_offset());
    bool found = false;
    for (int e = 0; e < kIndexBucketEntries; ++e) {
      IndexIdEntry entry(
          common::ByteSpan(bucket).subspan(e * kIdSection.entry_size, kIdSection.entry_size));
      if (entry.number() != 0) visit.used.push_back(entry);
      // The loop still runs over all 100 entries after a match, so that visit.used lists the whole
      // bucket.
      if (!found && entry.national_id() == lookup.key) {
        lookup.patient = entry.number();
        found = true;
      }
    }
    // The walk stops at the first bucket holding the key, or at the end of the chain.
    if (found || visit.overflow == 0) return lookup;
    // Overflow buckets are appended after the bucket that links them, so a link that does not
    // lead further into the file can only come from damage (and would loop).
    if (visit.overflow <= offset) {
      throw Error(ErrorKind::kCorrupt, "patient index " + Quoted(name) +
                                           ": the ID bucket at offset " + std::to_string(offset) +
                                           " links back to offset " +
                                           std::to_string(visit.overflow));
    }
    previous = offset;
    offset = visit.overflow;
  }
}

class SpanSource {
 public:
  explicit SpanSource(common::ByteSpan bytes) : bytes_(bytes) {}
  std::uint64_t Size() const { return bytes_.size(); }
  void Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  }

 private:
  common::ByteSpan bytes_;
};

class FileSource {
 public:
  explicit FileSource(const fs::path& path) : file_(path, RandomFile::Mode::kRead) {}
  std::uint64_t Size() const { return size_; }
  void Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    file_.ReadExactlyAt(offset, out);
  }

 private:
  RandomFile file_;
  // This member is initialised after file_ because it is declared after it, so the file is already
  // open when Size is called.
  std::uint64_t size_ = file_.Size();
};

}  // namespace

PatientIdLookup LookUpPatientId(common::ByteSpan index, std::string_view id,
                                std::string_view source) {
  return WalkIdChain(SpanSource(index), id, source);
}

PatientIdLookup LookUpPatientId(const fs::path& index_path, std::string_view id) {
  // The path is turned into a form fit for messages, so that Error texts from WalkIdChain can name
  // the file.
  return WalkIdChain(FileSource(index_path), id, common::PathForMessage(index_path));
}

std::int32_t FindPatientById(const fs::path& index_path, std::string_view id) {
  // Returns 0 when no entry matched, because the patient member of PatientIdLookup defaults to 0.
  return LookUpPatientId(index_path, id).patient;
}

}  // namespace hisconv::store
