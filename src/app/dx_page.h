#ifndef HISCONV_APP_DX_PAGE_H_
#define HISCONV_APP_DX_PAGE_H_

// The 診斷 page (diagnosis master editor) and the diagnosis buttons of the 設定 page, as the
// window binds them: the page's fields (DxPage, defined with the editor in diagnosis/) and one
// handler per button over the program state, the page and the front end. The handlers ask the
// file dialogs and yes/no questions the window would, then run the core operation.

#include <filesystem>
#include <optional>

#include "app/program_state.h"
#include "common/ui_port.h"
#include "diagnosis/code_imports.h"
#include "diagnosis/dx_editor.h"
#include "diagnosis/dx_master.h"

namespace hisconv::app {

using DxPage = diagnosis::DxPage;

// The program's side of a diagnosis operation: ProgramFolder, the clock and the stop button.
diagnosis::MasterContext MasterContextOf(const ProgramState& state);

// 將ICD10.xls檔轉入資料庫: the file dialog ("ICD10的EXCEL檔", .xls, .xlsx or .csv), then the
// import. False when cancelled or refused.
bool CICD10txttoMDBClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report);
// 將轉檔ICD10瑱入診斷資料庫: asks first, since every edit of DX is replaced (a copy is kept).
bool CICD10toDXClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report);
// 將它檔ICD10融入診斷資料庫: the file dialog ("ICD10的MDB檔", *.MDB; the rebuild's copy is
// among them), then the merge.
bool CDXsetInDXsetClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report);
// 將[1.2 中文版ICD-10-PCS(106.07.19更新).xls]轉入資料庫: `file`, or ProgramFolder + that name.
bool CreadICD10_PCSClick(ProgramState& state, common::UiPort& ui,
                         const std::optional<std::filesystem::path>& file,
                         diagnosis::ImportReport& report);
// 將[全民健康保險ICD-10-PCS代碼與醫令對應檔_10608更新.txt]轉入資料庫: `file`, or ProgramFolder
// + that name.
bool CcreatePCStableClick(ProgramState& state, common::UiPort& ui,
                          const std::optional<std::filesystem::path>& file,
                          diagnosis::ImportReport& report);
// 輸入慢性病碼.
bool CsetLongDXClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report);

// The 診斷 page's buttons.
bool CDXokClick(ProgramState& state, DxPage& page, common::UiPort& ui);
int CDXgetallICDheadClick(ProgramState& state, DxPage& page, common::UiPort& ui);
int CDXgetAllSnameClick(ProgramState& state, DxPage& page, common::UiPort& ui);
void CDXpreViewClick(ProgramState& state, DxPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_DX_PAGE_H_
