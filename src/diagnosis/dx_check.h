#ifndef HISCONV_DIAGNOSIS_DX_CHECK_H_
#define HISCONV_DIAGNOSIS_DX_CHECK_H_

// Consistency findings of the diagnosis master DX, the things the 診斷 page's confirm keeps
// right for each group but nothing checks across the table.

#include <string>
#include <vector>

#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

struct MasterFinding {
  // "group_listed": a short name whose codes have not exactly one listed; "bad_scode": a chronic
  // code that is not two digits 01-99, or one that disagrees with the chronic bit;
  // "unknown_department": a clinicTypes entry outside the department table; "long_name": a short
  // name over 24 bytes in cp950; "repeated_icd10": a code on more than one row.
  std::string kind;
  std::string code;    // ICD10 (for a group: its first code), UTF-8
  std::string detail;  // UTF-8
};

// Every finding, grouped by kind, codes in order. Throws the engine's Error.
std::vector<MasterFinding> CheckMaster(const MasterContext& context);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_DX_CHECK_H_
