/*
 * Reads and writes zip archives through libzip. ZipReader opens an archive read-only, checks the
 * entry count and records each entry's name, sizes and folder flag; Inflate then decompresses an
 * entry on demand, counting bytes against the declared size and a cap, and ReadEntry,
 * ReadEntryInChunks and the extract methods pass it different sinks. Extraction validates every
 * chosen name and declared size first, then writes each entry through a PartFile renamed into
 * place. ZipWriter keeps each added buffer until Close, because libzip reads the sources only when
 * the archive is written.
 */
#include "data/zip_archive.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::data {
namespace fs = std::filesystem;
using common::Cp950ToUtf8;

namespace {

// Inflate's read buffer size; each sink call gets at most this many bytes.
constexpr std::size_t kChunkBytes = 64 * 1024;

// cp950 double-byte ranges: a lead byte followed by a trail byte is one character, so a trail byte
// equal to '\' (0x5C) is not taken for a separator.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }

// Start of the last name part: after the last "/" or a "\" that is not a trail byte.
std::size_t BaseNameStart(std::string_view name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(c) && i + 1 < name.size() &&
        IsTrailByte(static_cast<unsigned char>(name[i + 1]))) {
      ++i;
    } else if (c == '/' || c == '\\') {
      // Both '/' and '\' end a component: "a\b.txt" gives 2.
      start = i + 1;
    }
  }
  // A name ending in a separator gives its full size, an empty base name.
  return start;
}

std::string ZipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// Maps libzip error codes to error kinds: missing file, not a zip, I/O, unsupported encryption or
// compression as format, and every other code as corrupt.
ErrorKind KindOfZipError(int code) {
  switch (code) {
    case ZIP_ER_NOENT:
      return ErrorKind::kNotFound;
    case ZIP_ER_NOZIP:
      return ErrorKind::kFormat;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY:
      return ErrorKind::kIo;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return ErrorKind::kFormat;
    default:
      return ErrorKind::kCorrupt;
  }
}

// Names of pure ASCII read the same in every encoding and need no conversion.
bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A temporary file in the target folder that becomes the extracted file by a rename, so a
// failed extraction leaves no partial file under the entry's name. It is created exclusively,
// so a link planted in the folder is never followed.
class PartFile {
 public:
  // mkstemp fills in the XXXXXX and creates the file exclusively with owner-only permissions,
  // which Commit widens to 0644.
  explicit PartFile(const fs::path& folder) {
    std::string pattern = (folder / ".hisconv-part-XXXXXX").string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
      throw Error(ErrorKind::kIo,
                  "Cannot create a file in \"" + folder.string() + "\": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  // Without Commit the temporary file is closed and removed; after Commit fd_ is -1 and path_ is
  // empty, so the destructor does nothing.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void Write(const char* data, std::size_t n) {
    // write may take fewer bytes than asked, so it loops; EINTR retries, and a zero return counts
    // as failure so the loop cannot spin.
    while (n > 0) {
      ssize_t done = ::write(fd_, data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) Fail("Cannot write file");
      data += done;
      n -= static_cast<std::size_t>(done);
    }
  }
  void Commit(const fs::path& target) {
    // The file is closed before the rename, and a failed close stops the extraction as a write
    // error.
    if (::fchmod(fd_, 0644) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      Fail("Cannot write file");
    }
    fd_ = -1;
    // rename replaces any existing file of the target name in one step.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw Error(ErrorKind::kIo,
                  "Cannot create file \"" + target.string() + "\": " + std::strerror(errno));
    }
    // An empty path_ keeps the destructor from unlinking the committed file.
    path_.clear();
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw Error(ErrorKind::kIo,
                std::string(what) + " \"" + path_.string() + "\": " + std::strerror(errno));
  }
  int fd_ = -1;
  fs::path path_;
};

}  // namespace

bool IsZipArchive(const fs::path& path) {
  // Reads four bytes, which must be the local file header signature or the
  // end-of-central-directory signature of an empty archive; a shorter file is no zip. A failed
  // open or read only sets the stream's state.
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, sizeof(head))) return false;
  return std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0;
}

// Reduces an entry name to one file name for extraction: the text after the last separator,
// refused when empty, "." or "..", or when it holds control characters.
std::optional<std::string> ZipEntryBaseName(std::string_view name) {
  std::string_view base = name.substr(BaseNameStart(name));
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  for (unsigned char c : base) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  // The file-system name must still be one plain component after conversion.
  fs::path converted = common::PathFromText(base);
  // A converted name with a parent or root part would land outside the target folder, so it is
  // refused.
  if (converted.has_parent_path() || converted.has_root_path() || converted == "." ||
      converted == ".." || !converted.has_filename()) {
    return std::nullopt;
  }
  return std::string(base);
}

ZipReader::ZipReader(const fs::path& path, ZipLimits limits) : path_(path), limits_(limits) {
  int code = 0;
  // Owned here until the directory has been read, so every throw below closes it.
  std::unique_ptr<zip_t, void (*)(zip_t*)> opened(zip_open(path.c_str(), ZIP_RDONLY, &code),
                                                  zip_discard);
  if (opened == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // ZIP_ER_NOZIP gets a plain message; other codes use libzip's text.
    std::string text = code == ZIP_ER_NOZIP ? "not a zip archive" : ZipErrorText(&error);
    zip_error_fini(&error);
    throw Error(KindOfZipError(code), Describe(text));
  }
  zip_int64_t count = zip_get_num_entries(opened.get(), 0);
  // A negative count means libzip could not count the entries; it is reported through the same
  // limit error.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_entries) {
    throw Error(ErrorKind::kLimit,
                Describe("holds " + std::to_string(count) + " entries, more than the " +
                         std::to_string(limits_.max_entries) + " accepted"));
  }
  entries_.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // The raw name is the stored bytes, unconverted.
    const char* raw = zip_get_name(opened.get(), i, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    // Both sizes must be known; Inflate relies on size to cap and verify the inflated bytes.
    if (raw == nullptr || zip_stat_index(opened.get(), i, 0, &st) != 0 ||
        (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) != (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
      std::string text = ZipErrorText(zip_get_error(opened.get()));
      throw Error(ErrorKind::kCorrupt,
                  Describe("entry " + std::to_string(i) + " cannot be read: " + text));
    }
    ZipEntry entry;
    entry.index = i;
    entry.name = raw;
    // A name flagged as UTF-8 reads back the same under the strict rule; an unflagged one is
    // converted from CP437 there, which is not what Windows zip tools of this region wrote.
    const char* strict = zip_get_name(opened.get(), i, ZIP_FL_ENC_STRICT);
    if (!IsAscii(entry.name) && strict != nullptr && entry.name == strict) {
      entry.name = common::Utf8ToCp950(entry.name);
    }
    entry.size = st.size;
    entry.compressed_size = st.comp_size;
    // A folder entry is one whose name ends in a separator.
    entry.is_folder = !entry.name.empty() && BaseNameStart(entry.name) == entry.name.size();
    entries_.push_back(std::move(entry));
  }
  // Ownership passes to the object only after every entry has been read.
  archive_ = opened.release();
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// A move takes the handle and nulls it in the source, whose destructor then does nothing;
// assignment discards this reader's own archive first.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : path_(std::move(other.path_)),
      limits_(other.limits_),
      archive_(std::exchange(other.archive_, nullptr)),
      entries_(std::move(other.entries_)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    path_ = std::move(other.path_);
    limits_ = other.limits_;
    archive_ = std::exchange(other.archive_, nullptr);
    entries_ = std::move(other.entries_);
  }
  return *this;
}

std::string ZipReader::Describe(std::string_view what) const {
  return "Zip archive \"" + path_.string() + "\": " + std::string(what);
}

// An exact name match, ignoring case, comes first; failing that, a match on the base name of any
// file entry. Each pass returns the first entry in archive order.
const ZipEntry* ZipReader::FindEntry(std::string_view name) const {
  for (const ZipEntry& e : entries_) {
    if (common::EqualsIgnoreCase(e.name, name)) return &e;
  }
  for (const ZipEntry& e : entries_) {
    if (!e.is_folder &&
        common::EqualsIgnoreCase(std::string_view(e.name).substr(BaseNameStart(e.name)), name)) {
      return &e;
    }
  }
  return nullptr;
}

template <typename Sink>
void ZipReader::Inflate(const ZipEntry& entry, std::uint64_t cap, Sink&& sink) {
  // The label shows the cp950 name as UTF-8.
  std::string label = "entry \"" + Cp950ToUtf8(entry.name) + "\"";
  // A declared size over the cap fails before anything is inflated.
  if (entry.size > cap) {
    throw Error(ErrorKind::kLimit,
                Describe(label + " declares " + std::to_string(entry.size) +
                         " bytes, more than the " + std::to_string(cap) + " accepted"));
  }
  zip_file_t* file = zip_fopen_index(archive_, entry.index, 0);
  if (file == nullptr) {
    zip_error_t* error = zip_get_error(archive_);
    throw Error(KindOfZipError(zip_error_code_zip(error)),
                Describe(label + " cannot be opened: " + ZipErrorText(error)));
  }
  // Closes the entry on every exit, including throws from the sink.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
  std::string chunk(kChunkBytes, '\0');
  std::uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
    if (n < 0) {
      throw Error(ErrorKind::kCorrupt,
                  Describe(label + " is damaged: " + ZipErrorText(zip_file_get_error(file))));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Counted as it inflates: a header that understates the size does not let more through.
    if (total > entry.size) {
      throw Error(ErrorKind::kCorrupt, Describe(label + " holds more than its declared " +
                                                std::to_string(entry.size) + " bytes"));
    }
    sink(chunk.data(), static_cast<std::size_t>(n));
  }
  // A short entry is as corrupt as a long one: declared 100 but 90 read fails here, after the sink
  // has already taken the 90 bytes.
  if (total != entry.size) {
    throw Error(ErrorKind::kCorrupt,
                Describe(label + " holds " + std::to_string(total) + " bytes, not its declared " +
                         std::to_string(entry.size)));
  }
}

std::string ZipReader::ReadEntry(const ZipEntry& entry, std::uint64_t max_bytes) {
  std::string out;
  // The smaller of the caller's cap and the archive-wide entry cap applies.
  std::uint64_t cap = std::min(max_bytes, limits_.max_entry_size);
  // The declared size is only a hint, so a lying header cannot make us reserve much.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({entry.size, cap, 64u << 20})));
  Inflate(entry, cap, [&out](const char* data, std::size_t n) { out.append(data, n); });
  return out;
}

void ZipReader::ReadEntryInChunks(const ZipEntry& entry, std::uint64_t max_bytes,
                                  const std::function<void(std::string_view)>& chunk) {
  Inflate(entry, std::min(max_bytes, limits_.max_entry_size),
          [&chunk](const char* data, std::size_t n) { chunk(std::string_view(data, n)); });
}

// Folder entries are skipped; every file entry is extracted.
std::vector<fs::path> ZipReader::ExtractAll(const fs::path& folder) {
  std::vector<const ZipEntry*> chosen;
  for (const ZipEntry& e : entries_) {
    if (!e.is_folder) chosen.push_back(&e);
  }
  return ExtractEntries(folder, chosen);
}

std::vector<fs::path> ZipReader::Extract(const fs::path& folder,
                                         std::span<const std::string> names) {
  std::vector<const ZipEntry*> chosen;
  for (const std::string& name : names) {
    // Names resolve as FindEntry does, so a base name alone finds a file in a subfolder; a missing
    // or folder entry fails before anything is written.
    const ZipEntry* e = FindEntry(name);
    if (e == nullptr || e->is_folder) {
      throw Error(ErrorKind::kNotFound, Describe("has no entry \"" + Cp950ToUtf8(name) + "\""));
    }
    chosen.push_back(e);
  }
  return ExtractEntries(folder, chosen);
}

std::vector<fs::path> ZipReader::ExtractEntries(const fs::path& folder,
                                                const std::vector<const ZipEntry*>& chosen) {
  // The first pass only checks names, duplicates and declared sizes, so a bad entry fails before
  // any file is created.
  std::vector<fs::path> targets;
  std::set<std::string> seen;
  std::uint64_t declared = 0;
  for (const ZipEntry* e : chosen) {
    std::optional<std::string> base = ZipEntryBaseName(e->name);
    if (!base) {
      throw Error(ErrorKind::kCorrupt,
                  Describe("entry \"" + Cp950ToUtf8(e->name) + "\" has no usable file name"));
    }
    // Compared in upper case, so two names differing only in case count as the same file.
    if (!seen.insert(common::ToUpperAscii(*base)).second) {
      throw Error(ErrorKind::kCorrupt,
                  Describe("two entries extract to the same file \"" + Cp950ToUtf8(*base) + "\""));
    }
    // Declared sizes are summed to refuse early; the second pass also counts the actual bytes.
    declared += e->size;
    if (e->size > limits_.max_entry_size || declared > limits_.max_total_size) {
      throw Error(
          ErrorKind::kLimit,
          Describe("entries declare more bytes than the " +
                   std::to_string(std::min(limits_.max_entry_size, limits_.max_total_size)) +
                   " accepted"));
    }
    targets.push_back(folder / common::PathFromText(*base));
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw Error(ErrorKind::kIo,
                "Cannot create folder \"" + folder.string() + "\": " + ec.message());
  }
  // Counts inflated bytes across all entries, so the total cap holds even when headers understate
  // sizes.
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // One temporary file per entry: a throw removes the current one, while entries already
    // committed stay.
    PartFile part(folder);
    Inflate(*chosen[i], limits_.max_entry_size, [&](const char* data, std::size_t n) {
      written += n;
      if (written > limits_.max_total_size) {
        throw Error(ErrorKind::kLimit,
                    Describe("inflates to more than the " + std::to_string(limits_.max_total_size) +
                             " bytes accepted"));
      }
      part.Write(data, n);
    });
    part.Commit(targets[i]);
  }
  return targets;
}

// ZIP_TRUNCATE replaces any existing archive at the path; libzip writes the archive only on Close.
ZipWriter::ZipWriter(const fs::path& path) : path_(path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = ZipErrorText(&error);
    zip_error_fini(&error);
    throw Error(ErrorKind::kIo, "Cannot create zip archive \"" + path.string() + "\": " + text);
  }
}

// Discarding drops every pending entry, so nothing added is written without Close.
ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

void ZipWriter::AddBytes(std::string_view name, std::string_view bytes,
                         const ZipEntryOptions& options) {
  auto fail = [&](ErrorKind kind) {
    throw Error(kind, "Cannot add entry \"" + Cp950ToUtf8(name) + "\" to zip archive \"" +
                          path_.string() + "\": " + ZipErrorText(zip_get_error(archive_)));
  };
  // After Close archive_ is null, and adding fails.
  if (archive_ == nullptr) fail(ErrorKind::kInvalidArgument);
  // The bytes are copied into a buffer kept until Close, since libzip reads the source only when
  // writing; unique_ptr keeps each buffer's address fixed as the vector grows.
  buffers_.push_back(std::make_unique<std::string>(bytes));
  const std::string& kept = *buffers_.back();
  zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  if (source == nullptr) fail(ErrorKind::kIo);
  // libzip stores the bytes as given and flags the name as UTF-8 only when they form UTF-8;
  // cp950 names stay unflagged, as Windows tools of the region store them.
  zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    // A failed add leaves the source with the caller, so it is freed here.
    zip_source_free(source);
    fail(ErrorKind::kInvalidArgument);
  }
  auto at = static_cast<zip_uint64_t>(index);
  zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE,
                           static_cast<zip_uint32_t>(std::clamp(options.level, 0, 9)));
  // A zero time leaves the entry's modification time unset here.
  if (options.modified != 0) {
    // mktime of the calendar fields gives the moment whose local time libzip writes back as
    // those same fields.
    common::DateTimeParts t = common::DecodeDateTime(options.modified);
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // -1 lets mktime decide whether daylight saving applies to the given local time.
    tm.tm_isdst = -1;
    std::time_t when = std::mktime(&tm);
    // A time mktime cannot represent is skipped.
    if (when != static_cast<std::time_t>(-1)) zip_file_set_mtime(archive_, at, when, 0);
  }
}

void ZipWriter::AddFile(std::string_view name, const fs::path& file) {
  // The whole file is read into memory, and AddBytes copies it again.
  std::string bytes = common::ReadFileText(file);
  AddBytes(name, bytes);
}

void ZipWriter::Close() {
  if (archive_ == nullptr) return;
  // On failure the archive is discarded and nulled, so the destructor does not touch it again.
  if (zip_close(archive_) != 0) {
    std::string text = ZipErrorText(zip_get_error(archive_));
    zip_discard(archive_);
    archive_ = nullptr;
    throw Error(ErrorKind::kIo, "Cannot write zip archive \"" + path_.string() + "\": " + text);
  }
  archive_ = nullptr;
  buffers_.clear();
}

}  // namespace hisconv::data
