#ifndef HISCONV_STORE_DAY_LINK_H_
#define HISCONV_STORE_DAY_LINK_H_

// "DayLink.Dat", the visit date index of a clinic folder: 12-byte records, record 0 the header
// (base day, the chart file being written last, the position where the next visit goes),
// record k >= 1 the day base + k - 1 (its visit count and its most recent visit, the head of
// the day's chain).
//
// The file routines (DayLinkLookup, DayLinkUpdate, DayLinkRebase) load the file, change it
// and replace it whole through a temporary file, so a failure never leaves half a file. Callers
// that update many days hold a DayLinkImage and save it once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "store/fixed_record.h"
#include "store/visit_ref.h"

namespace hisconv::store {

inline constexpr const char* kDayLinkFileName = "DayLink.Dat";
// Most records an index may have (about 2700 years of days); a day beyond it is refused
// rather than allocated.
inline constexpr std::int64_t kMaxDayLinkRecords = 1'000'000;

class DayLinkRecord : public FixedRecord<12> {
 public:
  static constexpr std::size_t kCount = 0;     // int32: visits of the day; base day in record 0
  static constexpr std::size_t kFileCode = 4;  // int32
  static constexpr std::size_t kPosition = 8;  // int32

  using FixedRecord::FixedRecord;
  DayLinkRecord(std::int32_t count, VisitRef ref) {
    set_count(count);
    set_visit(ref);
  }

  std::int32_t count() const { return I32(kCount); }
  void set_count(std::int32_t v) { SetI32(kCount, v); }
  VisitRef visit() const { return {I32(kFileCode), I32(kPosition)}; }
  void set_visit(VisitRef v) {
    SetI32(kFileCode, v.file_code);
    SetI32(kPosition, v.position);
  }
};
static_assert(DayLinkRecord::kSize == 12);

// How DayLinkUpdate changes a day's count.
enum class DayCountMode { kAdd = 0, kSet = 1 };  // any other value: leave it

// The index held in memory.
class DayLinkImage {
 public:
  // Record 0 = (opening_day, 0, 0) followed by zero records for the days from opening_day to
  // the day after `today` (today - opening_day + 2 of them): the start of a chart conversion.
  // Throws Error(kInvalidArgument) when today is before the opening day, Error(kLimit) beyond
  // kMaxDayLinkRecords.
  static DayLinkImage ForConversion(std::int32_t opening_day, std::int32_t today);
  // The file's records. Throws Error(kNotFound) when it is missing, Error(kIo),
  // Error(kCorrupt) when it is empty or its size is not a multiple of 12.
  static DayLinkImage Load(const std::filesystem::path& path);
  // Replaces the file at `path` (temporary file renamed over it). Throws Error(kIo).
  void Save(const std::filesystem::path& path) const;
  // The file's bytes.
  std::vector<std::uint8_t> Bytes() const;

  std::int32_t base_day() const { return records_[0].count(); }
  std::size_t size() const { return records_.size(); }
  const DayLinkRecord& record(std::size_t k) const { return records_.at(k); }
  DayLinkRecord& record(std::size_t k) { return records_.at(k); }
  // Record 0's visit: the last chart file and the position of the next visit.
  VisitRef end_of_store() const { return records_[0].visit(); }
  void set_end_of_store(VisitRef v) { records_[0].set_visit(v); }
  // Record index of a date-time's day (integer part - base + 1; may be < 1 or past the end).
  std::int64_t IndexOf(double day) const;

  // (file code, position) of the day's most recent visit; record 0's pair for day 0; (0, -1)
  // for a day outside the covered ones (a position <= 0 means the day has no visit).
  VisitRef Lookup(double day) const;
  // The change of DayLinkUpdate: day 0 changes record 0; a day past the end appends zero
  // records up to it; a day before the base rebases first. Count: kAdd adds `count`, kSet sets
  // it, other modes leave it; a file code or position of 0 or more replaces the stored one.
  // Throws Error(kLimit) beyond kMaxDayLinkRecords, Error(kInvalidArgument) for a day that is
  // not a finite number.
  void Update(int mode, std::int32_t count, FileCode file_code, ChartPosition position, double day);
  // Moves the base back to `new_first_day` (no change when it is not before the base): record
  // 0 keeps its visit, zero records cover the new days, the old days follow unchanged.
  void Rebase(double new_first_day);
  // A visit written during chart conversion: returns the day's previous head (the new visit's
  // same-day link), adds 1 to the day's count and makes `ref` the head. nullopt, and nothing
  // changed, when the day lies outside the covered days.
  std::optional<VisitRef> LinkVisit(double visit_time, VisitRef ref);

 private:
  std::vector<DayLinkRecord> records_;
};

// The file of `folder`: the existing "DayLink.Dat" in any letter case, else the name it is
// created under.
std::filesystem::path DayLinkPath(const std::filesystem::path& folder);

// DayLinkImage::Lookup on the folder's file. Throws as DayLinkImage::Load.
VisitRef DayLinkLookup(const std::filesystem::path& folder, double day);
// DayLinkImage::Update on the folder's file, saved whole. Throws as Load and Save.
void DayLinkUpdate(const std::filesystem::path& folder, int mode, std::int32_t count,
                   FileCode file_code, ChartPosition position, double day);
// DayLinkImage::Rebase on the folder's file, saved whole; nothing when the file is missing.
void DayLinkRebase(const std::filesystem::path& folder, double new_first_day);

}  // namespace hisconv::store

#endif  // HISCONV_STORE_DAY_LINK_H_
