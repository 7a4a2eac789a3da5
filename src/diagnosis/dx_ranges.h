#ifndef HISCONV_DIAGNOSIS_DX_RANGES_H_
#define HISCONV_DIAGNOSIS_DX_RANGES_H_

// Chronic-disease codes assigned in bulk from the ranges of table DXlong (the 輸入慢性病碼
// button, CsetLongDX), and the ranges themselves: listed, and loaded from a CSV text, since the
// program has no editor of its own for them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ui_port.h"
#include "diagnosis/code_imports.h"
#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

struct ChronicRange {
  std::int64_t orderNo = 0;
  std::string Scode;     // "01" … "99", "XX" clears, "??" leaves the range alone (cp950)
  std::string begCode;   // first code of the range (text comparison)
  std::string endCOde;   // last code, inclusive
  std::string memoNote;  // "rule7" + letters: only codes whose seventh character is one of them
};

// The rows of DXlong in orderNo order. Throws the engine's Error.
std::vector<ChronicRange> ListChronicRanges(const MasterContext& context);

// Replaces DXlong by the ranges of a CSV text (columns orderNo, Scode, begCode, endCOde and
// optionally memoNote; a first line that does not start with a number is a header). Every line
// is checked before anything is written; a bad one is refused with a message naming its line.
// The master is copied first (report.backup).
bool LoadChronicRanges(const MasterContext& context, const std::filesystem::path& file,
                       common::UiPort& ui, ImportReport& report);

// CsetLongDX. Every range is checked first, in orderNo order, with the system's messages
// ("慢性病碼錯誤 " + code, "... 大於 ...", "... 找不到"); a failing range refuses the whole run
// before anything is written. Then the master is copied and each range sets status 1 and Scode
// (two digits) on its codes, "XX" clears them, "??" changes nothing, in one transaction.
// "輸入完成" is shown only when the run completed; report.edited counts the codes written.
bool ApplyChronicRanges(const MasterContext& context, common::UiPort& ui, ImportReport& report);

// The rule check of a code against a range's memo (trimmed): without "rule7" every code passes;
// with it, only codes longer than 6 characters whose seventh character occurs in the upper-cased
// memo from its sixth character on.
bool PassesRangeRule(std::string_view code, std::string_view memo);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_DX_RANGES_H_
