#ifndef HISCONV_STORE_RANDOM_FILE_H_
#define HISCONV_STORE_RANDOM_FILE_H_

// A file read and written by byte position (the store's chart and patient files). Every
// failure throws hisconv::Error naming the file and the offset.

#include <cstdint>
#include <filesystem>
#include <span>

namespace hisconv::store {

class RandomFile {
 public:
  enum class Mode {
    kRead,         // existing file, read only
    kUpdate,       // existing file, read and write
    kCreateEmpty,  // created or truncated to 0 bytes, read and write
    kOpenOrCreate  // existing file kept, created empty when missing
  };

  // Throws Error(kNotFound) for a missing file in kRead/kUpdate, Error(kIo) otherwise.
  RandomFile(const std::filesystem::path& path, Mode mode);
  ~RandomFile();
  RandomFile(RandomFile&& other) noexcept;
  RandomFile& operator=(RandomFile&& other) noexcept;
  RandomFile(const RandomFile&) = delete;
  RandomFile& operator=(const RandomFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t Size() const;
  // Reads up to out.size() bytes at `offset`; returns how many were there (fewer at the end).
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads exactly out.size() bytes; Error(kCorrupt) when the file ends first.
  void ReadExactlyAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Closes the file, reporting a failed close (delayed write errors). Throws Error(kIo).
  void Close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace hisconv::store

#endif  // HISCONV_STORE_RANDOM_FILE_H_
