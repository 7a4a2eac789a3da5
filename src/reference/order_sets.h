#ifndef HISCONV_REFERENCE_ORDER_SETS_H_
#define HISCONV_REFERENCE_ORDER_SETS_H_

// The source system keeps, per diagnosis, numbered groups of orders that a doctor prescribes in
// one pick (Z\TREAT.DBF). They become the order sets of Kestro\PERSONAL.mdb: a row of MXset per
// group with its lines in MXquick, and per diagnosis a row of DXtoMX offering up to eight groups.

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// x rounded to `decimals` decimals, halves away from zero: with f = 10^decimals,
// trunc(x·f + 0.5) / f for x > 0, trunc(x·f − 0.5) / f otherwise.
double RoundToDecimals(int decimals, double x);

// Builds the order sets of TargetRoot Kestro\PERSONAL.mdb (MXset, MXquick, DXtoMX, all expected
// empty) from the source's Z\TREAT.DBF, which is first copied to TargetRoot TREAT.DBF (replacing
// an earlier copy). Every line is translated against MX and DX of Kestro\OPD.mdb, the clinic's
// data.ini sections DUPMX, DXcodefix and UseMethodFix and the program's KESTRO.INI section
// MXuseMethod, and staged in table MXquick of TargetRoot ANTCHECK.MDB; lines whose item or
// diagnosis is not found are logged (cp950) through `ui` and left out, as are unrecognised
// usages (the line stays, as ASORDER). Groups 1 to 8 of each diagnosis become sets.
//
// Throws Error(kNotFound) when TREAT.DBF, a database or a table is missing,
// Error(kInvalidArgument) for a non-integer MXuseMethod value, and what the DBF reader and the
// database layer throw; the databases then keep nothing of this run.
void BuildOrderSets(const common::ConversionFolders& folders, const common::Clock& clock,
                    common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_ORDER_SETS_H_
