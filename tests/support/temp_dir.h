#ifndef HISCONV_TESTS_SUPPORT_TEMP_DIR_H_
#define HISCONV_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace hisconv::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_TEMP_DIR_H_
