#include "reference/build_files.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "common/error.h"
#include "common/text.h"

namespace hisconv::reference {
namespace {

constexpr int kDeleteTries = 10;
constexpr auto kDeletePause = std::chrono::milliseconds(100);

}  // namespace

bool ReplaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int attempt = 1; fs::exists(fs::symlink_status(target, ec)); ++attempt) {
    if (fs::remove(target, ec)) break;
    if (attempt == kDeleteTries) {
      throw Error(ErrorKind::kIo, "cannot replace " + common::PathForMessage(target) + ": " +
                                      (ec ? ec.message() : std::string("it is still there")));
    }
    std::this_thread::sleep_for(kDeletePause);
  }
  if (!fs::is_regular_file(source, ec)) return false;
  if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) {
    throw Error(ErrorKind::kIo, "cannot copy " + common::PathForMessage(source) + " to " +
                                    common::PathForMessage(target) + ": " + ec.message());
  }
  return true;
}

bool WriteCodeMapping(common::IniFile& ini, std::string_view section, std::string_view key,
                      std::string_view value) {
  std::string_view name = common::Trim(key);
  if (name.empty() || name.front() == '[' || name.front() == ';') return false;
  if (name.find_first_of(std::string_view("=\r\n\0", 4)) != std::string_view::npos) return false;
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  ini.WriteString(section, name, value);
  return true;
}

}  // namespace hisconv::reference
