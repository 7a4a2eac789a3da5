// The anonymiser's staff pass (the chart walk of the store check, then the header rewrite) over
// arbitrary chart bytes. Properties: it never throws and never reads or writes outside the
// bytes; a file breaking a rule of the walk is left exactly as it was; otherwise only the staff
// fields of the visit headers change (bytes 36-79 of each), and a second pass changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/store_check.h"
#include "tools/anonymiser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hisconv;
  const std::vector<std::uint8_t> original(data, data + size);
  std::vector<std::uint8_t> bytes = original;
  tools::StaffPassResult r = tools::StaffPseudonymPass(bytes, "D000000.000");
  if (bytes.size() != original.size()) std::abort();
  if (r.problem != nullptr) {
    if (bytes != original || r.message.empty()) std::abort();
    return 0;
  }
  std::vector<bool> may_change(size, false);
  store::WalkChartFile(original, [&](const store::ChartWalkStep& step) {
    for (const store::VisitBlockEntry& b : step.visit->blocks) {
      if (b.tag != store::kTagHeader) continue;
      for (std::size_t i = 36; i < 80; ++i) may_change[b.offset + 2 + i] = true;
    }
    return true;
  });
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != original[i] && !may_change[i]) std::abort();
  }
  std::vector<std::uint8_t> again = bytes;
  tools::StaffPassResult second = tools::StaffPseudonymPass(again, "D000000.000");
  if (second.problem != nullptr || again != bytes) std::abort();
  return 0;
}
