/*
 * Encodes bytes three at a time into four alphabet characters. Decodes through a 256-entry lookup
 * table built at compile time and refuses any text the encoder could not have written. Every
 * refusal goes through Refuse, which fills the caller's optional Base64Fault with an offset and a
 * reason and yields nullopt.
 */
#include "common/base64.h"

#include <array>

namespace hisconv::common {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kNotBase64 = -1;

// Every byte value starts as kNotBase64 and only the 64 alphabet characters get their index, so
// '=' and any non-ASCII byte look up as -1.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kNotBase64;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

std::optional<std::vector<std::uint8_t>> Refuse(Base64Fault* fault, std::size_t offset,
                                                std::string reason) {
  if (fault != nullptr) *fault = {offset, std::move(reason)};
  return std::nullopt;
}

// Printable ASCII other than space is quoted. Anything else is shown in hex: a tab becomes "byte
// 0x09".
std::string DescribeCharacter(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("\"") + c + "\"";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                          std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  // rest is 0, 1 or 2. Example: the bytes 0x4D 0x61 give group 0x4D6100, whose 6-bit indices 19,
  // 22, 4 yield "TWE" followed by one '='.
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text, Base64Fault* fault) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t start = 0; start < text.size(); start += 4) {
    // Only whole groups of four are accepted. A short tail is reported at an offset equal to the
    // text's length.
    if (text.size() - start < 4) {
      return Refuse(fault, text.size(), "the text ends inside a group of four characters");
    }
    bool last_group = start + 4 == text.size();
    std::size_t padding = 0;
    // Padding is recognised only in the final group. A '=' anywhere else reaches the lookup, gets
    // -1 and is reported as appearing before the end.
    if (last_group && text[start + 3] == '=') padding = text[start + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      char c = text[start + k];
      std::int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v == kNotBase64) {
        return Refuse(fault, start + k,
                      DescribeCharacter(c) + (c == '=' ? " before the end of the text"
                                                       : " is not a Base64 character"));
      }
      group |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    // An encoder leaves the bits below the last byte at zero; other values mean damaged text.
    std::uint32_t unused_mask = padding == 2 ? 0xFFFFu : padding == 1 ? 0xFFu : 0u;
    if ((group & unused_mask) != 0) {
      // The offset points at the last data character of the group, the one carrying the extra
      // bits.
      return Refuse(fault, start + 3 - padding, "the last character carries bits beyond the data");
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace hisconv::common
