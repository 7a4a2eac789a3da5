#ifndef HISCONV_REFERENCE_DIAGNOSIS_LIST_H_
#define HISCONV_REFERENCE_DIAGNOSIS_LIST_H_

// The clinic's diagnosis list (table DX of Kestro\OPD.mdb) from the source system's diagnosis
// table Z\SICK.DBF, completed from the diagnosis master DX of the program's ICD10CM.MDB. It is
// the second half of BuildOrderDatabase (order_catalogue.h), which creates OPD.mdb and empties
// its DX first. Texts are cp950.

#include <string>
#include <string_view>

#include "common/conversion_folders.h"
#include "common/ini_file.h"
#include "common/ui_port.h"
#include "data/jet_database.h"

namespace hisconv::reference {

// The four keyword columns of a DX row.
struct DiagnosisKeywords {
  std::string keyword1;
  std::string keyword2;
  std::string keyword3;
  std::string keyword4;  // every part after the third, one per line (CR LF between them)
};

// The keyword columns of a master `keyword` text. The master editor stores keywords as
// "[A][B]"; a list typed or imported as "A,B" (double quotes around a part that holds a comma)
// reads too. A text that starts with "[" is read as bracketed keywords (empty ones dropped),
// any other at its commas (empty parts keep their place). Every part is trimmed.
DiagnosisKeywords SplitDiagnosisKeywords(std::string_view keyword_text);

// Fills table DX of `opd` (open, DX already emptied) from TargetRoot SICK.DBF, a fresh copy of
// the source's Z\SICK.DBF, and records in `data_ini` (saved by the caller) the source names
// (section DXfix) and codes (DXcodefix) of repeated ICD-10 codes. Logs "轉換診斷OPD.mdb資料庫中"
// and shows the record count on CRSGauge and CRSgono. Throws Error(kNotFound) for a missing
// ICD10CM.MDB or SICK.DBF, what the engines throw for a damaged one, and what ReplaceWithCopy
// throws.
void BuildDiagnosisList(const common::ConversionFolders& folders, data::JetDatabase& opd,
                        common::IniFile& data_ini, common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_DIAGNOSIS_LIST_H_
