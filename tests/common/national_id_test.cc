/*
 * Checks the national ID validator against fixed accepted and rejected IDs, covering national IDs,
 * two styles of resident certificate and wrong lengths or characters, and checks that the check
 * digit and letter value helpers agree with those same IDs.
 */
#include "common/national_id.h"

#include <gtest/gtest.h>

#include <string_view>

namespace hisconv::common {
namespace {

TEST(NationalIdTest, PublishedExamples) {
  struct Case {
    std::string_view id;
    bool valid;
  };
  // Most rejected IDs differ from an accepted one only in the last digit, the case of the letter,
  // the second character or the length, so each case tests one rule.
  const Case cases[] = {
      // National IDs.
      {"A123456789", true},
      {"F131104093", true},
      {"O158238845", true},
      {"N116247806", true},
      {"L122544270", true},
      {"C180661564", true},
      {"Y123456788", true},
      {"A123456788", false},
      {"F131104091", false},
      {"O158238842", false},
      {"a123456789", false},
      {"A323456789", false},
      // Old resident certificates.
      {"AA00000009", true},
      {"AB00207171", true},
      {"AC03095424", true},
      {"BD01300667", true},
      {"HD02717288", true},
      {"AD30196818", true},
      {"AA00000000", false},
      {"FG31104091", false},
      {"OY58238842", false},
      // New resident certificates.
      {"A800000014", true},
      {"A900207177", true},
      {"T900251126", true},
      {"A800000000", false},
      {"F931104091", false},
      // Wrong lengths and characters.
      {"", false},
      {"A12345678", false},
      {"A1234567890", false},
      {"A12345678X", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsValidNationalId(c.id), c.valid);
  }
}

TEST(NationalIdTest, CheckDigitCompletesAnId) {
  // Each argument is an accepted ID without its last character, so the returned digit must be the
  // one that ID ends with; a second character of 3 gives no digit, which matches the rejected
  // A323456789 above.
  EXPECT_EQ(NationalIdCheckDigit("A12345678"), '9');
  EXPECT_EQ(NationalIdCheckDigit("AA0000000"), '9');
  EXPECT_EQ(NationalIdCheckDigit("A80000001"), '4');
  EXPECT_EQ(NationalIdCheckDigit("A32345678"), std::nullopt);
  EXPECT_EQ(NationalIdLetterValue('W'), 32);
  EXPECT_EQ(NationalIdLetterValue('a'), std::nullopt);
}

}  // namespace
}  // namespace hisconv::common
