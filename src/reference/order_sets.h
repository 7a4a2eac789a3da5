#ifndef HISCONV_REFERENCE_ORDER_SETS_H_
#define HISCONV_REFERENCE_ORDER_SETS_H_

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// Builds the order sets of Kestro\PERSONAL.mdb from the source's Z\TREAT.DBF. Throws Error when
// a table or database cannot be read or written.
void BuildOrderSets(const common::ConversionFolders& folders, const common::Clock& clock,
                    common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_ORDER_SETS_H_
