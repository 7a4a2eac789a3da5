/*
 * Locates the running executable's folder and fills a program folder with the program files it
 * lacks, copied from the installation folder.
 */
#include "app/program_files.h"

#include <optional>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::app {
namespace fs = std::filesystem;

fs::path ExecutableFolder() {
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running binary; parent_path then drops the file name.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error(ErrorKind::kIo, "/proc/self/exe: " + ec.message());
  return exe.parent_path();
}

std::vector<std::string_view> EnsureProgramFiles(const fs::path& home,
                                                 const fs::path& installed_dir) {
  std::vector<std::string_view> missing;
  // A case-insensitive lookup means "dataedit.ini" counts as present for "DataEdit.ini".
  for (const ProgramFile& file : kProgramFiles) {
    if (!common::FindEntryIgnoreCase(home, file.name)) missing.push_back(file.name);
  }
  // When nothing is missing, it returns early, without reading the installation folder or creating
  // home.
  if (missing.empty()) return missing;

  // Every source is looked up before anything is copied, so a broken installation leaves the
  // home folder as it was.
  std::vector<fs::path> sources;
  for (std::string_view name : missing) {
    std::optional<fs::path> source = common::FindEntryIgnoreCase(installed_dir, name);
    // A directory with the right name is rejected just like a missing entry.
    if (!source || !fs::is_regular_file(*source)) {
      throw Error(ErrorKind::kNotFound, common::PathForMessage(installed_dir / std::string(name)) +
                                            ": program file missing from the installation");
    }
    sources.push_back(*source);
  }

  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) throw Error(ErrorKind::kIo, common::PathForMessage(home) + ": " + ec.message());
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // The same index pairs each name with its source, because both vectors were filled in the same
    // order.
    common::WriteFileAtomically(home / std::string(missing[i]), common::ReadFileBytes(sources[i]));
  }
  return missing;
}

}  // namespace hisconv::app
