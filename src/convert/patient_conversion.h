#ifndef HISCONV_CONVERT_PATIENT_CONVERSION_H_
#define HISCONV_CONVERT_PATIENT_CONVERSION_H_

// The patient conversion (製作病人資料): the source patient table S\PATDB.DBF into the clinic's
// patient record files, one record per patient at the place of its chart number (the row's
// record number). Patients whose national ID repeats an earlier patient's are dropped and noted in
// data.ini [DUPID] (dropped chart number = kept chart number), for the chart conversion to file
// their visits under the kept patient; data.ini [IDFIX] (chart number = ID), written by the chart
// conversion for newborns that carried a parent's ID, overrides the ID of its patient. The run
// ends with the snapshot ClinicFolder/InitBak of the whole TargetRoot, which the restore copies
// back so that the chart conversion can be repeated from here.
//
// It also leaves the working copy TargetRoot/PATDB.DBF, which the chart conversion reads again.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::convert {

struct PatientConversionSettings {
  // An earlier working copy of PATDB.DBF that another program holds open cannot be deleted at
  // once: it is tried this many times, `delete_retry_wait` apart, before the run gives up.
  int delete_attempts = 50;
  std::chrono::milliseconds delete_retry_wait{100};
};

// What one run did, for front ends and tests.
struct PatientConversionResult {
  std::uint32_t rows = 0;          // rows of the table, deleted ones included
  std::int64_t written = 0;        // patient records written
  std::int64_t duplicates = 0;     // rows dropped as duplicates (DUPID entries)
  std::int64_t generated_ids = 0;  // "@" IDs given to short or placeholder IDs
  std::int64_t no_birth_date = 0;  // records written with birth date 0
};

// The generated ID for the n-th short or placeholder ID of a run: "@" and 9 digits.
std::string GeneratedNationalId(std::int64_t n);

// Converts the patients of `folders.source_folder` and takes the InitBak snapshot. Reports
// through `ui` (cp950): the log lines "begin time"/"end time" + hh:mm:ss, "身分證重複:病歷號" +
// chart number + "身分證 " + kept ID for each dropped duplicate, "生日記錄錯誤:病歷號" + chart
// number + " [" + BIRTH + "]" for a birth date that cannot be read; the labels CRStotalNo (rows),
// CRSchartNo (chart number in work), CRSuseTime ("耗時: " + elapsed hh:mm:ss) and the gauge
// CRSGauge. The first row of the table (record number 1) is never converted, and neither is a
// row with an empty name.
//
// The source table is opened before anything is changed, so a missing or damaged table leaves
// the earlier results in place. Throws Error(kNotFound) when S\PATDB.DBF is missing,
// Error(kFormat)/Error(kCorrupt) when it is not a readable dBase table, Error(kNotFound) when a
// field it needs (NAME, ID, BIRTH, SEX, TEL, ADDR, WARN, PASS) is missing, Error(kIo) when the
// earlier working copy cannot be deleted, a file cannot be written or the snapshot cannot be
// taken, Error(kLimit) when a record number lies beyond the range of patient numbers; what was
// written before stays.
PatientConversionResult ConvertPatients(const common::ConversionFolders& folders,
                                        const PatientConversionSettings& settings,
                                        const common::Clock& clock, common::UiPort& ui);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_PATIENT_CONVERSION_H_
