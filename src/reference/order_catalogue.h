#ifndef HISCONV_REFERENCE_ORDER_CATALOGUE_H_
#define HISCONV_REFERENCE_ORDER_CATALOGUE_H_

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// Creates the clinic databases Kestro\OPD.mdb and Kestro\PERSONAL.mdb of TargetRoot from their
// templates and fills the order catalogue and the diagnosis list of OPD.mdb from the source's
// Z\DRUG.DBF and Z\SICK.DBF. Throws Error when a table or database cannot be read or written.
void BuildOrderDatabase(const common::ConversionFolders& folders, const common::Clock& clock,
                        common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_ORDER_CATALOGUE_H_
