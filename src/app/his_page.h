#ifndef HISCONV_APP_HIS_PAGE_H_
#define HISCONV_APP_HIS_PAGE_H_

// The 家醫群轉檔 page (its tab header is hidden in the window): which clinic system a machine
// carries, with the clinic's name and NHI code, and a dated output folder for its conversion.
// Texts are cp950; folder texts end in a backslash.

#include <string>
#include <vector>

#include "app/program_state.h"
#include "common/ui_port.h"

namespace hisconv::app {

struct HisPage {
  std::string CHISdir = "C:\\VISW\\";                         // HIS目錄:
  std::string CHISclinicName;                                 // 診所名稱:
  std::string CHISclinicID;                                   // 健保代碼:
  std::string CHISname;                                       // HIS系統: 耀聖, 展望 or 常誠
  std::string CHISorvDir = "C:\\Halvaria\\Normadex\\VISW\\";  // 家醫群目錄: the output folder
  std::vector<std::string> CHISlist;                          // list box, not filled here

  // The folders named "wm…" that the last automatic search looked into, in order.
  std::vector<std::string> SearchedCandidates;
};

// The drive roots of this machine as folder texts: C:\, D:\ and E:\ on Windows; elsewhere the
// mount points one or two levels below /mnt, /media and /run/media (where other disks appear),
// sorted. Names without a Big5 spelling are left out.
std::vector<std::string> DefaultDriveRoots();

// The 自動搜尋 button over ProgramState::DriveRoots (tools::DetectHis): empties the four fields,
// fills them from the product found ("不明" for a 常誠 setting that its table lacks) and, for
// 展望 and 常誠, creates the output folder ProgramFolder + product + "\" + code + "\" + ROC date
// + "_H\" with Vornelo\ and Kestro\ and shows it in CHISorvDir. Returns false with
// "找不到任何HIS系統" when nothing is found, and with a notice when the code read cannot be a
// folder name (no folder is created). Throws Error for a damaged settings table or a folder that
// cannot be made.
bool CHISsearchClick(ProgramState& state, HisPage& page, common::UiPort& ui);

// The 選取目錄 button: the folder dialog "選擇系統檔案夾" (opening at CHISdir when it is a
// folder, else at ProgramFolder) sets CHISdir; a cancelled dialog leaves it and the folder is
// looked at all the same (tools::DetectHisInFolder). 展望 and 耀聖 fill the three fields and
// prepare the output folder; 常誠 fills the settings its table has (the others keep their text)
// and prepares the folder when name and code are both there, else refuses with
// "BASICSET.DBF裡沒有診所名稱或健保代碼". Returns false when the folder is of no product (nothing
// changes beyond CHISdir) or when refused. Throws as CHISsearchClick.
bool CHiSselectPathClick(ProgramState& state, HisPage& page, common::UiPort& ui);

}  // namespace hisconv::app

#endif  // HISCONV_APP_HIS_PAGE_H_
