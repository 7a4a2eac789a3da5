#ifndef HISCONV_DIAGNOSIS_DX_EDITOR_H_
#define HISCONV_DIAGNOSIS_DX_EDITOR_H_

// The 診斷 page: the diagnosis master DX of ICD10CM.MDB edited a group at a time. The operator
// gathers codes that share one short name, marks exactly one as listed in the picker, and writes
// short name, flags, chronic code, departments and keywords to the whole group at once. The item
// window's lists (PreviewList) are the picker as a department's doctor will see it.
//
// Every handler is a plain function over the program's side (MasterContext), the page's fields
// (DxPage) and the front end (UiPort), with the system's messages; each opens the master for
// itself. Texts are cp950 unless said otherwise. Engine errors are thrown as Error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ui_port.h"
#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

// One row of the group list CselList (columns 列, ICD10碼, 慢, 慢性病碼, 短診斷名, 英文名).
struct DxGroupRow {
  bool checked = false;  // 列: bList, the code shown in the picker
  std::string ICD10;
  std::string chronic;  // 慢: "Y" when status has bit 1, else empty
  std::string Scode;    // 慢性病碼, empty when null
  std::string Sname;    // 短診斷名, empty when null
  std::string Ename;    // 英文名
};

// The fields of the 診斷 page, named after its controls.
struct DxPage {
  std::string CDXgoto;   // 前往: code to jump to
  std::string GridCode;  // ICD10 of the grid's current row (moved by FindCode)

  std::vector<DxGroupRow> CselList;  // the group
  int CselListIndex = -1;            // selected group row, -1 when none

  std::string Cdxsname;         // 短診斷名
  std::string CDXsnameLen;      // "字數:" + bytes + "(上限24字)"
  bool CDXsnameLenRed = false;  // drawn red from 25 bytes on
  bool CDXcommon = false;       // 設為常用診斷
  bool CDXlongCheck = false;    // 設為慢性病
  std::string CDXlongCode;      // 慢性病碼, at most 3 characters typed
  // CclinicTypesList: one check per row of the department table, in its order.
  std::vector<bool> CclinicTypesList = std::vector<bool>(39, false);
  std::vector<std::string> CkeywordSel;  // the group's keywords
  int CkeywordSelIndex = -1;             // selected keyword, -1 when none
  std::string CDXkeyInput;               // 關鍵字 being typed
  double CDXeditTime = 0;                // 最後修改時間: latest recTime of the group; 0 empty
  std::string CDXenameDup;               // 可複製文: English name of the clicked group row

  std::vector<std::string> CkeywordList;  // all keywords of the master, filled on first show
  bool CkeywordListVisible = false;       // caption of the toggle: KeywordListCaption

  // The item window as the preview button leaves it.
  bool TFitemVisible = false;
  std::string TFitemCaption;
  bool CmxPanelVisible = true;
  bool CnumPanelVisible = false;
  std::vector<std::string> Citem;
};

// Grid cell click: takes the DX row whose ICD10 is `code` into the group, with the side effects
// on the editing fields (short name, flags, chronic code, departments, keywords, edit time) and
// the warning "慢性病與非慢性病不要放在同一組診斷群內" when the group now mixes chronic and
// other rows. A code already in the group changes nothing. False, with a message, when the master
// has no such code.
bool TakeRow(const MasterContext& context, DxPage& page, common::UiPort& ui, std::string_view code);

// 帶入同ICD頭選項: every code starting with the trimmed CDXgoto ("%", "_" and "[" taken
// literally). 帶入同短病名選項: every code whose short name is the trimmed Cdxsname. Rows not yet
// in the group are added with their short name, flags, chronic code and edit time (no
// departments, keywords or warning). An empty text is refused with a message (it would take
// every code). Return the number of rows added, or -1 when refused.
int TakeRowsByIcdHead(const MasterContext& context, DxPage& page, common::UiPort& ui);
int TakeRowsBySname(const MasterContext& context, DxPage& page, common::UiPort& ui);

// CDXgoto change (exact false: the first code starting with the trimmed text) and Enter (exact
// true: the code equal to it). Moves GridCode there and returns it; nullopt (grid unmoved) when
// the text is empty or no code fits.
std::optional<std::string> FindCode(const MasterContext& context, DxPage& page, bool exact);

// Cdxsname change (and CDXenameDup change): the byte length of the trimmed short name, shown in
// CDXsnameLen, red from 25 bytes on. Nothing stops a longer name from being saved.
int ShortNameBytes(DxPage& page);

// 增加關鍵字 (and Enter in CDXkeyInput): adds the trimmed CDXkeyInput to CkeywordSel unless
// there, then clears the input. A text holding "[" or "]" is refused with
// "關鍵字不可含 [  或  ]  字元"; an empty one does nothing. False when refused.
bool AddKeyword(DxPage& page, common::UiPort& ui);
// 去除關鍵字: removes the selected keyword.
void RemoveKeyword(DxPage& page);
// 選取關鍵字 / 關閉關鍵字列表: shows or hides CkeywordList; shown empty, it is filled with every
// keyword of the master, each once.
void ToggleKeywordList(const MasterContext& context, DxPage& page);
// The caption of the toggle (cp950).
std::string KeywordListCaption(const DxPage& page);
// CkeywordList click: the keyword at `index` joins CkeywordSel unless there.
void PickKeyword(DxPage& page, std::size_t index);

// CselList click: selects the row and copies its English name into CDXenameDup.
void SelectGroupRow(DxPage& page, std::size_t index);
// 去除選項: removes the selected row; a group left empty is cleared.
void RemoveGroupRow(DxPage& page);
// 清除所有選項: empties the group and the editing fields; the department checks stay.
void ClearGroup(DxPage& page);

// 確定: checks the group and the fields in the system's order, each failure refused with its
// message and nothing written; then writes bList, common, Sname, status, Scode (two digits,
// "010" stored as "10"), clinicTypes, keyword and recTime := now to every group row in one
// transaction (a code no longer in the master is logged and skipped), and clears the group.
// False when refused.
bool ConfirmGroup(const MasterContext& context, DxPage& page, common::UiPort& ui);

// The item window's lists for department `dept` (a code of the department table):
// `letter` "A"…"Z" gives the listed short names beginning with it, untrimmed; "@" those not
// beginning with a Latin letter; "常用" (cp950) the listed common ones, trimmed. All in the
// engine's order; empty without a department.
std::vector<std::string> PreviewList(const MasterContext& context, std::string_view dept,
                                     std::string_view letter);

// 預覽視窗: hides a visible item window; otherwise shows it as "診斷輸入" with the letter panel
// and fills Citem with the common diagnoses of the first checked department, with the messages
// "沒有選擇使用科別" (none checked) or "選擇超過一科,只顯示" + its name (more than one).
void Preview(const MasterContext& context, DxPage& page, common::UiPort& ui);

// The first checked department's code, or empty.
std::string FirstCheckedDepartment(const DxPage& page);

// One DX row as read for reports (texts UTF-8, as stored).
struct DxRow {
  std::string ICD10;
  bool bList = false;
  bool common = false;
  std::int64_t status = 0;
  std::string Scode, Sname, Ename, Cname, clinicTypes, keyword;
  double recTime = 0;
};

// Which rows FindRows returns; unset parts do not filter.
struct DxFilter {
  std::string prefix;      // ICD10 starts with it (cp950)
  std::string sname;       // Sname equals it (cp950)
  std::string keyword;     // keyword holds "[" + it + "]" (cp950)
  std::string department;  // clinicTypes holds this department code
  bool listed = false;     // bList only
  bool common_only = false;
  bool chronic = false;  // status bit 1 only
};

// The DX rows passing `filter`, in code order.
std::vector<DxRow> FindRows(const MasterContext& context, const DxFilter& filter);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_DX_EDITOR_H_
