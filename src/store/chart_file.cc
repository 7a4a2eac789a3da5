/*
 * Reads and writes the visits in a clinic folder's chart files, where each visit is a run of
 * tagged blocks ending in tag 128. ReadVisitBlock parses one visit from a byte span; ChartReader
 * keeps the files it has opened and reads a window around a position to feed it; WalkChain follows
 * link-block back references through ChartReader. The encoders turn blocks or a NewVisit into
 * bytes, and ChartWriter buffers those bytes and moves to the next file code once a file passes
 * its size limit. RewriteBlockInPlace patches one fixed-size payload in an existing file.
 */
#include "store/chart_file.h"

#include <cstdio>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::store {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// ChartWriter writes its buffer to disk before a visit would push it past 1 MiB.
constexpr std::size_t kWriteBufferSize = 1 << 20;
// A visit of a few diagnoses and orders takes about 3 KB; longer ones are read again.
constexpr std::size_t kReadWindow = 8192;

// Payload bytes of the tags that have a fixed size. The 0 returned for every other tag is what
// RewriteBlockInPlace uses to reject text tags and unknown tags.
std::size_t FixedPayloadSize(std::uint16_t tag) {
  switch (tag) {
    case kTagLink:
      return VisitLinkBlock::kSize;
    case kTagHeader:
      return VisitHeader::kSize;
    case kTagItem:
      return ItemBlock::kSize;
    case kTagDiagnosis:
      return DiagnosisEntry::kSize;
    case kTagOrder:
      return OrderEntry::kSize;
    default:
      return 0;
  }
}

// Little-endian, low byte first, which matches the GetU16Le reads in ReadVisitBlock.
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Writes a 4-byte little-endian length and then the raw bytes, with no terminator.
void AppendText(std::vector<std::uint8_t>& out, std::string_view text) {
  // The reader takes the length as int32 and rejects negative values, so a longer text could not
  // be read back.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Error(ErrorKind::kLimit, "Chart text of " + std::to_string(text.size()) +
                                       " bytes is too long for its length field");
  }
  std::uint32_t n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
}

// Copies the record's fixed bytes unchanged, with no tag in front.
template <std::size_t N>
void AppendRecord(std::vector<std::uint8_t>& out, const FixedRecord<N>& record) {
  out.insert(out.end(), record.bytes().begin(), record.bytes().end());
}

// Works on a copy so the caller's entry keeps its class word.
void AppendOrder(std::vector<std::uint8_t>& out, const OrderLine& line) {
  OrderEntry entry = line.entry;
  // A set text bit with an empty text is cleared, so no zero-length text block is written. When
  // the bit is clear, any text is left out.
  if (entry.has_text() && line.text.empty()) {
    entry.set_class_word(static_cast<std::uint16_t>(entry.class_word() & ~kOrderHasText));
  }
  AppendRecord(out, entry);
  if (entry.has_text()) AppendText(out, line.text);
}

// Formats a reference as "file_code/position" for fault messages, for example "3/1201".
std::string RefText(VisitRef ref) {
  return std::to_string(ref.file_code) + "/" + std::to_string(ref.position);
}

}  // namespace

// Fields that are not set here keep the record's initial bytes.
VisitLinkBlock VisitLinkBlock::New() {
  VisitLinkBlock block;
  block.SetRaw(kSignature, 12, Signature());
  block.SetRaw(kMark00, 2, "00");
  block.SetRaw(kReserve, 10, "reserveXXX");
  return block;
}

const std::string& VisitLinkBlock::Signature() { return "澄岳門診系統"_b5; }

// Matches by payload type rather than by tag, and returns the first match.
const VisitLinkBlock* VisitBlock::link() const {
  for (const auto& b : blocks) {
    if (const auto* p = std::get_if<VisitLinkBlock>(&b.payload)) return p;
  }
  return nullptr;
}

const VisitHeader* VisitBlock::header() const {
  for (const auto& b : blocks) {
    if (const auto* p = std::get_if<VisitHeader>(&b.payload)) return p;
  }
  return nullptr;
}

// Keeps overwriting while it scans, so the last tag 21 block wins.
const std::string* VisitBlock::complaint() const {
  const std::string* text = nullptr;
  for (const auto& b : blocks) {
    if (b.tag == kTagComplaint) text = std::get_if<std::string>(&b.payload);
  }
  return text;
}

// fault_offset is a file offset only when the reader was given a base. A truncation met while
// reading the tag itself reports tag 0.
std::string VisitBlock::FaultText() const {
  std::string at = " at offset " + std::to_string(fault_offset);
  std::string tag = "block tag " + std::to_string(fault_tag);
  switch (fault) {
    case VisitFault::kNone:
      return "";
    case VisitFault::kUnknownTag:
      return "unknown " + tag + at;
    case VisitFault::kTruncated:
      return tag + at + " runs past the end of the file";
    case VisitFault::kBadLength:
      return tag + at + " has a negative text length";
    case VisitFault::kNoFile:
      return "chart file does not exist";
    case VisitFault::kPositionOutside:
      return "position lies outside the chart file" + at;
  }
  return "";
}

// Every exit through fail returns a copy of visit, so the result still holds the blocks parsed
// before the fault.
VisitBlock ReadVisitBlock(common::ByteSpan bytes, std::uint64_t offset, std::uint64_t base) {
  VisitBlock visit;
  auto fail = [&](VisitFault fault, std::uint16_t tag, std::size_t at) {
    visit.fault = fault;
    visit.fault_tag = tag;
    visit.fault_offset = base + at;
    return visit;
  };
  // An offset at or past the end cannot hold even a tag, so it is reported as lying outside the
  // bytes.
  if (offset >= bytes.size()) {
    return fail(VisitFault::kPositionOutside, 0, static_cast<std::size_t>(offset));
  }
  common::ByteCursor cursor(bytes, static_cast<std::size_t>(offset));
  // A visit of a few diagnoses and orders has about ten blocks: one allocation for them.
  visit.blocks.reserve(16);
  // Each pass consumes at least the two tag bytes, so the loop ends with the bytes.
  while (true) {
    std::size_t tag_at = cursor.position();
    std::uint16_t tag = cursor.GetU16Le();
    // Fewer than two bytes remain, so no tag can be read; the fault carries tag 0.
    if (!cursor.ok()) return fail(VisitFault::kTruncated, 0, tag_at);
    VisitBlockEntry entry;
    entry.tag = tag;
    entry.offset = base + tag_at;
    switch (tag) {
      case kTagEnd:
        visit.end_offset = base + cursor.position();
        return visit;
      case kTagLink:
      case kTagHeader:
      case kTagItem:
      case kTagDiagnosis:
      case kTagOrder: {
        // One GetBytes call for the whole fixed payload, so a short record fails at once and
        // builds no partial record.
        common::ByteSpan payload = cursor.GetBytes(FixedPayloadSize(tag));
        if (!cursor.ok()) return fail(VisitFault::kTruncated, tag, tag_at);
        if (tag == kTagLink) entry.payload = VisitLinkBlock(payload);
        if (tag == kTagHeader) entry.payload = VisitHeader(payload);
        if (tag == kTagItem) entry.payload = ItemBlock(payload);
        if (tag == kTagDiagnosis) entry.payload = DiagnosisEntry(payload);
        // An order carries a length and text only when its class word has the text bit set.
        // Without the bit, the next tag follows the 272 bytes directly.
        if (tag == kTagOrder) {
          OrderLine line{OrderEntry(payload), {}};
          if (line.entry.has_text()) {
            std::int32_t length = cursor.GetI32Le();
            if (!cursor.ok()) return fail(VisitFault::kTruncated, tag, tag_at);
            // The length is checked for a negative value before the cast to size_t, where it would
            // turn into a huge count.
            if (length < 0) return fail(VisitFault::kBadLength, tag, tag_at);
            common::ByteSpan text = cursor.GetBytes(static_cast<std::size_t>(length));
            if (!cursor.ok()) return fail(VisitFault::kTruncated, tag, tag_at);
            line.text.assign(text.begin(), text.end());
          }
          entry.payload = std::move(line);
        }
        break;
      }
      case kTagText20:
      case kTagComplaint:
      case kTagText60: {
        std::int32_t length = cursor.GetI32Le();
        if (!cursor.ok()) return fail(VisitFault::kTruncated, tag, tag_at);
        if (length < 0) return fail(VisitFault::kBadLength, tag, tag_at);
        common::ByteSpan text = cursor.GetBytes(static_cast<std::size_t>(length));
        if (!cursor.ok()) return fail(VisitFault::kTruncated, tag, tag_at);
        entry.payload = std::string(text.begin(), text.end());
        break;
      }
      default:
        return fail(VisitFault::kUnknownTag, tag, tag_at);
    }
    visit.blocks.push_back(std::move(entry));
  }
}

// FileCode is signed, so negative values are rejected here along with values above kMaxFileCode.
std::string ChartFileName(FileCode code) {
  if (code < 0 || code > kMaxFileCode) {
    throw Error(ErrorKind::kInvalidArgument,
                "Chart file code " + std::to_string(code) + " is outside 0-65535");
  }
  char buffer[32];
  // The high byte becomes the first three digits and the low byte the last three. For example,
  // 65535 gives "D000255.255".
  std::snprintf(buffer, sizeof(buffer), "D000%03d.%03d", code / 256, code % 256);
  return buffer;
}

// A missing CHART folder or a failed directory iteration yields the files found so far, which may
// be an empty map, and throws nothing.
std::map<FileCode, fs::path> ChartFiles(const fs::path& folder) {
  std::map<FileCode, fs::path> files;
  std::optional<fs::path> chart = common::ResolveIgnoreCase(folder, "CHART");
  if (!chart) return files;
  std::error_code ec;
  fs::directory_iterator it(*chart, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Checks the shape first: 11 characters, 'D' in either case, and a dot at index 7. The loop
    // below then checks that the other ten characters are digits.
    if (name.size() != 11 || (name[0] != 'D' && name[0] != 'd') || name[7] != '.') continue;
    int high = 0, low = 0;
    bool digits = true;
    for (int i = 1; i < 11; ++i) {
      if (i == 7) continue;
      if (name[i] < '0' || name[i] > '9') digits = false;
    }
    if (!digits || name.substr(1, 3) != "000") continue;
    high = std::stoi(name.substr(4, 3));
    low = std::stoi(name.substr(8, 3));
    // Three digits can reach 999, but each half must fit in one byte. For example, "d000002.010"
    // maps to 2 * 256 + 10 = 522.
    if (high > 255 || low > 255) continue;
    files[high * 256 + low] = it->path();
  }
  return files;
}

fs::path ChartFilePath(const fs::path& folder, FileCode code) {
  return common::ResolveForWrite(folder, "CHART/" + ChartFileName(code));
}

// The tag is written as stored, and the payload's variant alternative alone decides how the bytes
// follow. The entries' offset fields are not used.
void EncodeVisitBlocks(const std::vector<VisitBlockEntry>& blocks, std::vector<std::uint8_t>& out) {
  for (const VisitBlockEntry& block : blocks) {
    AppendU16(out, block.tag);
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          // Tags 20, 21 and 60 hold strings and are written as length plus text.
          if constexpr (std::is_same_v<T, std::string>) {
            AppendText(out, payload);
          } else if constexpr (std::is_same_v<T, OrderLine>) {
            AppendOrder(out, payload);
          } else {
            AppendRecord(out, payload);
          }
        },
        block.payload);
  }
  AppendU16(out, kTagEnd);
}

// Fixed layout: link, header, complaint, then every diagnosis, then every order. The complaint
// block is written even when the text is empty, with a length of 0.
void EncodeNewVisit(const NewVisit& visit, std::vector<std::uint8_t>& out) {
  AppendU16(out, kTagLink);
  AppendRecord(out, visit.link);
  AppendU16(out, kTagHeader);
  AppendRecord(out, visit.header);
  AppendU16(out, kTagComplaint);
  AppendText(out, visit.complaint);
  for (const DiagnosisEntry& d : visit.diagnoses) {
    AppendU16(out, kTagDiagnosis);
    AppendRecord(out, d);
  }
  for (const OrderLine& o : visit.orders) {
    AppendU16(out, kTagOrder);
    AppendOrder(out, o);
  }
  AppendU16(out, kTagEnd);
}

// Opens the first file at once in create-empty mode, so the file exists and is emptied before any
// visit is appended.
ChartWriter ChartWriter::CreateNew(const fs::path& folder, FileCode first,
                                   std::uint64_t size_limit) {
  ChartWriter writer(folder, size_limit, true);
  writer.OpenFile({first, 1});
  return writer;
}

// Opens nothing yet. The first Commit opens next_ in open-or-create mode, so the bytes before the
// position are kept.
ChartWriter ChartWriter::Resume(const fs::path& folder, VisitRef at, std::uint64_t size_limit) {
  ChartWriter writer(folder, size_limit, false);
  if (at.position <= 0) at.position = 1;
  writer.next_ = at;
  return writer;
}

// Only Error is caught, because an exception leaving a destructor would end the program.
ChartWriter::~ChartWriter() {
  if (file_ && !buffer_.empty()) {
    // A writer dropped without Close (an exception on the way out) still saves what it took.
    try {
      Flush();
    } catch (const Error&) {
    }
  }
}

// Positions are 1-based, so position p writes at file offset p - 1. The buffer is emptied because
// it belongs to the previous file's offsets.
void ChartWriter::OpenFile(VisitRef at) {
  fs::path path = ChartFilePath(folder_, at.file_code);
  fs::create_directories(path.parent_path());
  file_.emplace(path,
                truncate_new_ ? RandomFile::Mode::kCreateEmpty : RandomFile::Mode::kOpenOrCreate);
  next_ = at;
  buffer_start_ = static_cast<std::uint64_t>(at.position) - 1;
  buffer_.clear();
}

VisitRef ChartWriter::Append(const NewVisit& visit) {
  visit_.clear();
  EncodeNewVisit(visit, visit_);
  return Commit();
}

VisitRef ChartWriter::AppendBlocks(const std::vector<VisitBlockEntry>& blocks) {
  visit_.clear();
  EncodeVisitBlocks(blocks, visit_);
  return Commit();
}

// The state is checked before anything is buffered. A visit rejected by the full_ check or the
// int32 check leaves next_ and the buffer unchanged.
VisitRef ChartWriter::Commit() {
  if (full_) throw Error(ErrorKind::kLimit, "Chart files are full: no file code after 65535");
  if (!file_) OpenFile(next_);
  // The position just after this visit. It is the next visit's position in the same file, and it
  // must stay within what an int32 link field can hold.
  std::uint64_t after = static_cast<std::uint64_t>(next_.position) + visit_.size();
  if (after > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Error(ErrorKind::kLimit, "Chart file \"" + file_->path().string() +
                                       "\" would grow past the positions a visit link holds");
  }
  // Only earlier visits are flushed. A single visit larger than the buffer is still taken whole
  // and written on the next flush.
  if (buffer_.size() + visit_.size() > kWriteBufferSize) Flush();
  buffer_.insert(buffer_.end(), visit_.begin(), visit_.end());
  VisitRef written = next_;
  next_.position = static_cast<ChartPosition>(after);
  // The limit is tested after the visit is placed, so a file may end beyond size_limit_. For
  // example, with limit 1000000, position 999000 and a 3000-byte visit, after is 1002000 and the
  // next visit goes to position 1 of the next code.
  if (after > size_limit_) {
    Close();
    // The visit just written fits; only the next one would need a file code beyond the last.
    if (next_.file_code >= kMaxFileCode) {
      full_ = true;
      return written;
    }
    // In Resume mode the next file is opened lazily by the next Commit, in open-or-create mode.
    next_ = {next_.file_code + 1, 1};
    if (truncate_new_) OpenFile(next_);
  }
  return written;
}

// Advances buffer_start_ by the bytes written, so the next buffer continues right after them.
void ChartWriter::Flush() {
  if (!file_ || buffer_.empty()) return;
  file_->WriteAt(buffer_start_, buffer_);
  buffer_start_ += buffer_.size();
  buffer_.clear();
}

// Calling it with no open file does nothing, so both Commit and the caller may call it.
void ChartWriter::Close() {
  if (!file_) return;
  Flush();
  file_->Close();
  file_.reset();
}

// Codes outside the file-code range return nullptr and are not cached.
ChartReader::OpenFile* ChartReader::Find(FileCode code) {
  if (code < 0 || code > kMaxFileCode) return nullptr;
  auto it = files_.find(code);
  // A missing file is cached as nullopt as well, so the folder is looked up only once per code. A
  // file that appears later is not seen by this reader.
  if (it == files_.end()) {
    std::optional<fs::path> path =
        common::ResolveIgnoreCase(folder_, "CHART/" + ChartFileName(code));
    std::optional<OpenFile> open;
    std::error_code ec;
    if (path && fs::is_regular_file(*path, ec)) {
      RandomFile file(*path, RandomFile::Mode::kRead);
      std::uint64_t size = file.Size();
      open.emplace(OpenFile{std::move(file), size});
    }
    it = files_.emplace(code, std::move(open)).first;
  }
  // The size is taken when the file is first opened, and later reads are measured against that
  // size.
  return it->second ? &*it->second : nullptr;
}

std::optional<std::uint64_t> ChartReader::FileSize(FileCode code) {
  OpenFile* f = Find(code);
  if (f == nullptr) return std::nullopt;
  return f->size;
}

// Positions are 1-based: position 1 is file offset 0.
VisitBlock ChartReader::ReadVisit(VisitRef ref) {
  VisitBlock visit;
  OpenFile* f = Find(ref.file_code);
  if (f == nullptr) {
    visit.fault = VisitFault::kNoFile;
    return visit;
  }
  // The position must be at least 1 and at most the file size. fault_offset is 0 for a
  // non-positive position.
  if (ref.position <= 0 || static_cast<std::uint64_t>(ref.position) > f->size) {
    visit.fault = VisitFault::kPositionOutside;
    visit.fault_offset = ref.position > 0 ? static_cast<std::uint64_t>(ref.position) - 1 : 0;
    return visit;
  }
  std::uint64_t start = static_cast<std::uint64_t>(ref.position) - 1;
  std::uint64_t rest = f->size - start;
  // The window is capped at the bytes left in the file, so a visit near the end of the file is
  // read in a single pass.
  std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(kReadWindow, rest));
  std::vector<std::uint8_t> bytes;
  // A visit longer than the window is read again with a larger one, up to the file's end.
  while (true) {
    bytes.resize(window);
    bytes.resize(f->file.ReadAt(start, bytes));
    visit = ReadVisitBlock(bytes, 0, start);
    // Only truncation is retried, and only when the read filled the window and the window has not
    // reached the end of the file. For example, with 20000 bytes left, a failed 8192-byte window
    // grows to min(32768, 20000) = 20000, and that pass ends the loop.
    if (visit.fault != VisitFault::kTruncated || window >= rest || bytes.size() < window) {
      return visit;
    }
    window = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{window} * 4, rest));
  }
}

namespace {

// Walks back from head, handing each complete visit to the visitor, until the reference is empty,
// the visitor returns false, or a fault occurs.
ChainEnd WalkChain(ChartReader& reader, VisitRef head, const ChainVisitor& visitor, bool same_day) {
  ChainEnd end;
  // Tracks every reference already read. Since each step adds a new one, a loop in the links is
  // caught the first time a visit comes round again.
  std::set<std::pair<FileCode, ChartPosition>> seen;
  VisitRef ref = head;
  while (!ref.empty()) {
    auto fault = [&](const std::string& text) {
      end.fault = "visit " + RefText(ref) + ": " + text;
      end.fault_at = ref;
      return end;
    };
    if (!seen.insert({ref.file_code, ref.position}).second) {
      return fault("the chain comes back to a visit it has already passed (a loop)");
    }
    VisitBlock visit = reader.ReadVisit(ref);
    if (!visit.complete()) return fault(visit.FaultText());
    const VisitLinkBlock* link = visit.link();
    if (link == nullptr) return fault("the visit has no link block");
    ++end.visits;
    if (!visitor(ref, visit)) {
      end.stopped = true;
      return end;
    }
    // The two chains share this loop and differ only in which link of the link block is followed.
    ref = same_day ? link->previous_same_day() : link->previous_visit();
  }
  return end;
}

}  // namespace

// Follows the previous-visit links of the link blocks.
ChainEnd WalkPatientChain(ChartReader& reader, VisitRef head, const ChainVisitor& visit) {
  return WalkChain(reader, head, visit, false);
}

// Follows the same-day links of the link blocks.
ChainEnd WalkDayChain(ChartReader& reader, VisitRef head, const ChainVisitor& visit) {
  return WalkChain(reader, head, visit, true);
}

// The payload must have exactly the tag's fixed size, so the bytes after the block never move.
void RewriteBlockInPlace(const fs::path& chart_file, std::uint64_t tag_offset, std::uint16_t tag,
                         common::ByteSpan payload) {
  std::size_t size = FixedPayloadSize(tag);
  if (size == 0 || payload.size() != size) {
    throw Error(ErrorKind::kInvalidArgument, "Block tag " + std::to_string(tag) +
                                                 " cannot be rewritten with " +
                                                 std::to_string(payload.size()) + " bytes");
  }
  RandomFile file(chart_file, RandomFile::Mode::kUpdate);
  std::string where = "\"" + chart_file.string() + "\" at offset " + std::to_string(tag_offset);
  // Covers the 2 tag bytes plus the payload, measured from the tag's offset.
  if (tag_offset + 2 + size > file.Size()) {
    throw Error(ErrorKind::kCorrupt, "Block in chart file " + where + " runs past the end");
  }
  std::array<std::uint8_t, 2> found;
  file.ReadExactlyAt(tag_offset, found);
  // The tag already in the file must match before anything is written, so a wrong offset throws
  // instead of writing over another block.
  if (common::GetU16Le(found, 0) != tag) {
    throw Error(ErrorKind::kCorrupt, "Chart file " + where + " holds tag " +
                                         std::to_string(common::GetU16Le(found, 0)) + ", not " +
                                         std::to_string(tag));
  }
  // In place by byte position in the live file: not atomic.
  file.WriteAt(tag_offset + 2, payload);
  // Closed explicitly, so a close failure surfaces as an exception here rather than going
  // unnoticed.
  file.Close();
}

}  // namespace hisconv::store
