#ifndef HISCONV_DIAGNOSIS_CODE_IMPORTS_H_
#define HISCONV_DIAGNOSIS_CODE_IMPORTS_H_

// The buttons of the 設定 page that load the NHI code tables into ICD10CM.MDB and refresh the
// diagnosis master DX from them: ICD-10-CM sheet -> ICD10, ICD10 -> DX (rebuild), another
// master's DX -> DX (merge), ICD-10-PCS sheet -> ICD10PCS, PCS-to-order mapping text -> PCS.
//
// Each operation reads its whole input first and refuses before writing when the input does not
// fit; it then writes inside one transaction on its own connection, so an error or the stop
// button leaves the master byte for byte as it was. The rebuild and the merge first copy the
// master beside it (BackupMaster). Rows that are not taken are logged one by one and counted.
// Each returns true when it completed (its completion message shown), false when it refused or
// was stopped (its message shown); errors of files and of the engine are thrown as Error.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ui_port.h"
#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

// The file names the NHI published, looked for in ProgramFolder when no file is given (UTF-8).
inline constexpr char kPcsWorkbookName[] = "1.2 中文版ICD-10-PCS(106.07.19更新).xls";
inline constexpr char kPcsMappingName[] = "全民健康保險ICD-10-PCS代碼與醫令對應檔_10608更新.txt";

// What one import did, for the front ends' summaries. Codes are cp950.
struct ImportReport {
  std::int64_t rows_read = 0;   // code rows of the file, rows of ICD10, rows of the other DX, lines
  std::int64_t imported = 0;    // rows written (appended)
  std::int64_t edited = 0;      // existing DX rows changed (merge)
  std::int64_t duplicated = 0;  // repeated codes, the first kept
  std::int64_t skipped = 0;     // rows not taken for another reason (each logged)
  std::filesystem::path backup;                // the copy made first; empty when none
  std::vector<std::string> conflicts;          // "請記錄 ..." lines of the merge (CR LF inside)
  std::vector<std::string> lost_edits;         // rebuild: codes whose edits the rebuild removed
  std::vector<std::string> absent_from_icd10;  // merge: appended codes that ICD10 lacks
  std::vector<std::string> not_found;          // mapping: codes that ICD10PCS lacks
  std::vector<std::string> kept_utf8;          // codes whose names cp950 cannot spell
  std::vector<std::string> padded;             // PCS codes given as numbers, padded to 7 digits
};

// ICD-10-CM sheet -> ICD10 (CICD10txttoMDB). `file` is an .xls, .xlsx or CSV code file
// (code_table.h). A malformed code shows "錯誤ICD" + code and writes nothing.
bool ImportIcd10Cm(const MasterContext& context, const std::filesystem::path& file,
                   common::UiPort& ui, ImportReport& report);

// ICD10 -> DX (CICD10toDX): the master is copied, DX emptied and refilled with the leaf codes
// of ICD10 (a code that no longer code starts with), each with its names and recTime := now.
// The codes whose edits (short name, flags, chronic code, departments, keywords) were removed
// are listed. Refuses, writing nothing, when ICD10 is empty.
bool RebuildDx(const MasterContext& context, common::UiPort& ui, ImportReport& report);

// Another master's DX -> DX (CDXsetInDXset): the rows of `other` that carry a short name are
// merged by ICD10 into this master, columns matched by name. Refuses, writing nothing, when
// `other` is this master or lacks table DX or its columns ICD10 and Sname.
bool MergeDx(const MasterContext& context, const std::filesystem::path& other, common::UiPort& ui,
             ImportReport& report);

// ICD-10-PCS sheet -> ICD10PCS (CreadICD10_PCS). A malformed 7-character code shows
// "錯誤ICD: " + code and writes nothing.
bool ImportIcd10Pcs(const MasterContext& context, const std::filesystem::path& file,
                    common::UiPort& ui, ImportReport& report);

// Mapping text -> PCS (CcreatePCStable): one line per PCS code, a tab, the order codes. The text
// may be UTF-8 (with or without a byte-order mark) or Big5. Refuses, writing nothing, when
// ICD10PCS is empty.
bool ImportPcsMapping(const MasterContext& context, const std::filesystem::path& file,
                      common::UiPort& ui, ImportReport& report);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_CODE_IMPORTS_H_
