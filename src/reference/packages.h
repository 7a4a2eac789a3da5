#ifndef HISCONV_REFERENCE_PACKAGES_H_
#define HISCONV_REFERENCE_PACKAGES_H_

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// Installs the built-in order and diagnosis packages into the clinic databases of TargetRoot,
// noting replaced orders in the clinic's data.ini. Throws Error when a file or database cannot be
// read or written.
void InstallPackages(const common::ConversionFolders& folders, const common::Clock& clock,
                     common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_PACKAGES_H_
