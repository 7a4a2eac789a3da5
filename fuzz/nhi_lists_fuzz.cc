// The NHI list readers over arbitrary bytes. Properties: a list is refused only with
// Error(kFormat); a read list accounts for every data row (loaded or skipped, each skipped row
// named with a line inside the file); every loaded row has a code, a start date and figures as
// the lists write them; detection agrees with what the reader took the bytes for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "common/error.h"
#include "reference/nhi_lists.h"

namespace {

using namespace hisconv::reference;

bool IsFigure(const std::string& t) {
  if (t.empty() || t == "-") return true;
  std::size_t dots = static_cast<std::size_t>(std::count(t.begin(), t.end(), '.'));
  return dots <= 1 && t.front() != '.' && t.back() != '.' &&
         std::all_of(t.begin(), t.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

template <typename Row>
void CheckRows(const std::vector<Row>& rows, std::size_t lines) {
  for (const Row& r : rows) {
    if (r.code.empty() || r.start == 0 || r.line == 0 || r.line > lines) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{'\n'}));
  NhiList list;
  try {
    list = ReadNhiList(bytes, "fuzz input");
  } catch (const hisconv::Error& e) {
    if (e.kind() != hisconv::ErrorKind::kFormat) std::abort();
    return 0;
  }
  if (DetectNhiListForm(bytes) != list.form) std::abort();
  if (list.rows_read == 0) std::abort();
  const std::size_t kept = list.drugs.size() + list.services.size() + list.materials.size();
  if (kept + list.skipped.size() != list.rows_read) std::abort();
  for (const NhiRowProblem& p : list.skipped) {
    if (p.line == 0 || p.line > lines || p.reason.empty()) std::abort();
  }
  CheckRows(list.drugs, lines);
  CheckRows(list.services, lines);
  CheckRows(list.materials, lines);
  for (const NhiDrugRow& r : list.drugs) {
    if (!IsFigure(r.price)) std::abort();
  }
  for (const NhiServiceRow& r : list.services) {
    if (!IsFigure(r.points)) std::abort();
  }
  return 0;
}
