#include "common/national_id.h"

namespace hisconv::common {

std::optional<int> NationalIdLetterValue(char letter) {
  // Values in the order A..Z; the letters added to the scheme later (I, O, W, Z) sit out of order.
  static constexpr int kValues[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                      22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return kValues[letter - 'A'];
}

std::optional<char> NationalIdCheckDigit(std::string_view first_nine) {
  if (first_nine.size() != 9) return std::nullopt;
  std::optional<int> first = NationalIdLetterValue(first_nine[0]);
  if (!first) return std::nullopt;
  int second;
  char c = first_nine[1];
  if (c == '1' || c == '2' || c == '8' || c == '9') {
    second = c - '0';
  } else if (c >= 'A' && c <= 'D') {
    // The old resident certificate: the second letter counts with the units digit of its value.
    second = *NationalIdLetterValue(c) % 10;
  } else {
    return std::nullopt;
  }
  int sum = *first / 10 + (*first % 10) * 9 + second * 8;
  for (int i = 2; i < 9; ++i) {
    char d = first_nine[i];
    if (d < '0' || d > '9') return std::nullopt;
    sum += (d - '0') * (9 - i);
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool IsValidNationalId(std::string_view id) {
  if (id.size() != 10) return false;
  std::optional<char> check = NationalIdCheckDigit(id.substr(0, 9));
  return check && *check == id[9];
}

}  // namespace hisconv::common
