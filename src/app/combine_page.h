#ifndef HISCONV_APP_COMBINE_PAGE_H_
#define HISCONV_APP_COMBINE_PAGE_H_

// The 檔案融合 page: two converted data sets of one clinic, split at a date, joined into one
// (融合病歷) and installed as the live data (融合後套用). Fields are named after the page's
// controls; texts are cp950 and folder texts end in a backslash.
//
// Controls that the handlers drive through UiPort: the log list "CcombineList" (UiPort::Log),
// the labels "CcombineTotalNo" (總筆數) and "CCombineChartNo" (病歷號), the gauge
// "CcombineGauge".

#include <string>
#include <string_view>
#include <vector>

#include "app/program_state.h"
#include "common/ui_port.h"
#include "merge/chart_merge.h"
#include "merge/install.h"

namespace hisconv::app {

struct CombinePage {
  // The recent data set (visits from its split date on).
  std::string CnewPath = "C:\\";  // 近期病歷目錄
  std::string CnewName;           // 診所名稱 (shown)
  std::string CnewID;             // 健保代碼 (shown)
  std::string CnewSplitDate;      // 切割日期(包含當日) (shown)
  // The past data set (visits before its split date).
  std::string ColdPath;       // 過去病歷目錄
  std::string ColdName;       // 診所名稱 (shown)
  std::string ColdID;         // 健保代碼 (shown)
  std::string ColdSplitDate;  // 切割日期(不包含當日) (shown)
  // 融合後資料夾: root of the merged set.
  std::string CcombinePath;
  // 原本病歷資料夾的套用後備份位置: the backup the last install made.
  std::string CcombineBakPath;
  // The operator's checklist, one text per line (read-only memo).
  std::vector<std::string> Memo4 = CombineChecklist();

  // What the last 融合病歷 and 融合後套用 did (the command line's summary).
  merge::MergeReport LastMerge;
  merge::InstallReport LastInstall;

  static std::vector<std::string> CombineChecklist();
};

// One control of the page with its caption (cp950), for front ends that draw the page.
struct CombineControl {
  std::string_view name;  // ASCII control name, as the fields and UiPort controls above
  std::string_view kind;  // "text", "button", "list", "gauge", "label", "memo"
  std::string caption;
};
const std::vector<CombineControl>& CombineControls();

// 選取目錄 of the recent set: a folder dialog "選擇近期病歷資料夾" opening at CnewPath when that
// folder exists, else at ProgramFolder. The chosen folder goes into CnewPath with a trailing
// backslash; CnewName, CnewID and CnewSplitDate are filled from its Kestro/KESTRO.INI [System]
// 診所名稱, 診所健保代碼, 切割日期 (emptied when it has none); with a code, CcombinePath :=
// ProgramFolder + "VVV\" + code + "\" + today's ROC date + "\". False when the dialog was
// cancelled (nothing changed). Nothing is created on disk.
bool CsetNewPathClick(ProgramState& state, CombinePage& page, common::UiPort& ui);
// 選取目錄 of the past set: the same with "選擇過去病歷資料夾" and the Cold fields.
bool CsetOldPathClick(ProgramState& state, CombinePage& page, common::UiPort& ui);

// 融合病歷: merge::MergeDataSets of ColdPath (past), CnewPath (recent) into CcombinePath, with
// the install root kept apart. The shown fields are refreshed from the KESTRO.INI files read.
// Refuses with "錯誤:沒有指定融合後資料夾" when CcombinePath is empty. Shows "融合完成" when every
// recent visit on or after the past split was copied; "融合完成,未複製:" + the number otherwise.
// True only when the merged set is complete and nothing was lost; LastMerge holds the report.
// Throws as MergeDataSets.
bool CcombineClick(ProgramState& state, CombinePage& page, common::UiPort& ui);

// 融合後套用: merge::InstallMergedSet of CcombinePath into ProgramState::InstallRoot; refuses
// with "沒有設定套用目錄" when none is set. CcombineBakPath := the backup folder. True when
// installed; LastInstall holds the report. Throws as InstallMergedSet.
bool CcombineTouseClick(ProgramState& state, CombinePage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_COMBINE_PAGE_H_
