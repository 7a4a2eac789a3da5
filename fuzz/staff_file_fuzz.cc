// The staff file reader over arbitrary bytes. Property: whatever loads saves to a file that
// loads to the same records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/error.h"
#include "reference/staff_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hisconv::reference;
  StaffTable table;
  try {
    table = DecodeStaffFile(hisconv::common::ByteSpan(data, size), "fuzz input");
  } catch (const hisconv::Error&) {
    return 0;
  }
  std::string saved = EncodeStaffFile(table);
  StaffTable again = DecodeStaffFile(
      hisconv::common::ByteSpan(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()),
      "saved fuzz input");
  if (again.size() != table.size()) std::abort();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (again.Row(i).bytes() != table.Row(i).bytes()) std::abort();
    for (const StaffColumnInfo& c : StaffColumns()) {
      if (c.is_text && table.Row(i).Text(c.column).size() > c.width) std::abort();
    }
  }
  return 0;
}
