#ifndef HISCONV_COMMON_NATIONAL_ID_H_
#define HISCONV_COMMON_NATIONAL_ID_H_

// Taiwan national IDs (身分證字號) and resident certificate numbers: one letter for the place of
// first registration, then nine characters whose last is a check digit. The national ID has "1"
// or "2" (sex) second, the old resident certificate a letter "A"-"D", the new one "8" or "9".

#include <optional>
#include <string_view>

namespace hisconv::common {

// The value that the check sum gives the first letter (A=10 … Z=33, with I, O, W and Z out of
// order); nullopt for anything but "A"-"Z".
std::optional<int> NationalIdLetterValue(char letter);

// The check digit that completes the first nine characters of an ID (ASCII), or nullopt when
// they do not have one of the three forms (letter, then "1", "2", "8", "9" or "A"-"D", then
// seven digits).
std::optional<char> NationalIdCheckDigit(std::string_view first_nine);

// True when `id` is ten ASCII characters of one of the three forms with a matching check digit.
// Lower-case letters are not valid.
bool IsValidNationalId(std::string_view id);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_NATIONAL_ID_H_
