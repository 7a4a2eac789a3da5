/*
 * Lets claim handling read and patch visits in the chart files, keeping the images of at most
 * kHeldImages files in memory at a time. Load adds a File record the first time a code is asked
 * for and scans that file once into sorted visit positions and summaries. Summary, ReadVisit and
 * Patch each go through Load. Patches change only the in-memory image and widen its dirty byte
 * range, which is written to disk when the image is evicted or when Flush is called.
 */
#include "convert/claim_charts.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "store/random_file.h"

namespace hisconv::convert {

namespace fs = std::filesystem;

namespace {

// Chart files held in memory at a time: a month's claims touch the few files its visits were
// written to, while each image is at most a chart file's size limit.
constexpr std::size_t kHeldImages = 4;

}  // namespace

ClaimCharts::ClaimCharts(fs::path vornelo_folder) : folder_(std::move(vornelo_folder)) {}

// Checks the disk only when the record is first added, and only for codes from 0 to kMaxFileCode.
// Each request for a held image moves its code to the front of held_, so held_ runs from most to
// least recently used.
ClaimCharts::File& ClaimCharts::Load(store::FileCode code) {
  auto [it, added] = files_.try_emplace(code);
  File& file = it->second;
  if (added && code >= 0 && code <= store::kMaxFileCode) {
    std::error_code ec;
    file.exists = fs::is_regular_file(store::ChartFilePath(folder_, code), ec);
  }
  if (!file.exists) return file;
  if (file.image) {
    held_.remove(code);
    held_.push_front(code);
    return file;
  }
  // The least recently used image is written back before it is dropped, so its patches are kept.
  // Its scanned positions stay, and a later reload skips the scan.
  if (held_.size() >= kHeldImages) {
    store::FileCode oldest = held_.back();
    held_.pop_back();
    File& leaving = files_.at(oldest);
    WriteBack(oldest, *leaving.image);
    leaving.image.reset();
  }
  file.image.emplace();
  file.image->bytes = common::ReadFileBytes(store::ChartFilePath(folder_, code));
  held_.push_front(code);
  if (!file.scanned) {
    Scan(code, *file.image);
    file.scanned = true;
  }
  return file;
}

// Stops at the first code whose file is absent, so files after a gap are never scanned here.
void ClaimCharts::ScanAll() {
  // Chains run through every file, so all are read once, in order, before the first walk; the
  // images of the last few files read stay in memory.
  scanned_all_ = true;
  for (store::FileCode code = 0; code <= store::kMaxFileCode; ++code) {
    if (!Load(code).exists) break;
  }
}

// Positions are the byte offset plus one: a visit at byte 0 gets position 1. They are pushed in
// rising offset order, which the binary search in Summary relies on.
void ClaimCharts::Scan(store::FileCode code, const Image& image) {
  File& file = files_.at(code);
  std::uint64_t offset = 0;
  while (offset < image.bytes.size()) {
    store::VisitBlock visit = store::ReadVisitBlock(image.bytes, offset);
    if (!visit.complete()) return;  // the rest of the file is read visit by visit when asked
    VisitSummary summary;
    for (const store::VisitBlockEntry& block : visit.blocks) {
      if (block.tag == store::kTagLink) {
        summary.link_seen = true;
        summary.previous = std::get<store::VisitLinkBlock>(block.payload).previous_visit();
      } else if (block.tag == store::kTagHeader && summary.headers++ == 0) {
        const auto& header = std::get<store::VisitHeader>(block.payload);
        summary.sequence = header.sequence_mark();
        summary.time = header.visit_time();
      }
    }
    file.positions.push_back(static_cast<store::ChartPosition>(offset + 1));
    file.summaries.push_back(std::move(summary));
    ++visits_;
    // A visit that ends at or before its start would repeat the same offset forever, so scanning
    // stops there.
    if (visit.end_offset <= offset) return;
    offset = visit.end_offset;
  }
}

// Returns nullptr when the file is unknown or the position does not start a scanned visit.
const ClaimCharts::VisitSummary* ClaimCharts::Summary(store::VisitRef ref) {
  if (!scanned_all_) ScanAll();
  auto file = files_.find(ref.file_code);
  if (file == files_.end()) return nullptr;
  const std::vector<store::ChartPosition>& positions = file->second.positions;
  auto at = std::lower_bound(positions.begin(), positions.end(), ref.position);
  if (at == positions.end() || *at != ref.position) return nullptr;
  return &file->second.summaries[static_cast<std::size_t>(at - positions.begin())];
}

store::VisitBlock ClaimCharts::ReadVisit(store::VisitRef ref) {
  store::VisitBlock visit;
  File& file = Load(ref.file_code);
  if (!file.exists) {
    visit.fault = store::VisitFault::kNoFile;
    return visit;
  }
  const std::vector<std::uint8_t>& bytes = file.image->bytes;
  // Positions are 1-based. 0 or anything past the image is a fault, and fault_offset converts it
  // back to a 0-based byte offset.
  if (ref.position <= 0 || static_cast<std::uint64_t>(ref.position) > bytes.size()) {
    visit.fault = store::VisitFault::kPositionOutside;
    visit.fault_offset = ref.position > 0 ? static_cast<std::uint64_t>(ref.position) - 1 : 0;
    return visit;
  }
  return store::ReadVisitBlock(bytes, static_cast<std::uint64_t>(ref.position) - 1);
}

void ClaimCharts::Patch(store::FileCode code, std::uint64_t offset, common::ByteSpan bytes) {
  Image& image = *Load(code).image;
  if (offset + bytes.size() > image.bytes.size()) {
    throw Error(ErrorKind::kInvalidArgument, "patch outside the chart file image");
  }
  std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  // The dirty range covers all patches as one span. Patches at bytes 10–14 and 40–42 give 10–42,
  // so the unchanged bytes in between are rewritten too.
  image.dirty_low = std::min(image.dirty_low, offset);
  image.dirty_high = std::max<std::uint64_t>(image.dirty_high, offset + bytes.size());
}

void ClaimCharts::WriteBack(store::FileCode code, Image& image) {
  // After a write-back the range is reset to empty (low UINT64_MAX, high 0), so a second call
  // writes nothing.
  if (image.dirty_high <= image.dirty_low) return;
  store::RandomFile file(store::ChartFilePath(folder_, code), store::RandomFile::Mode::kUpdate);
  file.WriteAt(image.dirty_low,
               common::ByteSpan(image.bytes)
                   .subspan(static_cast<std::size_t>(image.dirty_low),
                            static_cast<std::size_t>(image.dirty_high - image.dirty_low)));
  file.Close();
  image.dirty_low = UINT64_MAX;
  image.dirty_high = 0;
}

// Only images still in memory are written; evicted ones were written back when they left.
void ClaimCharts::Flush() {
  for (store::FileCode code : held_) WriteBack(code, *files_.at(code).image);
}

}  // namespace hisconv::convert
