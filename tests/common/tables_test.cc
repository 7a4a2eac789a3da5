/*
 * Checks the fixed department, copayment class and copay-exempt code tables: their sizes, entries
 * at known positions, and the lookups over them.
 */
#include "common/tables.h"

#include <gtest/gtest.h>

#include <set>

#include "common/text.h"

namespace hisconv::common {
namespace {

using namespace hisconv::literals;

TEST(Tables, DepartmentTableKeepsItsOrder) {
  std::span<const Department> table = DepartmentTable();
  ASSERT_EQ(table.size(), 39u);
  EXPECT_EQ(table[0].code, "00");
  EXPECT_EQ(table[0].name, "不分科"_b5);
  // Index 16 holds code 22 and index 17 holds code 16, so the table is not sorted by code and must
  // keep this order.
  EXPECT_EQ(table[16].code, "22");
  EXPECT_EQ(table[16].name, "急診醫學科"_b5);
  EXPECT_EQ(table[17].code, "16");
  EXPECT_EQ(table[17].name, "職業醫學科"_b5);
  EXPECT_EQ(table[38].code, "88");
  EXPECT_EQ(table[38].name, "臨床病理科"_b5);
  // The set catches duplicate codes: 39 distinct codes for 39 rows.
  std::set<std::string> codes;
  for (const Department& d : table) codes.insert(d.code);
  EXPECT_EQ(codes.size(), 39u);

  ASSERT_NE(FindDepartment("2B"), nullptr);
  EXPECT_EQ(FindDepartment("2B")->name, "洗腎科"_b5);
  // Lookup is exact: a lower case code or an absent one gives nullptr.
  EXPECT_EQ(FindDepartment("2b"), nullptr);
  EXPECT_EQ(FindDepartment("99"), nullptr);
}

TEST(Tables, CopayClassesAndExemptCodes) {
  EXPECT_EQ(CopayClassTable().size(), 19u);
  EXPECT_EQ(CopayClassOf("D10"), '3');
  EXPECT_EQ(CopayClassOf("001"), '9');
  EXPECT_EQ(CopayClassOf("009"), 'B');
  EXPECT_EQ(CopayClassOf("906"), 'J');
  EXPECT_EQ(CopayClassOf("901"), 'L');
  EXPECT_EQ(CopayClassOf("907"), 'Z');
  EXPECT_EQ(CopayClassOf("007"), std::nullopt);  // exempt, but without a class
  EXPECT_EQ(CopayClassOf("d10"), std::nullopt);

  // Being exempt does not require a class, as 007 shows. Matching is exact, so an empty or
  // four-character code is not exempt.
  EXPECT_EQ(ExemptCopayCodes().size(), 22u);
  for (std::string_view code : {"000", "007", "801", "L00", "Z00", "K20"}) {
    EXPECT_TRUE(IsExemptCopayCode(code)) << code;
  }
  for (std::string_view code : {"D10", "D20", "802", "", "0000"}) {
    EXPECT_FALSE(IsExemptCopayCode(code)) << code;
  }
}

}  // namespace
}  // namespace hisconv::common
