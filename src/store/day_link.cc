/*
 * Keeps the visit date index in memory as a vector of 12-byte records. Load splits the file's
 * bytes into records; Update, Rebase and LinkVisit change them; Bytes and Save write them back
 * whole. Every day maps to a record through IndexOf, which reads the base day from record 0, so
 * any change to record 0's count moves every day's index. The folder functions each load, change
 * and save the file in one call.
 */
#include "store/day_link.h"

#include <cmath>
#include <system_error>

#include "common/bytes.h"
#include "common/error.h"
#include "common/files.h"

namespace hisconv::store {

namespace fs = std::filesystem;

namespace {

// Truncates toward zero, so 45000.75 gives 45000 and -3.5 gives -3. NaN, infinities and magnitudes
// over 1e9 are refused first, so the int64 cast and the index arithmetic that follows cannot
// overflow.
std::int64_t WholeDays(double day) {
  if (!std::isfinite(day) || std::fabs(day) > 1e9) {
    throw Error(ErrorKind::kInvalidArgument, "Day value is not a usable date");
  }
  return static_cast<std::int64_t>(std::trunc(day));
}

void CheckRecordCount(std::int64_t count) {
  if (count > kMaxDayLinkRecords) {
    throw Error(ErrorKind::kLimit, "Date index would need " + std::to_string(count) +
                                       " days, more than " + std::to_string(kMaxDayLinkRecords));
  }
}

}  // namespace

DayLinkImage DayLinkImage::ForConversion(std::int32_t opening_day, std::int32_t today) {
  // One record per day from opening_day through today + 1. For opening 45000 and today 45002 that
  // is 4 day records, and with the header 5 records in all. A today before the opening day gives a
  // value below 2.
  std::int64_t days = std::int64_t{today} - opening_day + 2;
  if (days < 2) {
    throw Error(ErrorKind::kInvalidArgument, "Opening day lies after today");
  }
  // The header record counts toward the limit.
  CheckRecordCount(days + 1);
  DayLinkImage image;
  image.records_.resize(static_cast<std::size_t>(days + 1));
  image.records_[0].set_count(opening_day);
  return image;
}

DayLinkImage DayLinkImage::Load(const fs::path& path) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  // An empty file is refused, so record 0 always exists; base_day reads it without a check.
  if (bytes.empty() || bytes.size() % DayLinkRecord::kSize != 0) {
    throw Error(ErrorKind::kCorrupt, "Date index \"" + path.string() + "\" has " +
                                         std::to_string(bytes.size()) +
                                         " bytes, not whole 12-byte records");
  }
  DayLinkImage image;
  image.records_.reserve(bytes.size() / DayLinkRecord::kSize);
  for (std::size_t at = 0; at < bytes.size(); at += DayLinkRecord::kSize) {
    image.records_.emplace_back(common::ByteSpan(bytes).subspan(at, DayLinkRecord::kSize));
  }
  return image;
}

std::vector<std::uint8_t> DayLinkImage::Bytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(records_.size() * DayLinkRecord::kSize);
  for (const DayLinkRecord& r : records_)
    bytes.insert(bytes.end(), r.bytes().begin(), r.bytes().end());
  return bytes;
}

void DayLinkImage::Save(const fs::path& path) const { common::WriteFileAtomically(path, Bytes()); }

// With base 45000, day 45002.3 gives 45002 + 1 - 45000 = 3.
std::int64_t DayLinkImage::IndexOf(double day) const { return WholeDays(day) + 1 - base_day(); }

VisitRef DayLinkImage::Lookup(double day) const {
  // An exact 0 never reaches IndexOf, so it is not checked by WholeDays.
  if (day == 0) return end_of_store();
  std::int64_t k = IndexOf(day);
  if (k > 0 && k < static_cast<std::int64_t>(records_.size())) {
    return records_[static_cast<std::size_t>(k)].visit();
  }
  // Indexes of 0 or below fall here too, so only the exact day 0 ever returns the header.
  return {0, -1};
}

void DayLinkImage::Update(int mode, std::int32_t count, FileCode file_code, ChartPosition position,
                          double day) {
  // k stays 0 for day 0, so kAdd or kSet then change record 0's count, which is the base day.
  std::int64_t k = 0;
  if (day != 0) {
    k = IndexOf(day);
    if (k < 1) {
      Rebase(day);
      // After Rebase the base is the day's whole part, so the day's index is 1.
      k = 1;
    } else if (k >= static_cast<std::int64_t>(records_.size())) {
      CheckRecordCount(k + 1);
      // New records are zero. With 5 records and k = 7, records 5 to 7 are added.
      records_.resize(static_cast<std::size_t>(k + 1));
    }
  }
  DayLinkRecord& r = records_[static_cast<std::size_t>(k)];
  if (mode == static_cast<int>(DayCountMode::kAdd)) {
    // The sum is taken in uint32, so overflow wraps instead of being signed overflow.
    r.set_count(static_cast<std::int32_t>(static_cast<std::uint32_t>(r.count()) +
                                          static_cast<std::uint32_t>(count)));
  } else if (mode == static_cast<int>(DayCountMode::kSet)) {
    r.set_count(count);
  }
  // A negative file code or position leaves the stored value unchanged.
  if (file_code >= 0) r.SetI32(DayLinkRecord::kFileCode, file_code);
  if (position >= 0) r.SetI32(DayLinkRecord::kPosition, position);
}

void DayLinkImage::Rebase(double new_first_day) {
  std::int64_t a = WholeDays(new_first_day);
  std::int64_t b = base_day();
  if (a >= b) return;
  std::int64_t added = b - a;
  CheckRecordCount(static_cast<std::int64_t>(records_.size()) + added);
  // Zero records go in after the header and shift the old days. With base 45000 and new day 44997,
  // 3 are added; old record 1 moves to 4, and IndexOf(45000) = 45000 + 1 - 44997 = 4.
  records_.insert(records_.begin() + 1, static_cast<std::size_t>(added), DayLinkRecord());
  records_[0].set_count(static_cast<std::int32_t>(a));
}

std::optional<VisitRef> DayLinkImage::LinkVisit(double visit_time, VisitRef ref) {
  std::int64_t k = IndexOf(visit_time);
  // Record 0 and days past the end are refused here; unlike Update, nothing is appended.
  if (k < 1 || k >= static_cast<std::int64_t>(records_.size())) return std::nullopt;
  DayLinkRecord& r = records_[static_cast<std::size_t>(k)];
  VisitRef previous = r.visit();
  // This is a plain signed add, unlike the uint32 wrap in Update.
  r.set_count(r.count() + 1);
  r.set_visit(ref);
  return previous;
}

fs::path DayLinkPath(const fs::path& folder) {
  return common::ResolveForWrite(folder, kDayLinkFileName);
}

VisitRef DayLinkLookup(const fs::path& folder, double day) {
  return DayLinkImage::Load(DayLinkPath(folder)).Lookup(day);
}

void DayLinkUpdate(const fs::path& folder, int mode, std::int32_t count, FileCode file_code,
                   ChartPosition position, double day) {
  fs::path path = DayLinkPath(folder);
  DayLinkImage image = DayLinkImage::Load(path);
  image.Update(mode, count, file_code, position, day);
  image.Save(path);
}

void DayLinkRebase(const fs::path& folder, double new_first_day) {
  fs::path path = DayLinkPath(folder);
  std::error_code ec;
  // An error while checking is treated the same as a missing file, because exists returns false
  // then.
  if (!fs::exists(path, ec)) return;
  DayLinkImage image = DayLinkImage::Load(path);
  image.Rebase(new_first_day);
  image.Save(path);
}

}  // namespace hisconv::store
