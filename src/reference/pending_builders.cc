// Stand-ins for the clinic database builders until they are part of the build: each refuses
// with an error, so a new database build ends with a clear message instead of a partial data set.

#include "common/error.h"
#include "reference/order_catalogue.h"
#include "reference/order_sets.h"
#include "reference/packages.h"

namespace hisconv::reference {
namespace {

[[noreturn]] void NotAvailable(const char* what) {
  throw Error(ErrorKind::kNotFound, std::string(what) + " is not available in this build");
}

}  // namespace

void BuildOrderDatabase(const common::ConversionFolders&, const common::Clock&, common::UiPort&) {
  NotAvailable("Building the order catalogue");
}

void BuildOrderSets(const common::ConversionFolders&, const common::Clock&, common::UiPort&) {
  NotAvailable("Building the order sets");
}

void InstallPackages(const common::ConversionFolders&, const common::Clock&, common::UiPort&) {
  NotAvailable("Installing the built-in packages");
}

}  // namespace hisconv::reference
