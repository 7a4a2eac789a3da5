#ifndef HISCONV_DATA_ZIP_ARCHIVE_H_
#define HISCONV_DATA_ZIP_ARCHIVE_H_

// Zip archives (the NHI claim archives holding TOTFA.XML), read and written through libzip.
//
// Archives come from outside and are treated as hostile: entries are extracted by their base
// name only, so no name taken from an archive ("../x", "/abs", "a\..\..\b") can place a file
// outside the chosen folder; the number of entries and the sizes are capped, and the sizes are
// counted while the data is inflated, not taken from the headers on trust.
//
// Entry names are cp950. Names that the archive flags as UTF-8 are converted; unflagged names are
// taken as cp950, as the zip tools of Taiwanese Windows machines write them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace hisconv::data {

struct ZipLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_entry_size = std::uint64_t{512} << 20;  // bytes of one inflated entry
  std::uint64_t max_total_size = std::uint64_t{2} << 30;    // bytes of one extraction
};

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;                   // cp950, as stored (folder part included)
  std::uint64_t size = 0;             // inflated size as the archive declares it
  std::uint64_t compressed_size = 0;  // as the archive declares it
  bool is_folder = false;             // the name ends in "/" or "\"
};

// True when the file begins like a zip archive (a local header or an empty archive's end
// record). False for a missing or unreadable file; never throws.
bool IsZipArchive(const std::filesystem::path& path);

// The part of an entry name after its last "/" or "\" (a "\" that is the trail byte of a
// double-byte character does not count), or nullopt when that part cannot be a file name of its
// own: empty, ".", "..", holding a control character, or not one path component once converted.
std::optional<std::string> ZipEntryBaseName(std::string_view name);

class ZipReader {
 public:
  // Opens an archive for reading. Throws Error(kNotFound) when the file is missing,
  // Error(kFormat) when it is not a zip archive, Error(kCorrupt) when its directory is damaged,
  // Error(kLimit) when it holds more than limits.max_entries entries, Error(kIo) when it cannot
  // be read. Every message names the archive.
  explicit ZipReader(const std::filesystem::path& path, ZipLimits limits = {});
  ~ZipReader();
  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The entry whose whole name equals `name` without regard to ASCII letter case, else the first
  // file entry whose base name does ("TOTFA.XML" finds "202301/totfa.xml"); nullptr when none.
  const ZipEntry* FindEntry(std::string_view name) const;

  // The inflated bytes of one entry. Throws Error(kLimit) when it is larger than `max_bytes` or
  // limits.max_entry_size, Error(kCorrupt) when its data is damaged or longer or shorter than
  // declared, Error(kFormat) when it is encrypted or uses a method libzip cannot read.
  std::string ReadEntry(const ZipEntry& entry, std::uint64_t max_bytes);
  // As ReadEntry, but hands the inflated bytes to `chunk` piece by piece as they come, so a large
  // entry is never held whole. Throws as ReadEntry, and passes on what `chunk` throws.
  void ReadEntryInChunks(const ZipEntry& entry, std::uint64_t max_bytes,
                         const std::function<void(std::string_view)>& chunk);

  // Extracts every file entry (folder entries are skipped) into `folder`, creating it, each as
  // folder / base name, replacing a file of that name. Returns the written paths in archive
  // order. Before anything is written, throws Error(kCorrupt) for an entry without a usable base
  // name or for two entries with the same base name (without regard to case), and Error(kLimit)
  // when the declared sizes pass the limits. While extracting, throws as ReadEntry, or Error(kIo)
  // when a file cannot be written; files extracted before stay, a partial file never does.
  std::vector<std::filesystem::path> ExtractAll(const std::filesystem::path& folder);
  // As ExtractAll for the entries that FindEntry finds for `names` (cp950). Throws
  // Error(kNotFound) naming the first name that has no entry, before anything is written.
  std::vector<std::filesystem::path> Extract(const std::filesystem::path& folder,
                                             std::span<const std::string> names);

 private:
  std::vector<std::filesystem::path> ExtractEntries(const std::filesystem::path& folder,
                                                    const std::vector<const ZipEntry*>& chosen);
  // Streams one entry to `sink` in chunks, counting against the declared size and `cap`.
  template <typename Sink>
  void Inflate(const ZipEntry& entry, std::uint64_t cap, Sink&& sink);
  std::string Describe(std::string_view what) const;

  std::filesystem::path path_;
  ZipLimits limits_;
  zip_t* archive_ = nullptr;
  std::vector<ZipEntry> entries_;
};

// How ZipWriter stores one entry.
struct ZipEntryOptions {
  // The entry's modification time as a day count (date_time.h), stored as the local calendar time
  // it names (the zip format keeps local time, so the stored bytes do not depend on the time
  // zone); 0: the time of writing. A fixed time makes an archive reproducible.
  double modified = 0;
  // Deflate level 1 (fastest) to 9 (smallest); 0: libzip's default.
  int level = 0;
};

// Writes a new archive (tests, the sample generator): entries are deflated and named with cp950
// names as given (flagged as UTF-8 only in the rare case that their bytes form UTF-8). Nothing is
// written until Close().
class ZipWriter {
 public:
  // Throws Error(kIo) when the file cannot be created.
  explicit ZipWriter(const std::filesystem::path& path);
  // An archive that was not closed is discarded, leaving any earlier file of that name.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds an entry with these bytes. Throws Error(kInvalidArgument) for a repeated name.
  void AddBytes(std::string_view name, std::string_view bytes) { AddBytes(name, bytes, {}); }
  void AddBytes(std::string_view name, std::string_view bytes, const ZipEntryOptions& options);
  // Adds an entry with the bytes of `file` (read now). Throws as common::ReadFileBytes.
  void AddFile(std::string_view name, const std::filesystem::path& file);
  // Writes the archive. Throws Error(kIo).
  void Close();

 private:
  std::filesystem::path path_;
  zip_t* archive_ = nullptr;
  std::vector<std::unique_ptr<std::string>> buffers_;  // libzip reads them at Close()
};

}  // namespace hisconv::data

#endif  // HISCONV_DATA_ZIP_ARCHIVE_H_
