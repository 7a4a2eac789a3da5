#ifndef HISCONV_CONVERT_CHART_CONVERSION_H_
#define HISCONV_CONVERT_CHART_CONVERSION_H_

// The chart conversion run: every outpatient visit of the source system's visit tables
// (Z\plut1.dbf, plut2.dbf, …) becomes a visit of the chart files, linked into its patient's and
// its day's chain; at the end the patient records get their visit heads and copayment classes,
// DayLink.Dat is written whole and KESTRO.INI records the cut date.

#include <atomic>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"
#include "store/visit_ref.h"

namespace hisconv::convert {

// The conversion page's fields the run reads (cp950 texts).
struct ChartConversionSettings {
  std::string split_date;       // CRSsplitDate, a valid ROC date text "yyymmdd"
  int make_date_mode = 0;       // 0: visits on or after the cut date; 1: before it
  std::string start_date;       // CstartDate
  std::string pharmacist_name;  // CRSPharmacistName
  std::string pharmacist_id;    // CRSPharmacistID
  int file_size_mb = 6;         // CRSfileSize: chart file size limit in millions of bytes
};

struct ChartConversionResult {
  bool started = false;                    // false: refused (its message shown), nothing changed
  bool stopped = false;                    // the stop flag ended the visit loop early
  std::int64_t visits = 0;                 // visits written
  store::VisitRef end_of_store;            // where the next visit would go
  std::vector<std::string> doctors_found;  // CRSdrlist: doctor names not in DOCTOR
};

// Runs the conversion. Refuses, with a message and nothing changed, when data.ini has no
// DOCTOR entries ("沒有診所醫師名字記錄") or ClinicTypeNo is shorter than two characters. Tests
// `stop` before each source row; a stopped run still finishes the patient records,
// DayLink.Dat and KESTRO.INI for the visits written. Throws Error for files and databases
// that cannot be read or written (what was written stays) and for a KESTRO.INI MXuseMethod
// value that is not an integer.
ChartConversionResult ConvertCharts(const common::ConversionFolders& folders,
                                    const ChartConversionSettings& settings,
                                    const common::Clock& clock, common::UiPort& ui,
                                    const std::atomic<bool>& stop);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_CHART_CONVERSION_H_
