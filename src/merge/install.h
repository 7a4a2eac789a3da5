#ifndef HISCONV_MERGE_INSTALL_H_
#define HISCONV_MERGE_INSTALL_H_

// Installing a merged data set as the clinic's live data in the install root (C:\ on the
// clinic's machine).

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/ui_port.h"

namespace hisconv::merge {

struct InstallReport {
  bool refused = false;  // a precondition failed: its message was shown, nothing was changed
  bool installed = false;
  std::string refusal;      // the message shown (cp950) when refused
  std::string clinic_code;  // cp950, from the merged KESTRO.INI
  // The new backup of the live Kestro and Vornelo; empty when the install root held neither.
  std::filesystem::path backup_folder;
  std::filesystem::path clinic_folder;  // the live clinic folder now in place
};

// Installs the merged set `merged_root` into `install_root`. Refuses, changing nothing, when
// the set lacks its complete "merge" mark (a failed, stopped or foreign folder), its KESTRO.INI
// names no clinic code, its clinic folder is missing, its store check finds more problems of a
// kind than the merge's inputs had, the install root is the set or lies in it, another run holds
// the install root's lock, or the user does not confirm. Otherwise: shows
// "請先關閉澄岳系統門診及伺服器程式", copies the live Kestro and Vornelo whole into a new backup
// folder of the install root (never one used before), replaces the live clinic folder
// Vornelo/<code> whole (a copy beside it renamed into place, so a failed copy leaves the live
// one), copies the set's other Vornelo entries and its Kestro files over the live ones, writes
// [Kestro] HostName := this machine's name and shows "備份完成,套用完成". Texts are cp950.
// Throws Error(kIo) when a backup or a copy fails (a failed backup installs nothing).
InstallReport InstallMergedSet(const std::filesystem::path& merged_root,
                               const std::filesystem::path& install_root,
                               const common::Clock& clock, common::UiPort& ui);

}  // namespace hisconv::merge

#endif  // HISCONV_MERGE_INSTALL_H_
