#ifndef HISCONV_COMMON_TABLES_H_
#define HISCONV_COMMON_TABLES_H_

// Constant NHI code tables shared by the conversion, the clinic settings and the diagnosis
// master: medical departments (就醫科別), copayment classes (部分負擔代號) and the copayment
// codes that exempt the patient from the basic copayment. Codes are ASCII; names are cp950.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hisconv::common {

struct Department {
  std::string code;  // two characters, "00", "2A"
  std::string name;  // cp950
};

// The 39 departments in their fixed order (row 1 不分科 ... row 39 臨床病理科). Row numbers
// matter: callers search it from the top or from the bottom.
std::span<const Department> DepartmentTable();

// The row of `code` (compared exactly), or nullptr.
const Department* FindDepartment(std::string_view code);

struct CopayClass {
  std::string_view code;  // "D10"
  char copay_class;       // the one character that patient records and visit headers carry
};

// The 19 copayment codes with their classes.
std::span<const CopayClass> CopayClassTable();

// The class of a copayment code (compared exactly), or nullopt when the code is not listed.
std::optional<char> CopayClassOf(std::string_view code);

// The 22 copayment codes whose patients pay no basic copayment.
std::span<const std::string_view> ExemptCopayCodes();

// True when `code` (compared exactly) is one of ExemptCopayCodes().
bool IsExemptCopayCode(std::string_view code);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_TABLES_H_
