/*
 * Writes `value` as decimal digits by hand, least significant first into a buffer, then reversed;
 * `width` counts digits only, so ZeroPad(-7, 3) gives "-007".
 */
#include "sample/sample_text.h"

#include <cmath>

namespace hisconv::sample {

std::string ZeroPad(long long value, int width) {
  char buf[32];
  int n = 0;
  bool negative = value < 0;
  // Subtracting in unsigned arithmetic gives the magnitude even for the most negative long long,
  // which cannot be negated as a signed value.
  unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width && n < 30) buf[n++] = '0';
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  if (negative) out += '-';
  while (n > 0) out += buf[--n];
  return out;
}

}  // namespace hisconv::sample
