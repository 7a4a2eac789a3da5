#ifndef HISCONV_MERGE_CHART_MERGE_H_
#define HISCONV_MERGE_CHART_MERGE_H_

// The merge of two converted data sets of one clinic that were split at a date: the older set
// (the past folder) is the base, the recent set's patients, clinic databases and staff file are
// laid over it, and the recent visits dated on or after the past set's split date are copied
// into the base's chart files and linked into its patient and day chains.
//
// A data set is a folder holding "Kestro" (KESTRO.INI, OPD.mdb, PERSONAL.mdb) and "Vornelo"
// (Vornelo.INI, PTdata.ind and the clinic folder <code> with its patient files, CHART, DayLink.Dat,
// MEMBER.SCR, INSUdata and Paper). The inputs are only read. The merged set is built in a scratch
// folder beside the output, checked, marked complete and only then renamed into place, so a
// refused, stopped or failed run leaves no output and an earlier merged set intact.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/ui_port.h"
#include "store/visit_ref.h"

namespace hisconv::merge {

// The completion mark kind of a merged set.
inline constexpr std::string_view kMergeMarkKind = "merge";
// Beside Kestro and Vornelo in a merged set: what the merge read and found (INI text). Install
// reads the store problems the inputs had from it; it is never installed.
inline constexpr std::string_view kMergeSummaryName = "hisconv-merge.ini";
// Chart files the merge writes grow to this size before the next file code starts.
inline constexpr std::uint64_t kMergeChartFileSize = 6'000'000;

// What KESTRO.INI [System] says about a data set. Texts are cp950.
struct DataSetIdentity {
  std::string clinic_name;  // 診所名稱, trimmed
  std::string clinic_code;  // 診所健保代碼, trimmed
  std::string split_date;   // 切割日期, trimmed ROC text as stored
  double split_day = 0;     // its date; 0 when it is no valid ROC date
};

// KESTRO.INI of the data set `root` ("Kestro/KESTRO.INI", any letter case); nullopt when it is
// missing. Throws Error(kIo) when it exists but cannot be read.
std::optional<DataSetIdentity> ReadDataSetIdentity(const std::filesystem::path& root);

struct MergeRequest {
  std::filesystem::path past_root;    // 過去病歷目錄: the base
  std::filesystem::path recent_root;  // 近期病歷目錄
  std::filesystem::path output;       // 融合後資料夾
  // The folder merged sets are installed into; the output may not be it or lie in it. Empty
  // when none is set.
  std::filesystem::path install_root;
  // Called after each copied visit with the number copied so far (tests end a run there).
  std::function<void(std::int64_t copied)> after_copy;
};

struct MergeReport {
  bool refused = false;   // a precondition failed: its message was shown, nothing was written
  bool stopped = false;   // the stop flag ended the run; the scratch folder was removed
  bool complete = false;  // the merged set is in place and marked complete
  std::string refusal;    // the message shown (cp950) when refused

  DataSetIdentity past;
  DataSetIdentity recent;
  std::filesystem::path output;
  std::string merged_split_date;  // 切割日期 of the merged KESTRO.INI (ROC)

  // Patients 1 … last_patient of the recent set.
  std::int32_t last_patient = 0;
  std::int64_t patients_replaced = 0;   // the recent record replaced a past one
  std::int64_t patients_added = 0;      // the recent record filled an empty number
  std::int64_t patients_not_found = 0;  // numbers without a recent record: the past one stays
  std::int64_t id_changes = 0;          // same person (name, birth date), another national ID

  // Visits of the recent set.
  std::int64_t recent_visits = 0;  // its date index counts on and after the past split date
  std::int64_t visits_copied = 0;
  std::int64_t visits_before_split = 0;  // reached, dated before the past split: not copied
  std::int64_t visits_damaged = 0;       // reached, unreadable or without header: not copied
  std::int64_t visits_unreached = 0;     // counted by the date index, on no readable chain
  std::vector<std::int32_t> overlap_days_differing;  // days both sets hold with other counts

  store::VisitRef first_copy;    // where the first copied visit went
  store::VisitRef end_of_store;  // where the next visit would go

  // Store problems by kind: the merged clinic folder's, and the inputs' together (these are
  // looked for only when the merged folder has any).
  std::map<std::string, std::size_t> merged_problems;
  std::map<std::string, std::size_t> input_problems;

  // Recent visits on and after the past split that the merged set lacks.
  std::int64_t visits_lost() const { return visits_damaged + visits_unreached; }
};

// Runs the merge. Preflight, with nothing written: both KESTRO.INI files, one clinic code, two
// valid split dates with the recent one not later than the past one, every file the merge takes
// (KESTRO.INI, OPD.mdb, PERSONAL.mdb, MEMBER.SCR, DayLink.Dat, CHART), an output that is neither,
// holds nor lies in an input or the install root and is empty or a complete merged set, the lock
// of the output's parent folder, date indexes that agree with the split dates (a past set with
// visits on or after its split, or a recent one with visits before its split, is refused: the
// sets are swapped or not split there), and no patient number that names another person in the
// two sets. A refusal shows its message (cp950) and returns `refused`.
//
// Then: the past Vornelo whole, the recent KESTRO.INI, OPD.mdb, PERSONAL.mdb, Vornelo.INI and
// MEMBER.SCR, the recent patient records over the past ones (nothing renumbered), the recent
// visits dated on or after the past split appended after the past chart files' end in ascending
// date-time and linked so that every link leads to an earlier visit, the recent INSUdata/*.XML
// and Paper over the past ones, a rebuilt PTdata.ind, 切割日期 := the last day the recent date
// index covers. The result must have no more store problems of any kind than the inputs had
// together; it is then marked complete and renamed over the output.
//
// Visits dated before the past split are the past set's; the recent set's copies of them are
// counted and left. A recent visit on or after the split that cannot be copied (damaged, or on
// no chain that can be followed) is named in the log and counted; the report reconciles them
// with the recent date index's counts.
//
// Reads `stop` per patient and per copied visit; a stop removes the scratch folder. Progress:
// "CcombineTotalNo", "CCombineChartNo", gauge "CcombineGauge"; log lines through `ui`. Throws
// Error for files that cannot be read or written (the scratch folder is removed, the output
// and the inputs are untouched).
MergeReport MergeDataSets(const MergeRequest& request, const common::Clock& clock,
                          common::UiPort& ui, const std::atomic<bool>& stop);

}  // namespace hisconv::merge

#endif  // HISCONV_MERGE_CHART_MERGE_H_
