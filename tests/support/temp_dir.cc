/*
 * Creates a uniquely named temporary folder, removes it and its contents on destruction, and
 * writes whole files for tests.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace hisconv::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hisconv-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern becomes the created folder's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace hisconv::testing
