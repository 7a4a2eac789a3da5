/*
 * Checks the Base64 encoder and decoder in both directions. The standard short vectors must
 * round-trip, and every alphabet character must map to its six-bit value. The decoder must refuse
 * any text an encoder would not produce, reporting through a Base64Fault the offset and a reason.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace hisconv::common {
namespace {

// Copies the characters of text as bytes, so plain strings can serve as byte input.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  // The empty case requires empty input to encode to empty text and to decode to an empty, not
  // absent, vector.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    std::vector<std::uint8_t> plain = Bytes(c.plain);
    EXPECT_EQ(Base64Encode(plain), c.encoded);
    std::optional<std::vector<std::uint8_t>> decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, EveryAlphabetPositionRoundTrips) {
  // Six-bit values 0..63 in order: the alphabet itself is a valid text of 48 bytes.
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v = 0; v < 64; v += 4) {
    // Packs four consecutive six-bit values into 24 bits and splits them into three bytes. For v =
    // 0 the group is 0x001083, giving bytes 0x00, 0x10, 0x83, which encode to "ABCD"; sixteen
    // groups cover all 64 values.
    std::uint32_t group = (v << 18) | ((v + 1) << 12) | ((v + 2) << 6) | (v + 3);
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    bytes.push_back(static_cast<std::uint8_t>(group));
  }
  EXPECT_EQ(Base64Encode(bytes), alphabet);
  EXPECT_EQ(Base64Decode(alphabet), bytes);
}

TEST(Base64, RefusesTextAnEncoderWouldNotWrite) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t offset;
  };
  // The expected offset is the first character that makes the text invalid, or the text's length
  // when it ends inside a group. "Zh==" fails at 1 because the low four bits of "h" are not zero
  // and would fall after the single decoded byte.
  const Case cases[] = {
      {"cut inside a group", "Zm9vYg", 6},
      {"one character over", "Zm9vY", 5},
      {"line break inside", "Zm9v\r\nYmFy", 4},
      {"blank", "Zm9v YmFy", 4},
      {"url-safe alphabet", "Zm9-", 3},
      {"padding in the middle", "Zg==Zm8=", 2},
      {"padding as third of four only", "Zm=v", 2},
      {"three padding characters", "Z===", 1},
      {"bits after the last byte (one byte)", "Zh==", 1},
      {"bits after the last byte (two bytes)", "Zm9=", 2},
      {"high byte", "Zm9\xB3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base64Fault fault;
    EXPECT_FALSE(Base64Decode(c.text, &fault).has_value());
    EXPECT_EQ(fault.offset, c.offset);
    EXPECT_FALSE(fault.reason.empty());
  }
}

}  // namespace
}  // namespace hisconv::common
