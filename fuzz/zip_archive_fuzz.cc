// Zip archives from outside: opening, listing, reading and extracting never crash and never
// write anywhere but the chosen folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/error.h"
#include "data/zip_archive.h"

// The folder name carries the process id, so fuzz processes running side by side each get their
// own; being static, it is built once per process and reused for every input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace hisconv::data;
  static const fs::path dir =
      fs::temp_directory_path() / ("zip_archive_fuzz_" + std::to_string(::getpid()));
  // Clearing the whole folder first means the walk below sees only what this input produced, not
  // files left by an earlier input.
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  {
    std::ofstream out(dir / "in.zip", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    // The limits keep each input small: at most 64 entries, 1 << 20 bytes (1 MiB) per entry and 4
    // << 20 bytes (4 MiB) in all.
    ZipReader reader(
        dir / "in.zip",
        ZipLimits{.max_entries = 64, .max_entry_size = 1 << 20, .max_total_size = 4 << 20});
    for (const ZipEntry& entry : reader.entries()) {
      // A failing entry is swallowed here, so the other entries and ExtractAll still run on the
      // same archive.
      try {
        (void)reader.ReadEntry(entry, 1 << 20);
      } catch (const hisconv::Error&) {
      }
    }
    reader.ExtractAll(dir / "out");
  } catch (const hisconv::Error&) {
  }
  // Every path found must sit directly in the folder or directly in out; a file in a subfolder of
  // out aborts as well.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    fs::path parent = e.path().parent_path();
    if (parent != dir && parent != dir / "out") std::abort();
  }
  return 0;
}
