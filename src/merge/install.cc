/*
 * Installs a merged data set over the live data of an install root, using one MergedSetInstall
 * object per call. Run first calls Preflight. Preflight either records a refusal in the report and
 * returns false, or fills vornelo_, clinic_ and lock_, which every later step relies on. Only
 * after the user confirms does Run back up the live Kestro and Vornelo, swap in the clinic folder,
 * copy the remaining Vornelo entries and the Kestro tree, and write the host name. A failed backup
 * or copy propagates out of Run as Error, and the remaining steps do not run.
 */
#include "merge/install.h"

#include <map>
#include <optional>
#include <system_error>

#include "common/completion_mark.h"
#include "common/error.h"
#include "common/exclusive_lock.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "merge/chart_merge.h"
#include "merge/messages.h"
#include "merge/set_folders.h"
#include "store/store_check.h"

namespace hisconv::merge {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// False for nullopt as well as for a path that is not a directory or cannot be checked; the error
// code keeps is_directory from throwing.
bool IsFolder(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_directory(*path, ec);
}

// The store problems by kind that the merge's inputs had, as the merge recorded them.
std::map<std::string, std::int64_t> InputProblems(const fs::path& merged_root) {
  std::map<std::string, std::int64_t> problems;
  // With no summary file the map stays empty, so every problem kind then has a limit of zero in
  // StoreNoWorseThanInputs.
  std::optional<fs::path> summary =
      common::FindEntryIgnoreCase(merged_root, std::string(kMergeSummaryName));
  if (!summary) return problems;
  common::IniFile ini = common::IniFile::Load(*summary);
  for (const common::IniEntry& entry : ini.ReadSection("InputProblems")) {
    // Each key of the section becomes a problem kind, read as an integer with 0 passed as its
    // default.
    problems[entry.key] = ini.ReadInteger("InputProblems", entry.key, 0);
  }
  return problems;
}

// Copies a backup of `live` into `backup`, as the conversion's apply does.
void BackUp(const fs::path& live, const fs::path& backup) {
  // Both live folders go into the same backup folder; since Run backs up before it replaces
  // anything, a throw here leaves the live data unchanged.
  if (!common::CopyFolder(live, backup)) {
    throw Error(ErrorKind::kIo, "Cannot copy the folder \"" + common::PathForMessage(live) +
                                    "\" into \"" + common::PathForMessage(backup) + "\"");
  }
}

class MergedSetInstall {
 public:
  MergedSetInstall(const fs::path& merged_root, const fs::path& install_root,
                   const common::Clock& clock, common::UiPort& ui)
      : merged_(merged_root), root_(install_root), clock_(clock), ui_(ui) {}

  InstallReport Run() {
    // The refusal message is already shown and recorded in report_.
    if (!Preflight()) return std::move(report_);
    ui_.ShowMessage("請先關閉澄岳系統門診及伺服器程式"_b5);
    fs::path live_vornelo = LiveFolder("Vornelo");
    // Matches the live clinic folder in whatever letter case it has; when none exists, the path
    // the swap will create is used.
    fs::path live_clinic = common::FindEntryIgnoreCase(live_vornelo, clinic_.filename().string())
                               .value_or(live_vornelo / clinic_.filename());
    // The lock is already held here, so no other run can start between this confirmation and the
    // copies.
    if (!ui_.Confirm("以融合後資料取代"_b5 + ShownPath(live_clinic) + "?")) {
      report_.refused = true;
      report_.refusal = "取消套用"_b5;
      ui_.Log(report_.refusal);
      return std::move(report_);
    }
    BackUpLiveData();
    ReplaceClinicFolder(live_vornelo, live_clinic);
    CopyOtherVorneloEntries(live_vornelo);
    fs::path live_kestro = LiveFolder("Kestro");
    // Preflight has already found this folder as a directory, so the lookup is expected to
    // succeed.
    CopyTreeInto(*common::FindEntryIgnoreCase(merged_, "Kestro"), live_kestro);
    fs::path ini =
        common::FindEntryIgnoreCase(live_kestro, "KESTRO.INI").value_or(live_kestro / "KESTRO.INI");
    // Written after the Kestro copy, otherwise the copied KESTRO.INI would overwrite the host name
    // just set.
    common::WriteIniString(ini, "Kestro", "HostName", common::ComputerNameText());
    report_.installed = true;
    report_.clinic_folder = live_clinic;
    ui_.ShowMessage("備份完成,套用完成"_b5);
    return std::move(report_);
  }

 private:
  bool Refuse(std::string message) { return RefuseWith(ui_, report_, std::move(message)); }

  // The lock is taken last, so each earlier refusal returns before LockFolder is called.
  bool Preflight() {
    if (merged_.empty()) return Refuse("錯誤:沒有指定融合後資料夾"_b5);
    if (root_.empty()) return Refuse("沒有設定套用目錄"_b5);
    if (IsSameOrWithin(merged_, root_) || IsSameOrWithin(root_, merged_)) {
      return Refuse("錯誤:融合後資料夾不可是、包含或位於套用目錄:"_b5 + ShownPath(merged_));
    }
    // A folder that a merge did not finish (failed, stopped, killed) or that changed since is
    // never installed: it could hold half a clinic.
    common::MarkCheck mark = common::CheckCompletionMark(merged_, kMergeMarkKind);
    // The mark must have the merge kind; a mark of another kind or a stale one fails here like a
    // missing one.
    if (!mark.complete) {
      return Refuse("錯誤:融合後資料夾不是完整的融合結果,不能套用:"_b5 + ShownPath(merged_) + " (" +
                    common::Utf8ToCp950(mark.problem) + ")");
    }
    std::optional<DataSetIdentity> identity = ReadDataSetIdentity(merged_);
    if (!identity || identity->clinic_code.empty()) {
      return Refuse("錯誤:融合後資料夾的KESTRO.INI沒有診所健保代碼"_b5);
    }
    report_.clinic_code = identity->clinic_code;
    std::optional<fs::path> vornelo = common::FindEntryIgnoreCase(merged_, "Vornelo");
    // The clinic folder is Vornelo/<clinic code>, the cp950 code converted to UTF-8 to match the
    // file name; with no Vornelo folder the clinic lookup is skipped.
    std::optional<fs::path> clinic =
        IsFolder(vornelo)
            ? common::FindEntryIgnoreCase(*vornelo, common::Cp950ToUtf8(identity->clinic_code))
            : std::nullopt;
    if (!IsFolder(clinic) || !IsFolder(common::FindEntryIgnoreCase(merged_, "Kestro"))) {
      return Refuse("錯誤:找不到資料夾:"_b5 +
                    ShownPath(merged_ / "Vornelo" / common::Cp950ToUtf8(identity->clinic_code)));
    }
    vornelo_ = *vornelo;
    clinic_ = *clinic;
    // StoreNoWorseThanInputs shows its own refusal, so false is passed on without a further
    // message.
    if (!StoreNoWorseThanInputs()) return false;
    std::string held_by;
    // The holder text names this install so another run that is refused can show it.
    lock_ = LockFolder(root_, "install of " + merged_.string(), held_by);
    if (!lock_) return Refuse("錯誤:套用目錄正在被另一個工作使用:"_b5 + held_by);
    return true;
  }

  // The merged store may carry the damage its inputs had, never more.
  bool StoreNoWorseThanInputs() {
    // Example: the inputs recorded 3 problems of a kind and the check finds 3, which is allowed; 4
    // is refused. A kind missing from the summary allows 0. Kinds are checked in the order the
    // check report gives them, and the first one over its limit is refused.
    std::map<std::string, std::int64_t> allowed = InputProblems(merged_);
    store::StoreCheckReport check = store::CheckStore(clinic_);
    for (const auto& [kind, count] : check.problem_counts) {
      auto it = allowed.find(kind);
      std::int64_t limit = it == allowed.end() ? 0 : it->second;
      if (static_cast<std::int64_t>(count) > limit) {
        return Refuse("錯誤:融合後病歷檢查有問題,不能套用:"_b5 + kind + " " +
                      std::to_string(count));
      }
    }
    return true;
  }

  // The live folder in its existing letter case, or root/name when it does not exist yet.
  fs::path LiveFolder(std::string_view name) {
    return common::FindEntryIgnoreCase(root_, name).value_or(root_ / std::string(name));
  }

  // Everything the clinic ran until now stays recoverable, in a backup folder of its own.
  void BackUpLiveData() {
    std::optional<fs::path> kestro = common::FindEntryIgnoreCase(root_, "Kestro");
    std::optional<fs::path> vornelo = common::FindEntryIgnoreCase(root_, "Vornelo");
    // A root holding neither folder gets no backup folder, and report_.backup_folder stays empty.
    if (!IsFolder(kestro) && !IsFolder(vornelo)) return;
    // The folder name is derived from the clock, giving a backup folder that was not used before.
    fs::path backup = common::NewBackupFolder(root_, "KestroVorneloBak", clock_.Now());
    common::CreateFolders(backup);
    if (IsFolder(kestro)) BackUp(*kestro, backup);
    if (IsFolder(vornelo)) BackUp(*vornelo, backup);
    report_.backup_folder = backup;
    ui_.Log("套用前備份:"_b5 + common::FolderTextFromPath(backup));
  }

  // The live clinic folder is replaced whole: files the merged set lacks (a higher patient
  // file, more chart files) would otherwise survive with links into replaced files.
  void ReplaceClinicFolder(const fs::path& live_vornelo, const fs::path& live_clinic) {
    std::string name = live_clinic.filename().string();
    // The staged and parked folders lie beside the live one, so the swap is a rename within one
    // parent folder.
    fs::path staged = live_vornelo / (name + ".installing");
    fs::path parked = live_vornelo / (name + ".replaced");
    // A staged folder left from an earlier run is removed first so its files cannot mix into this
    // copy.
    RemoveTree(staged);
    try {
      CopyTreeInto(clinic_, staged);
      SwapInFolder(staged, live_clinic, parked);
    } catch (const Error&) {
      std::error_code ignored;
      fs::remove_all(staged, ignored);
      throw;
    }
  }

  // Vornelo.INI, PTdata.ind and any other clinic folder of the merged set, over the live ones.
  void CopyOtherVorneloEntries(const fs::path& live_vornelo) {
    std::error_code ec;
    // A listing error ends the loop and is thrown below, after the entries already copied.
    for (fs::directory_iterator it(vornelo_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& entry = it->path();
      std::string name = entry.filename().string();
      // The clinic folder was swapped in whole already, and bookkeeping files are never installed.
      if (entry == clinic_ || common::IsBookkeepingFile(name)) continue;
      // Folders merge into the live folder of the same name in any letter case; files replace
      // their live counterpart through CopyFileAs.
      if (it->is_directory()) {
        CopyTreeInto(entry,
                     common::FindEntryIgnoreCase(live_vornelo, name).value_or(live_vornelo / name));
      } else {
        CopyFileAs(entry, live_vornelo, name);
      }
    }
    if (ec) {
      throw Error(ErrorKind::kIo,
                  "Cannot list folder \"" + vornelo_.string() + "\": " + ec.message());
    }
  }

  fs::path merged_;
  fs::path root_;
  const common::Clock& clock_;
  common::UiPort& ui_;
  InstallReport report_;
  // Set by Preflight; the install steps run only after it returned true.
  fs::path vornelo_;
  fs::path clinic_;
  // Keeps the install root's lock object alive until this object is destroyed after Run returns.
  std::optional<common::ExclusiveLock> lock_;
};

}  // namespace

InstallReport InstallMergedSet(const fs::path& merged_root, const fs::path& install_root,
                               const common::Clock& clock, common::UiPort& ui) {
  // A fresh object per call, so the report and the lock never carry over between installs.
  return MergedSetInstall(merged_root, install_root, clock, ui).Run();
}

}  // namespace hisconv::merge
