#ifndef HISCONV_COMMON_BASE64_H_
#define HISCONV_COMMON_BASE64_H_

// Base64 with the standard alphabet ("A-Z", "a-z", "0-9", "+", "/") and "=" padding, as one
// unbroken string. The decoder is strict: it refuses anything an encoder would not have written,
// so damaged text is reported instead of turning into wrong bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::common {

// The Base64 text (ASCII) of `bytes`, without line breaks; empty for no bytes.
std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Why a text is not Base64: the offset of the first character that is wrong (the text's length
// when the text ends too early) and a short English reason.
struct Base64Fault {
  std::size_t offset = 0;
  std::string reason;
};

// The bytes of `text`, or nullopt with `*fault` set (when given) unless the text is exactly what
// Base64Encode writes: only alphabet characters, a length that is a multiple of four, "=" only as
// the last one or two characters, and zero bits in the unused part of the last character.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text,
                                                      Base64Fault* fault = nullptr);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_BASE64_H_
