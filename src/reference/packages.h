#ifndef HISCONV_REFERENCE_PACKAGES_H_
#define HISCONV_REFERENCE_PACKAGES_H_

// The built-in packages (套件) every new data set receives: groups of NHI orders and diagnoses
// for vaccination, quitting smoking, preventive care, home medical care, AIDS care and asthma
// care, written into MX and DX of Kestro\OPD.mdb, with the preventive-care order sets of
// Kestro\PERSONAL.MDB and two settings of Kestro\KESTRO.INI. Where an order a package needs is
// already in MX (the clinic's own item for that NHI code), the package takes the row over.

#include <string_view>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// The date (day count) of an 8-character Gregorian text "yyyymmdd": a year that is not a number
// counts as 0, a month or day that is not a number as 1. A text of another length (not trimmed)
// gives 0 silently; an 8-character text that is no valid date shows the text + "
// 不能轉換成日期單位" through `ui` (cp950) and gives 0.
double YmdToDate(std::string_view text, common::UiPort& ui);

// Installs the packages from the program's MXsetup.ini, MX.mdb (the NHI order reference) and
// ICD10CM.MDB into TargetRoot Kestro\OPD.mdb, Kestro\PERSONAL.MDB and Kestro\KESTRO.INI. An
// order code the reference lacks is shown ("MX.MDB 資料庫裡找不到健保處置碼:" + code +
// ",請手動輸入") and skipped; a protected ("public") order set is shown and left alone. When a
// package takes over a row that carried a source system's order code in Tname, section DUPMX of the
// clinic's data.ini gets that code = the NHI code, so later steps still find the item by the source
// code. Messages go through `ui` (cp950). Throws Error(kNotFound) for a missing database or table
// and what the database layer and IniFile throw; the databases then keep nothing of this run.
void InstallPackages(const common::ConversionFolders& folders, const common::Clock& clock,
                     common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_PACKAGES_H_
