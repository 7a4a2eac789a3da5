/*
 * Helpers for building reference files: replacing a target with a copy under a fixed retry policy,
 * and writing one code mapping into an INI section only when its key and value stay a single
 * key=value line.
 */
#include "reference/build_files.h"

#include <chrono>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace hisconv::reference {

bool ReplaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Ten attempts 100 ms apart; with no error code the message says the file is still there.
  const common::RetryPolicy policy{
      .attempts = 10,
      .pause = std::chrono::milliseconds(100),
      .between_tries = {},
      .describe_stuck = [](const std::filesystem::path& path, int, const std::error_code& reason) {
        return "cannot replace " + common::PathForMessage(path) + ": " +
               (reason ? reason.message() : std::string("it is still there"));
      }};
  return common::ReplaceFileWithCopy(source, target, policy);
}

bool WriteCodeMapping(common::IniFile& ini, std::string_view section, std::string_view key,
                      std::string_view value) {
  std::string_view name = common::Trim(key);
  // A key starting with '[' or ';' would read back as a section or a comment; '=' or a line break
  // in the key, or a line break in the value, would split the entry. The explicit lengths keep the
  // NUL byte in each set.
  if (name.empty() || name.front() == '[' || name.front() == ';') return false;
  if (name.find_first_of(std::string_view("=\r\n\0", 4)) != std::string_view::npos) return false;
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  ini.WriteString(section, name, value);
  return true;
}

}  // namespace hisconv::reference
