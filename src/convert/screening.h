#ifndef HISCONV_CONVERT_SCREENING_H_
#define HISCONV_CONVERT_SCREENING_H_

// The common-use screening: counts the diagnoses and orders of the converted visits of the last
// two years, found through DayLink.Dat and the same-day links, and marks the most used ones as
// common (常用) in the new data set's Kestro\OPD.MDB. Texts are cp950.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::convert {

// Codes with their use counts, in the order the codes were first met; codes compare without
// regard to letter case and keep the spelling first met.
class UseCountList {
 public:
  struct Entry {
    std::string code;
    std::int64_t count = 0;
  };

  // A new code enters with 1; a code met again counts one more.
  void Add(std::string_view code);
  const std::vector<Entry>& entries() const { return entries_; }
  // At most `limit` codes, the most used first; codes of equal count in the order first met.
  std::vector<std::string> MostUsed(std::size_t limit) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // upper-case code -> entry
};

// The four lists a screening fills.
struct UseCounts {
  UseCountList diagnoses;
  UseCountList drop_orders;   // class word bit 1: eye and ear drops
  UseCountList oral_orders;   // bit 2 without bit 1
  UseCountList other_orders;  // everything else
  std::int64_t visits = 0;    // visits read
};

// How many codes of each list become common (the other orders have no limit).
inline constexpr std::size_t kCommonDiagnosisLimit = 80;
inline constexpr std::size_t kCommonDropLimit = 80;
inline constexpr std::size_t kCommonOralLimit = 80;

// Counts the visits of folders.vornelo_folder from now back to (not including) the same moment
// two years earlier. A visit with an unknown block tag shows "chart readerror:" + the patient
// number of the last visit header read and is abandoned; the day's chain goes on when its link
// block was read. Throws Error(kNotFound) when DayLink.Dat or a chart file is missing,
// Error(kCorrupt) when a visit runs past its file's end or a chain leaves its file.
UseCounts CountUses(const common::ConversionFolders& folders, const common::Clock& clock,
                    common::UiPort& ui);

struct ScreeningResult {
  bool screened = false;  // false: no DayLink.Dat (message shown, nothing changed)
  UseCounts counts;
};

// The screening: when folders.vornelo_folder has no DayLink.Dat, shows "沒有" + its path and
// changes nothing. Otherwise counts (CountUses), then in Kestro/OPD.MDB of folders.target_root
// clears every `common` of DX and MX and marks the 80 most used diagnoses (DX.ICD10, True), the
// 80 most used drop and oral orders and every other order (MX.INSUcode, -1); codes without a row
// still use up their place. Throws what CountUses and the database throw; a failure while
// counting leaves the flags untouched.
ScreeningResult ScreenCommonUse(const common::ConversionFolders& folders,
                                const common::Clock& clock, common::UiPort& ui);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_SCREENING_H_
