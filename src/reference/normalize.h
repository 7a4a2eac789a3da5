#ifndef HISCONV_REFERENCE_NORMALIZE_H_
#define HISCONV_REFERENCE_NORMALIZE_H_

// Units and usage frequencies of the source system are free text typed by its users (TAB, 錠,
// tid, Q8H). The 澄岳 data set stores them as codes: a package-unit code (MX.unit), a per-dose
// unit code (MX.perunit), and a normalised usage text with its rate index (uses per day × 1000:
// 1000 once a day or as ordered, 2000 twice, 3000 three times, 4000 four times).
//
// Every text here is cp950.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/ini_file.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// The package-unit code (1 tab, 2 bot, 3 tube, 4 box, 5 amp, 6 vial, 7 ml, 8 次(個)) of a unit
// text. The text is trimmed and one trailing "." removed; letter case is ignored. A text that is
// not listed gives 8 and, unless it is one of the usual count units, logs "不明Unit:  " + the
// text ("空白" for an empty text) through `ui`.
int UnitCode(std::string_view text, common::UiPort& ui);

// The per-dose unit code (0 none, 1 gtt, 2 tab, 4 ml, 8 mg; the other codes of the table are
// never produced) of a unit text, cleaned as for UnitCode. A text that is not listed gives 0 and,
// unless it is one of the usual count units, logs "不明perUnit:  " + the text ("空白" for an
// empty text).
int PerUnitCode(std::string_view text, common::UiPort& ui);

struct NormalizedUsage {
  std::string usage;         // QD, BID, TID, QID, Q8H, Q6H, QDHS, PRN, STATE or ASORDER
  int rate_index = 0;        // uses per day × 1000
  std::string unrecognised;  // the upper-cased text when it was not understood, else empty
};

// The normalised usage text and rate index of a usage text. Never fails: a text that is not
// understood gives ASORDER and 1000, and is returned as `unrecognised` unless it is a
// procedure, examination or surgery entry (contains 處, begins with 檢 or 手).
NormalizedUsage NormalizeUsage(std::string_view text);

// "yyyymmdd" (8 characters after trimming) as the 7-character ROC date text "yyymmdd"; empty
// for a text of another length or whose year is not a number of 1912…2910.
std::string IsoToRocText(std::string_view text);

// The usage list of section MXuseMethod of the program's KESTRO.INI: usage text = rate index
// (TID=3000), looked up without regard to letter case. Every value is checked when the list is
// made, so a bad entry stops an operation before it writes anything.
class UsageRateList {
 public:
  UsageRateList() = default;

  // The section MXuseMethod of the INI file `kestro_ini` (a missing file or section gives an
  // empty list). Throws Error(kInvalidArgument) naming the key and the file when a value is not
  // an integer, and what IniFile::Load throws.
  static UsageRateList Load(const std::filesystem::path& kestro_ini);

  // `entries` are the section's keys in file order; `file` names the INI file in messages.
  // Throws as Load. The first of several entries with the same key wins.
  static UsageRateList FromEntries(const std::vector<common::IniEntry>& entries,
                                   const std::filesystem::path& file);

  // The rate index of `usage`, or nullopt when the list has no such entry.
  std::optional<int> Find(std::string_view usage) const;
  bool empty() const { return rates_.empty(); }

 private:
  std::unordered_map<std::string, int> rates_;  // keys upper-cased as EqualsIgnoreCase compares
};

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_NORMALIZE_H_
