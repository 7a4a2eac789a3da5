#ifndef HISCONV_REFERENCE_DEFAULT_ORDER_H_
#define HISCONV_REFERENCE_DEFAULT_ORDER_H_

// A few order codes of the source system stand for items that the clinic's order catalogue (MX)
// does not carry. When the chart conversion or the order-set build finds no MX row for such a
// code, it writes the order line from the fixed description here.

#include <optional>
#include <string>
#include <string_view>

namespace hisconv::reference {

// A stand-alone order item. Texts are cp950 (all ASCII except the vaccine names).
struct tnoMXset {
  std::string name;      // the line's short name
  std::string code;      // the line's order code
  std::string mx_class;  // one of the MX.class values: "oral", "topical", "inj"
  float cost = 0;
  float price = 0;
};

// The default order of `source_code`, compared exactly (letter case counts, no trimming);
// nullopt when the code is not one of them.
std::optional<tnoMXset> DefaultOrder(std::string_view source_code);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_DEFAULT_ORDER_H_
