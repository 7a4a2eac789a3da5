// The chart conversion of a generated sample clinic: every kind of source visit the generator
// makes goes through the run, and the store it leaves checks clean.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "convert/chart_conversion.h"
#include "sample/sample_model.h"
#include "sample/sample_writer.h"
#include "store/patient_file.h"
#include "store/store_check.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::convert {
namespace {

using namespace hisconv::literals;
namespace fs = std::filesystem;

std::size_t CountStarting(const std::vector<std::string>& log, const std::string& start) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
    return l.compare(0, start.size(), start) == 0;
  }));
}

TEST(ChartConversionSampleTest, ConvertsTheSampleClinicAndTheStoreChecksClean) {
  testing::TempDir dir;
  const double now = *common::TryEncodeDate(2024, 3, 20) + 0.5;
  sample::SampleOptions options;
  options.now = now;
  options.program_folder = HISCONV_BIN_DIR;
  sample::SampleClinic clinic = sample::BuildSampleClinic(options);
  sample::WriteSampleFolder(clinic, dir / "src");

  common::ConversionFolders f;
  f.program_folder = HISCONV_BIN_DIR;
  f.source_folder = dir / "src";
  f.clinic_folder = dir / "clinic";
  f.target_root = dir / "clinic" / "1130320_1";
  f.vornelo_folder = f.target_root / "Vornelo" / clinic.clinic_code;
  f.data_ini = f.clinic_folder / "data.ini";
  common::CreateFolders(f.vornelo_folder);
  common::CreateFolders(f.target_root / "Kestro");
  fs::copy_file(fs::path(HISCONV_BIN_DIR) / "OPDbak.mdb", f.target_root / "Kestro" / "OPD.mdb");
  fs::copy_file(f.source_folder / "S" / "PATDB.DBF", f.target_root / "PATDB.DBF");
  std::string ini = "[system]\r\nClinicTypeNo=" + clinic.clinic_type + "\r\n" + "開業日期"_b5 +
                    "=" + common::DateToRoc(clinic.opening_day) + "\r\n[DOCTOR]\r\n";
  for (const sample::SampleDoctor& d : clinic.doctors) {
    if (d.listed) ini += d.name + "=" + d.id + "\r\n";
  }
  testing::WriteFile(f.data_ini, ini);
  for (const sample::SamplePatient& p : clinic.patients) {
    store::PatientRecord record;
    record.set_number(p.chart);
    record.set_national_id(p.id);
    record.set_birth_date(p.birth_day);
    store::SavePatientRecord(f.vornelo_folder, record, "");
  }

  common::FixedClock clock(now);
  testing::RecordingUiPort ui;
  std::atomic<bool> stop{false};
  ChartConversionSettings settings;
  settings.split_date = "0800101";
  ChartConversionResult result = ConvertCharts(f, settings, clock, ui, stop);
  ASSERT_TRUE(result.started);
  const auto& counts = clinic.summary.counts;
  EXPECT_GT(result.visits, counts.at("visits") * 9 / 10);
  EXPECT_LE(result.visits, counts.at("plut_rows_live"));

  // The converted set is clean. Visits without a card reading (A900, SELF) stand at midnight
  // of their day among visits that carry the card's time; the check compares those by day.
  store::StoreCheckReport check = store::CheckStore(f.vornelo_folder);
  for (const auto& [kind, count] : check.problem_counts) {
    ADD_FAILURE() << count << " " << kind;
  }
  EXPECT_EQ(check.visits, static_cast<std::size_t>(result.visits));

  // Visits dated before the opening day or after today are logged and left out.
  EXPECT_GE(CountStarting(ui.log, "門診日期錯誤:"_b5),
            static_cast<std::size_t>(counts.at("visits_before_opening") +
                                     counts.at("visits_after_today")));
  if (counts.at("visits_unknown_copay") > 0) {
    EXPECT_GT(CountStarting(ui.log, "不明部分負擔碼:"_b5), 0u);
  }
  if (counts.at("visits_unlisted_doctor") > 0) {
    EXPECT_NE(
        std::find(result.doctors_found.begin(), result.doctors_found.end(), clinic.doctors[2].name),
        result.doctors_found.end());
  }
  if (counts.at("health_check_second_without_first") > 0) {
    EXPECT_GT(CountStarting(ui.log, "沒有第一階段健檢:"_b5), 0u);
  }
}

}  // namespace
}  // namespace hisconv::convert
