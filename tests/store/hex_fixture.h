/*
 * Builds byte vectors for tests from hand-written pieces: Hex parses pairs of hex digits, Zeros
 * makes runs of zero bytes, Join concatenates pieces in order, and Place lays pieces over a
 * zero-filled buffer at fixed offsets. Each helper returns a new vector, and malformed input
 * throws std::invalid_argument instead of giving a shortened fixture.
 */
#ifndef HISCONV_TESTS_STORE_HEX_FIXTURE_H_
#define HISCONV_TESTS_STORE_HEX_FIXTURE_H_

// Hand-written byte fixtures: hex digits (blanks and newlines ignored) and runs of zeros.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace hisconv::testing {

// Either letter case is accepted; only spaces and newlines are skipped, so a tab or a comma
// throws.
inline std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\n')
      continue;
    else
      throw std::invalid_argument("bad hex digit");
    // The first digit of a pair waits in high until its partner arrives; e.g. "2D" gives 2 * 16 +
    // 13 = 45.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline std::vector<std::uint8_t> Zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

// Concatenation of fixture pieces.
inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `size` zero bytes with hand-written pieces placed at their offsets.
struct Piece {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};
inline std::vector<std::uint8_t> Place(std::size_t size, std::initializer_list<Piece> pieces) {
  std::vector<std::uint8_t> out(size, 0);
  for (const Piece& p : pieces) {
    // Pieces may overlap, with later ones overwriting earlier ones, but none may reach past size.
    if (p.offset + p.bytes.size() > size) throw std::invalid_argument("piece past the end");
    std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(p.offset));
  }
  return out;
}

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_STORE_HEX_FIXTURE_H_
