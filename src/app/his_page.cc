/*
 * Finds which clinic system a machine carries and fills the HIS page from it. DefaultDriveRoots
 * lists where to look; CHISsearchClick scans those roots and CHiSselectPathClick inspects one
 * chosen folder, both through the tools detection functions. Both handlers write the page's fields
 * and may then, through PrepareOutput, make the dated output folder and put it in CHISorvDir.
 * Paths cross between cp950 folder texts and filesystem paths by PathFromText and
 * FolderTextFromPath.
 */
#include "app/his_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/error.h"
#include "common/text.h"
#include "tools/his_detection.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

#if !defined(_WIN32)
// True when `folder` is the top of a mounted file system (its device differs from its parent's).
bool IsMountPoint(const fs::path& folder) {
  struct stat self {
  }, parent{};
  // If either folder cannot be stat'ed, it counts as no mount point, so unreadable entries are
  // skipped silently.
  if (::stat(folder.c_str(), &self) != 0 || ::stat(folder.parent_path().c_str(), &parent) != 0) {
    return false;
  }
  // For example, a disk mounted at /media/usb has a device number that differs from /media's,
  // while a plain subfolder shares its parent's device.
  return S_ISDIR(self.st_mode) && self.st_dev != parent.st_dev;
}

std::vector<fs::path> SubFolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // An iteration error ends the listing with what was gathered so far. Symlinks are not returned,
  // so a link is never descended into as a folder.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) out.push_back(it->path());
  }
  return out;
}
#endif

// Fills the page from what was found and prepares the output folder; false with a notice when
// the code cannot be a folder name.
bool PrepareOutput(const ProgramState& state, HisPage& page, common::UiPort& ui) {
  // CHISorvDir is written only when a folder comes back; an empty optional means the code was
  // refused and nothing was created.
  std::optional<std::string> folder = tools::PrepareHisOutputFolder(
      state.ProgramFolder, page.CHISname, page.CHISclinicID, state.Clock.Today());
  if (!folder) {
    ui.ShowMessage("健保代碼空白或不能當作目錄名稱,沒有建立目錄:"_b5 + page.CHISclinicID);
    return false;
  }
  page.CHISorvDir = *folder;
  return true;
}

bool IsFolderText(std::string_view folder) {
  if (common::Trim(folder).empty()) return false;
  std::error_code ec;
  return fs::is_directory(common::PathFromText(folder), ec);
}

}  // namespace

std::vector<std::string> DefaultDriveRoots() {
#if defined(_WIN32)
  return {"C:\\", "D:\\", "E:\\"};
#else
  std::vector<fs::path> mounts;
  for (const char* base : {"/mnt", "/media", "/run/media"}) {
    for (const fs::path& first : SubFolders(base)) {
      if (IsMountPoint(first)) {
        mounts.push_back(first);
        // A first-level mount is not searched further; otherwise its subfolders are tried, for
        // layouts with a per-user folder between the base and the disk.
        continue;
      }
      // /media/<user>/<disk>
      for (const fs::path& second : SubFolders(first)) {
        if (IsMountPoint(second)) mounts.push_back(second);
      }
    }
  }
  // Directory listing order is unspecified, so sorting gives the search the same order on every
  // run.
  std::sort(mounts.begin(), mounts.end());
  std::vector<std::string> roots;
  for (const fs::path& m : mounts) {
    try {
      roots.push_back(common::FolderTextFromPath(m));
    } catch (const Error&) {
      // A mount point without a Big5 spelling cannot be shown or searched by its text.
    }
  }
  return roots;
#endif
}

bool CHISsearchClick(ProgramState& state, HisPage& page, common::UiPort& ui) {
  // The fields are emptied first, so a failed search leaves no values from an earlier run.
  page.CHISdir.clear();
  page.CHISclinicName.clear();
  page.CHISclinicID.clear();
  page.CHISname.clear();
  std::vector<fs::path> roots;
  for (const std::string& root : state.DriveRoots) roots.push_back(common::PathFromText(root));
  tools::HisDetection found = tools::DetectHis(roots);
  page.SearchedCandidates.clear();
  for (const fs::path& c : found.candidates) {
    page.SearchedCandidates.push_back(common::FolderTextFromPath(c));
  }
  if (!found.found()) {
    ui.ShowMessage("找不到任何HIS系統"_b5);
    return false;
  }
  page.CHISdir = common::FolderTextFromPath(found.his_folder);
  page.CHISclinicName = found.clinic_name.value_or("不明"_b5);
  page.CHISclinicID = found.clinic_code.value_or("不明"_b5);
  page.CHISname = found.product;
  // This product is reported as found without an output folder being prepared.
  if (found.product == "耀聖"_b5) return true;
  return PrepareOutput(state, page, ui);
}

bool CHiSselectPathClick(ProgramState& state, HisPage& page, common::UiPort& ui) {
  const std::string start = IsFolderText(page.CHISdir) ? page.CHISdir : state.ProgramFolder;
  std::optional<fs::path> chosen =
      ui.ChooseFolder("選擇系統檔案夾"_b5, common::PathFromText(start));
  if (chosen) page.CHISdir = common::FolderTextFromPath(*chosen);
  // A cancelled dialog keeps the previous CHISdir, which is still inspected; only a blank one ends
  // the handler.
  if (common::Trim(page.CHISdir).empty()) return false;

  tools::HisDetection found = tools::DetectHisInFolder(common::PathFromText(page.CHISdir));
  if (!found.found()) return false;
  if (found.clinic_name) page.CHISclinicName = *found.clinic_name;
  if (found.clinic_code) page.CHISclinicID = *found.clinic_code;
  page.CHISname = found.product;
  if (found.product == "常誠"_b5 && (page.CHISclinicName.empty() || page.CHISclinicID.empty())) {
    ui.ShowMessage("BASICSET.DBF裡沒有診所名稱或健保代碼"_b5);
    return false;
  }
  return PrepareOutput(state, page, ui);
}

}  // namespace hisconv::app
