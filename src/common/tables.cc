/*
 * Holds the fixed code tables as constant arrays and answers lookups over them by linear search
 * with exact string comparison. Department names are written in UTF-8 in the source. They are
 * converted to cp950 once, on first use, into a static vector, so table entries and returned
 * pointers live for the whole program. The copayment tables are plain constexpr arrays handed out
 * as spans.
 */
#include "common/tables.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.h"

namespace hisconv::common {
namespace {

// A department row as written in the source, before its name is converted to cp950.
struct DepartmentSource {
  std::string_view code;
  std::string_view utf8_name;
};

// Rows 17 and 18 pair code 22 with 急診醫學科 and 16 with 職業醫學科: the order is the
// table's, not the codes'.
constexpr std::array<DepartmentSource, 39> kDepartments = {{
    {"00", "不分科"},     {"01", "家醫科"},     {"02", "內科"},       {"03", "外科"},
    {"04", "小兒科"},     {"05", "婦產科"},     {"06", "骨科"},       {"07", "神經外科"},
    {"08", "泌尿科"},     {"09", "耳鼻喉科"},   {"10", "眼科"},       {"11", "皮膚科"},
    {"12", "神經科"},     {"13", "精神科"},     {"14", "復健科"},     {"15", "整形外科"},
    {"22", "急診醫學科"}, {"16", "職業醫學科"}, {"2A", "結核科"},     {"2B", "洗腎科"},
    {"40", "牙科"},       {"41", "復形牙科"},   {"42", "牙髓病科"},   {"43", "牙周病科"},
    {"44", "補綴牙科"},   {"45", "齒顎矯正科"}, {"46", "兒童牙科"},   {"47", "口腔顎面外科"},
    {"48", "口腔診斷科"}, {"49", "口腔病理科"}, {"60", "中醫科"},     {"81", "麻醉科"},
    {"82", "放射線科"},   {"83", "病理科"},     {"84", "核子醫學科"}, {"85", "放射腫瘤科"},
    {"86", "放射診斷科"}, {"87", "解剖病理科"}, {"88", "臨床病理科"},
}};

// Codes are unique while classes repeat: CopayClassOf("D10") gives '3' and CopayClassOf("001")
// gives '9'.
constexpr std::array<CopayClass, 19> kCopayClasses = {{
    {"000", '0'}, {"002", '3'}, {"003", '1'}, {"004", '2'}, {"005", '3'},
    {"D10", '3'}, {"001", '9'}, {"009", 'B'}, {"906", 'J'}, {"006", 'K'},
    {"D20", '3'}, {"902", '3'}, {"903", '3'}, {"Z00", 'Z'}, {"D00", '3'},
    {"K00", '3'}, {"K20", '3'}, {"901", 'L'}, {"907", 'Z'},
}};

// Kept apart from kCopayClasses: "007" is exempt yet has no copayment class, so the two lookups
// answer independently.
constexpr std::array<std::string_view, 22> kExemptCopayCodes = {
    "000", "001", "002", "003", "004", "005", "006", "007", "008", "009", "801",
    "901", "902", "903", "904", "905", "906", "907", "K00", "K20", "L00", "Z00",
};

// The static is built once, on the first call, keeping the row order of kDepartments.
const std::vector<Department>& Departments() {
  static const std::vector<Department> table = [] {
    std::vector<Department> rows;
    rows.reserve(kDepartments.size());
    for (const DepartmentSource& d : kDepartments) {
      rows.push_back({std::string(d.code), Utf8ToCp950(d.utf8_name)});
    }
    return rows;
  }();
  return table;
}

}  // namespace

std::span<const Department> DepartmentTable() { return Departments(); }

// The returned pointer stays valid for the program's life; the comparison is exact, so "2a" does
// not find "2A".
const Department* FindDepartment(std::string_view code) {
  for (const Department& d : Departments()) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

std::span<const CopayClass> CopayClassTable() { return kCopayClasses; }

std::optional<char> CopayClassOf(std::string_view code) {
  for (const CopayClass& c : kCopayClasses) {
    if (c.code == code) return c.copay_class;
  }
  return std::nullopt;
}

std::span<const std::string_view> ExemptCopayCodes() { return kExemptCopayCodes; }

bool IsExemptCopayCode(std::string_view code) {
  return std::find(kExemptCopayCodes.begin(), kExemptCopayCodes.end(), code) !=
         kExemptCopayCodes.end();
}

}  // namespace hisconv::common
