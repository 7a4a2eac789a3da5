#ifndef HISCONV_TESTS_SUPPORT_HEX_BYTES_H_
#define HISCONV_TESTS_SUPPORT_HEX_BYTES_H_

// Hand-built byte fixtures written as hex in the tests. Blanks and line breaks between byte
// pairs are ignored so fixtures can be laid out field by field.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::testing {

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    int d = digit(c);
    if (d < 0) throw std::invalid_argument("not a hex digit in fixture");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in fixture");
  return out;
}

inline std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_HEX_BYTES_H_
