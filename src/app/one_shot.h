#ifndef HISCONV_APP_ONE_SHOT_H_
#define HISCONV_APP_ONE_SHOT_H_

// The conversion page's whole-conversion buttons: 一次性轉換 (the five steps in order), 套用轉檔後
// 資料 (install the result into the install root) and the hidden 返還前二階段資料 (reset the output
// folder to the snapshot taken after the patient conversion). Texts are cp950.

#include <span>
#include <string_view>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::app {

// One step of the sequence: a button handler of the page (false: it refused to start).
struct OneShotStep {
  std::string_view name;  // ASCII: basic, patients, charts, screen, claims
  bool (*run)(ProgramState& state, RsPage& page, common::UiPort& ui);
};

// The five steps of the sequence in their order. RunOneShot skips a step whose `run` is null.
std::span<const OneShotStep> OneShotSteps();

// Receives each step of a sequence as it ends (for summaries); `ran` is false when it refused.
class OneShotObserver {
 public:
  virtual ~OneShotObserver() = default;
  virtual void StepStarting(std::string_view name) = 0;
  virtual void StepEnded(std::string_view name, bool ran) = 0;
};

// The 一次性轉換 button with the given steps. Refuses with "請先正確選取原始系統目錄" without a
// 耀聖 source. An empty pharmacist name becomes "釋出處方箋" with the pharmacist ID cleared; an
// empty cut date switches CmakeDateMode to 1 ("之前日期") and re-derives the output folders. Then
// OneShotRun := true, StopRequested := false, ClinicFolder from the clinic code, and each step
// runs only while StopRequested is still false (a step that refuses does not stop the sequence).
// After the last step has run: CRSuseTime := "耗時:" + the elapsed time, "澄岳病歷資料製作完成"
// is shown; after a stop neither happens. OneShotRun is false again however the sequence ends
// (completed, stopped or failed), so that steps started alone later show their messages.
// Returns false only when it refused. An error thrown by a step ends the sequence and is passed
// on.
bool RunOneShot(ProgramState& state, RsPage& page, common::UiPort& ui,
                std::span<const OneShotStep> steps, OneShotObserver* observer = nullptr);

// The 一次性轉換 button: RunOneShot with OneShotSteps().
bool CRSmakeallClick(ProgramState& state, RsPage& page, common::UiPort& ui);

// The 套用轉檔後資料 button. Refuses with "請先正確選取原始系統目錄" without a 耀聖 source, with
// "沒有設定套用目錄" when ProgramState::InstallRoot is empty, and with CRSorvDir +
// "資料夾未含澄岳病歷檔" when TargetRoot lacks its Kestro or Vornelo folder. Otherwise shows
// "請先關閉澄岳系統門診及伺服器程式" and asks to confirm the install root ("要將轉檔後資料套用到"
// + root + "嗎?(原有資料會先備份)"; no changes nothing and returns false), copies the install
// root's current Kestro and Vornelo folders into a new dated backup folder beside them
// ("KestroVorneloBak_yyyymmdd_hhmmss", a suffix added when one of that name exists; the path is
// logged), copies TargetRoot's Kestro and Vornelo into the install root (files of the same names
// overwritten, others kept), writes [Kestro] HostName := this machine's name into <install
// root>/Kestro/KESTRO.INI and shows "已經套用". Returns false when it refused. Throws Error(kIo)
// when a backup or a copy fails (a failed backup copies nothing into the install root).
bool CRSreplaceNowClick(ProgramState& state, RsPage& page, common::UiPort& ui);

// The 返還前二階段資料 button. Refuses with "請先正確選取原始系統目錄" without a 耀聖 source and,
// touching nothing, with "沒有前二階段資料備份:" + the folder when ClinicFolder\InitBak\ does not
// exist. Otherwise empties TargetRoot, copies every entry of InitBak into it, ticks
// CRSmakeMXcheck and CRScreateAntcheck and shows "返還完成,可以直接[製作澄岳病歷檔]". Throws
// Error(kIo) when TargetRoot cannot be emptied or a copy fails.
bool CRSreturnInitClick(ProgramState& state, RsPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_ONE_SHOT_H_
