// The patient conversion of a generated clinic: every record read back through the store against
// its row of PATDB.DBF.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "convert/patient_conversion.h"
#include "sample/sample_writer.h"
#include "store/patient_file.h"
#include "support/recording_ui_port.h"
#include "support/sample_reader.h"
#include "support/temp_dir.h"

namespace hisconv::convert {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;

// The birth date of a source text, worked out here on its own: two year digits, or a letter for
// the first two (A = 10, B = 11, ...), then month and day.
double ExpectedBirth(std::string_view s) {
  // Anything other than six characters with five trailing digits gives 0, the value a record holds
  // when its birth date could not be read.
  if (s.size() != 6) return 0;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return 0;
  }
  int first;
  if (s[0] >= '0' && s[0] <= '9') {
    first = s[0] - '0';
  } else if (s[0] >= 'A' && s[0] <= 'Z') {
    first = 10 + (s[0] - 'A');
  } else if (s[0] >= 'a' && s[0] <= 'z') {
    first = 10 + (s[0] - 'a');
  } else {
    return 0;
  }
  // For "B20315": B gives 11, so the year is 112 and the date is 2023-03-15.
  int year = first * 10 + (s[1] - '0');
  int month = (s[2] - '0') * 10 + (s[3] - '0');
  int day = (s[4] - '0') * 10 + (s[5] - '0');
  // An impossible month or day also gives 0.
  return common::TryEncodeDate(year + 1911, month, day).value_or(0);
}

TEST(PatientConversionOfASample, RecordsMatchTheirRowsFieldByField) {
  testing::TempDir dir;
  sample::SampleOptions options;
  options.patients = 1500;
  options.visits = 300;
  options.seed = 11;
  options.now = *common::TryEncodeDateTime({2026, 12, 12, 10, 0, 0, 0});
  sample::SampleSummary summary = sample::GenerateSample(options, dir / "src");
  // These checks make sure seed 11 produces letter years, IDs that differ only by case, and
  // placeholder IDs, so each branch below is reached.
  ASSERT_GT(summary.counts["births_letter_B"], 0);
  ASSERT_GT(summary.counts["ids_case_duplicate"], 0);
  ASSERT_GT(summary.counts["ids_placeholder"], 0);

  common::ConversionFolders folders;
  folders.source_folder = dir / "src";
  folders.clinic_folder = dir / "RS";
  // 1151212 is the ROC form of the sample's date 2026-12-12.
  folders.target_root = folders.clinic_folder / "1151212_1";
  folders.vornelo_folder = folders.target_root / "Vornelo" / "X";
  folders.data_ini = folders.clinic_folder / "data.ini";
  fs::create_directories(folders.target_root);
  common::FixedClock clock(options.now);
  testing::RecordingUiPort ui;
  PatientConversionResult result = ConvertPatients(folders, {}, clock, ui);

  std::map<std::string, std::string> dupid;
  // Each DUPID entry maps a dropped chart number to the chart number kept in its place.
  for (const common::IniEntry& e : common::IniFile::Load(folders.data_ini).ReadSection("DUPID")) {
    dupid[e.key] = e.value;
  }
  EXPECT_EQ(result.duplicates, static_cast<std::int64_t>(dupid.size()));

  testing::DbfTable patdb = testing::ReadDbf(folders.source_folder / "S" / "PATDB.DBF");
  std::set<std::string> generated;
  std::set<std::string> kept_ids;  // upper-cased: no two patients keep one ID
  std::int64_t written = 0;
  for (std::size_t i = 1; i < patdb.rows.size(); ++i) {
    const testing::DbfRow& row = patdb.rows[i];
    // The chart number is the row index plus one.
    const std::string chart = std::to_string(i + 1);
    SCOPED_TRACE("chart " + chart);
    store::PatientRecord record;
    std::string note;
    bool found = store::LoadPatientRecordWithNote(folders.vornelo_folder,
                                                  static_cast<std::int32_t>(i + 1), record, note);
    const std::string name(common::Trim(row["NAME"]));
    const std::string id(common::Trim(row["ID"]));
    if (row.deleted || name.empty()) {
      EXPECT_FALSE(found);
      EXPECT_FALSE(dupid.contains(chart));
      continue;
    }
    // A dropped duplicate is not written. The chart kept in its place holds the same ID without
    // regard to case and has a smaller number.
    if (auto d = dupid.find(chart); d != dupid.end()) {
      EXPECT_FALSE(found);
      store::PatientRecord kept;
      ASSERT_TRUE(store::LoadPatientRecord(folders.vornelo_folder, std::stoi(d->second), kept));
      EXPECT_TRUE(common::EqualsIgnoreCase(kept.national_id(), id)) << kept.national_id();
      EXPECT_LT(std::stoi(d->second), static_cast<int>(i + 1));
      continue;
    }
    ASSERT_TRUE(found);
    ++written;
    EXPECT_EQ(record.checksum(), store::PatientChecksum(record));
    EXPECT_TRUE(kept_ids.insert(common::ToUpperAscii(record.national_id())).second);
    EXPECT_EQ(record.name(), common::CutBytes(name, 20));
    // An ID of at least five characters that does not start with "@@" is kept, cut to 10 bytes.
    // Any other ID is replaced by a unique 10-character ID starting with "@".
    if (id.size() >= 5 && !id.starts_with("@@")) {
      EXPECT_EQ(record.national_id(), common::CutBytes(id, 10));
    } else {
      EXPECT_EQ(record.national_id().substr(0, 1), "@");
      EXPECT_EQ(record.national_id().size(), 10u);
      EXPECT_TRUE(generated.insert(record.national_id()).second);
    }
    EXPECT_EQ(record.copay_class(), '3');
    EXPECT_EQ(record.copay_code(), "D10");
    EXPECT_EQ(record.birth_date(), ExpectedBirth(common::Trim(row["BIRTH"])));
    EXPECT_EQ(record.last_visit().file_code, 0);
    // "+" gives M, and anything else gives F.
    EXPECT_EQ(record.sex(), row["SEX"] == "+" ? 'M' : 'F');
    const std::string tel = common::CutBytes(common::Trim(row["TEL"]), 15);
    EXPECT_EQ(record.telephone(), tel);
    // The mobile number is set only when the phone number starts with "09".
    EXPECT_EQ(record.mobile(), tel.starts_with("09") ? tel : "");
    EXPECT_EQ(record.address(), common::CutBytes(common::Trim(row["ADDR"]), 60));
    // WARN goes in <HA> and PASS in <HS>, in that order. The note is empty when both are blank.
    std::string expected_note;
    if (!common::Trim(row["WARN"]).empty()) {
      expected_note += "<HA>" + std::string(common::Trim(row["WARN"])) + "</HA>";
    }
    if (!common::Trim(row["PASS"]).empty()) {
      expected_note += "<HS>" + std::string(common::Trim(row["PASS"])) + "</HS>";
    }
    EXPECT_EQ(note, expected_note);
  }
  EXPECT_EQ(result.written, written);
  EXPECT_EQ(result.generated_ids, static_cast<std::int64_t>(generated.size()));

  // Every drop is one the generator meant as a duplicate of an earlier chart. (It also lists
  // people registered twice whose earlier chart carries no ID; the ID rule cannot see those.)
  std::set<std::string> meant;
  for (const std::string& pair : summary.lists["duplicate_charts"]) meant.insert(pair);
  for (const auto& [key, value] : dupid) EXPECT_TRUE(meant.contains(key + "=" + value)) << key;
  // Together with the insert checks, this shows no two written records share an ID, compared
  // case-insensitively.
  EXPECT_EQ(kept_ids.size(), static_cast<std::size_t>(written));

  // Every unreadable birth date the generator wrote is logged.
  std::set<std::string> logged;
  for (const std::string& line : ui.log) {
    if (line.starts_with("生日記錄錯誤:病歷號"_b5)) {
      // Keeps the part after the log prefix, which is compared with the generator's list after
      // conversion to CP950.
      logged.insert(line.substr(("生日記錄錯誤:病歷號"_b5).size()));
    }
  }
  for (const std::string& entry : summary.lists["births_unreadable"]) {
    EXPECT_TRUE(logged.contains(common::Utf8ToCp950(entry))) << entry;
  }
}

}  // namespace
}  // namespace hisconv::convert
