/*
 * Checks DefaultOrder, which maps a short order code to a fixed tnoMXset item or to no value.
 * Three known codes give their listed fields, and a lookup matches only the exact code, with no
 * case folding or trimming.
 */
#include "reference/default_order.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;

TEST(DefaultOrder, FindsTheFixedItems) {
  std::optional<tnoMXset> mel = DefaultOrder("MEL");
  ASSERT_TRUE(mel.has_value());
  EXPECT_EQ(mel->name, "MOBIC TABLETS 7.5MG");
  EXPECT_EQ(mel->code, "A041913100");
  EXPECT_EQ(mel->mx_class, "oral");
  EXPECT_EQ(mel->cost, 6.1f);
  EXPECT_EQ(mel->price, 6.1f);

  std::optional<tnoMXset> va3 = DefaultOrder("VA3");
  ASSERT_TRUE(va3.has_value());
  EXPECT_EQ(va3->name, "三合一(新)+polio"_b5);
  EXPECT_EQ(va3->code, "NOUSE00006");
  EXPECT_EQ(va3->mx_class, "inj");

  std::optional<tnoMXset> pir = DefaultOrder("PIR");
  ASSERT_TRUE(pir.has_value());
  EXPECT_EQ(pir->code, "A043214345");
  EXPECT_EQ(pir->mx_class, "topical");
  EXPECT_EQ(pir->price, 45.6f);
}

TEST(DefaultOrder, ComparesExactly) {
  // Lower case, padding on either side, an empty code, a longer code that starts with a known one,
  // and an item-style code must all miss. POLY itself must hit, which shows that the POLYX miss is
  // not a prefix search.
  for (std::string_view code : {"mel", "HSO ", " HSO", "", "POLYX", "NOUSE00001"}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(DefaultOrder(code).has_value());
  }
  EXPECT_TRUE(DefaultOrder("POLY").has_value());
}

}  // namespace
}  // namespace hisconv::reference
