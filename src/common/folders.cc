/*
 * Copies, deletes and names folders, and reads the computer's host name. Copying and deleting
 * report failure as false instead of throwing, and a failed copy may leave part of its work done.
 * UnusedDatedFolder only picks a free name and creates nothing.
 */
#include "common/folders.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "common/date_time.h"
#include "common/text.h"

namespace hisconv::common {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDeletePathCharacters = 255;

// Characters of a UTF-8 path (bytes that do not continue a character).
std::size_t CharacterCount(const std::string& utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// True when `inner` is `outer` or lies below it (both absolute and normalised).
bool IsSameOrBelow(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, not text, so /a/bc is not below /a/b.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

bool CopyFolder(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return false;
  fs::path name = source.filename();
  // A source ending in a separator has an empty filename, so the name comes from the parent:
  // "x/y/" copies to destination/y.
  if (name.empty()) name = source.parent_path().filename();
  if (name.empty() || name == "." || name == "..") return false;
  fs::path target = destination / name;

  // A folder copied into itself would grow while it is walked.
  fs::path source_full = fs::weakly_canonical(source, ec);
  if (ec) return false;
  // Weakly_canonical resolves links and ".." even though the target may not exist yet. A
  // destination that is another spelling of a place inside the source is therefore still refused.
  fs::path target_full = fs::weakly_canonical(target, ec);
  if (ec || IsSameOrBelow(target_full, source_full)) return false;

  fs::create_directories(target, ec);
  if (ec) return false;
  fs::copy(source, target,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing |
               fs::copy_options::copy_symlinks,
           ec);
  return !ec;
}

bool CopyFolderContents(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return false;
  fs::directory_iterator it(source, ec);
  if (ec) return false;
  bool ok = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) {
      ok = false;
      continue;
    }
    if (fs::is_directory(status)) {
      ok = CopyFolder(entry, destination) && ok;
    } else if (fs::is_symlink(status)) {
      fs::path target = destination / entry.filename();
      // Copy_symlink fails on an existing entry, so the old one is removed first.
      fs::remove(target, ec);
      fs::copy_symlink(entry, target, ec);
      ok = !ec && ok;
    } else {
      // copy_file, not copy: copy would put the file inside a folder of the same name.
      fs::copy_file(entry, destination / entry.filename(), fs::copy_options::overwrite_existing,
                    ec);
      ok = !ec && ok;
    }
  }
  // Each failed entry clears `ok`, but the loop goes on to the rest, so one bad entry does not
  // stop the others from being copied.
  return !ec && ok;
}

bool DeleteFolder(const fs::path& folder) {
  // Paths longer than kMaxDeletePathCharacters characters are refused before anything is touched.
  if (folder.empty() || CharacterCount(folder.string()) > kMaxDeletePathCharacters) return false;
  std::error_code ec;
  // Symlink_status keeps a link to a folder from passing, so only a real folder is removed.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  fs::path full = fs::absolute(folder, ec);
  // A path whose normal absolute form has nothing after the root, such as "/" or "/tmp/..", is
  // refused.
  if (ec || full.lexically_normal().relative_path().empty()) return false;
  fs::remove_all(folder, ec);
  return !ec;
}

fs::path UnusedDatedFolder(const fs::path& root, std::string_view prefix, double now) {
  DateTimeParts t = DecodeDateTime(now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  const std::string name = std::string(prefix) + stamp;
  fs::path folder = root / name;
  std::error_code ec;
  // A taken name gets "_2", "_3" and so on, so prefix "conv" gives conv_YYYYMMDD_hhmmss, then
  // conv_YYYYMMDD_hhmmss_2. A status that cannot be read counts as free.
  for (int n = 2; fs::exists(fs::symlink_status(folder, ec)); ++n) {
    folder = root / (name + "_" + std::to_string(n));
  }
  return folder;
}

std::string ComputerNameText() {
  char buffer[257] = {};
  // The zeroed buffer and the size minus one keep a terminating zero even when the name is cut
  // off.
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return "";
  return std::string(Trim(buffer));
}

}  // namespace hisconv::common
