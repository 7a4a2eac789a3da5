#ifndef HISCONV_APP_RS_PAGE_H_
#define HISCONV_APP_RS_PAGE_H_

// The fields of the conversion page (耀聖), named after its controls, and the output folders
// derived from the chosen source. Operations read and write them as the page's handlers do.
// Texts are cp950; folder texts end in a backslash.

#include <string>
#include <vector>

#include "common/conversion_folders.h"

namespace hisconv::app {

struct RsPage {
  // Editable fields.
  std::string CRSdir;                    // 原始目錄: the source system's folder
  std::string CRSPharmacistName;         // 藥師姓名
  std::string CRSPharmacistID;           // 藥師身分證
  std::string CstartDate;                // 開業日期, ROC text
  std::string CRSsplitDate = "1070101";  // 切割日期, ROC text: the cut date (SplitDate)
  // 製作方式: 0 "之後(含)日期" converts visits on or after the cut date, 1 "之前日期" those
  // before it.
  int CmakeDateMode = 0;
  int CRSfileSize = 6;  // chart file size limit in millions of bytes, 1…12

  // Read-only fields filled by the source selection.
  std::string CRSorvDir = "C:\\Halvaria\\Normadex\\RS\\";  // TargetRoot once a source is chosen
  std::string CRSclinicName;                               // clinic name, blanks removed
  std::string CRSclinicID;                                 // clinic NHI code
  std::string CRSHIS;  // detected source system; "耀聖" enables the steps

  // Completion marks of the steps since the program started.
  bool CRSmakeMXcheck = false;
  bool CRScreateAntcheck = false;
  bool CRSdoKestroChartcheck = false;

  // 有發現的醫師: doctor names met in the source visits.
  std::vector<std::string> CRSdrlist;

  // Output folders of the current conversion.
  std::string ClinicFolder;   // ProgramFolder + "RS\" + clinic code + "\"
  std::string VorneloFolder;  // TargetRoot + "Vornelo\" + clinic code + "\"
  std::string DataIniPath;    // ClinicFolder + "data.ini" (or its spelling on disk)

  // The dated output folder ClinicFolder + yyymmdd + "_1\" or "_2\", shown in CRSorvDir.
  const std::string& TargetRoot() const { return CRSorvDir; }
};

struct ProgramState;

// The page's folders as paths for the steps (ProgramFolder from the program state).
common::ConversionFolders FoldersOf(const ProgramState& state, const RsPage& page);

}  // namespace hisconv::app

#endif  // HISCONV_APP_RS_PAGE_H_
