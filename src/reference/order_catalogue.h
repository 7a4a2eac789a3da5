#ifndef HISCONV_REFERENCE_ORDER_CATALOGUE_H_
#define HISCONV_REFERENCE_ORDER_CATALOGUE_H_

// The clinic's order and diagnosis database of a new data set: TargetRoot Kestro\OPD.mdb and
// Kestro\PERSONAL.mdb made afresh from the program's templates, table MX filled from the source
// system's Z\DRUG.DBF and completed from the NHI reference MX.mdb, the NHI consultation and
// pharmacy-service fee items, and table DX from Z\SICK.DBF (diagnosis_list.h). The clinic's
// data.ini records which source codes were merged (sections DUPMX, DXfix, DXcodefix), for the
// chart conversion and the order sets. Texts are cp950.

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// Builds the two databases as described above, logging its progress and the problems of
// single records (which are skipped or completed) through `ui`, from "製作新的診斷處置資料庫" to
// "診斷處置資料庫OPD.mdb製作完成". Self-pay items are dated `clock`'s today.
//
// Throws, ending the step with what was already replaced on disk but nothing of this run in
// OPD.mdb or data.ini: Error(kInvalidArgument) for a value of KESTRO.INI [MXuseMethod] that is
// not an integer; Error(kFormat) for a date of the NHI reference table OPD that does not start
// with a year; Error(kNotFound) for a missing template, source table, MX.mdb or ICD10CM.MDB (or
// a table or column missing in them); Error(kIo) for a file that cannot be replaced; and what
// the engines throw for damaged files or values too long for their column.
void BuildOrderDatabase(const common::ConversionFolders& folders, const common::Clock& clock,
                        common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_ORDER_CATALOGUE_H_
