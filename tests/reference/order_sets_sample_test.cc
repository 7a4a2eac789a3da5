// The order sets of a sample clinic, checked against what the sample model says its TREAT.DBF
// holds.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "reference/default_order.h"
#include "reference/order_sets.h"
#include "sample/sample_model.h"
#include "sample/sample_writer.h"
#include "support/data_set.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;
using data::JetDatabase;

// Builds a seeded sample clinic and works out, from the model alone, how many lines, sets and
// links the order-set step should produce. It then runs BuildOrderSets and compares the counts;
// fixing the seed and the clock keeps the model and the written folder in step.
TEST(OrderSetsSampleTest, SetsMatchTheSampleModel) {
  testing::TempDir dir;
  common::ConversionFolders folders = testing::MakeDataSet(dir.path());
  sample::SampleOptions options;
  options.patients = 20;
  options.visits = 40;
  options.seed = 7;
  options.now = *common::TryEncodeDate(2026, 12, 1);
  sample::SampleClinic clinic = sample::BuildSampleClinic(options);
  sample::WriteSampleFolder(clinic, folders.source_folder);

  // The catalogue and diagnosis list as the order database build would leave them: the source
  // code in Tname and refText.
  std::set<std::string> items;
  std::set<std::string> diagnoses;
  {
    // OPD.mdb is filled as the order database build would leave it, so the step looks up exactly
    // the codes held in items and diagnoses.
    JetDatabase opd = JetDatabase::Open(folders.target_root / "Kestro" / "OPD.mdb");
    int n = 0;
    for (const sample::CatalogueItem& item : clinic.catalogue) {
      // insert().second is false for a repeated drug number, so only its first live row becomes an
      // MX row; ++n gives each row a distinct INSUcode such as SE1, SE2.
      if (item.deleted || !items.insert(item.drug_no).second) continue;
      opd.Execute(
          "insert into MX (INSUcode, Tname, Sname, class, unit, status) "
          "values (?, ?, ?, 'oral', 1, 0)",
          {"SE" + std::to_string(++n), item.drug_no, item.name});
    }
    for (const sample::DiagnosisItem& sick : clinic.sick) {
      // Codes are trimmed before both the lookup and the insert, matching the trim applied to each
      // treatment line's code below.
      std::string code(common::Trim(sick.code));
      if (sick.deleted || !diagnoses.insert(code).second) continue;
      opd.Execute("insert into DX (ICD10, refText, Sname) values (?, ?, ?)",
                  {"I" + code, code, "DX " + code});
    }
    opd.Close();
  }

  // What the model predicts: the live lines with a known item and a known diagnosis are staged,
  // and groups 1 to 8 of each diagnosis become sets.
  std::size_t staged = 0, set_lines = 0, unknown_items = 0, unknown_diagnoses = 0;
  // sets keeps distinct (diagnosis, group) pairs, one per expected set, while set_lines counts
  // every line in groups 1 to 8, repeats included.
  std::set<std::pair<std::string, int>> sets;
  std::set<std::string> linked;
  for (const sample::TreatLine& line : clinic.treat) {
    if (line.deleted || line.drug_no.empty()) continue;
    // A drug number missing from the catalogue still counts as known when DefaultOrder recognises
    // it.
    if (items.count(line.drug_no) == 0 && !DefaultOrder(line.drug_no)) {
      ++unknown_items;
      continue;
    }
    std::string code(common::Trim(line.sick_code));
    if (diagnoses.count(code) == 0) {
      ++unknown_diagnoses;
      continue;
    }
    ++staged;
    // linked is filled before the group check, so a diagnosis whose lines all sit in groups 9 or 0
    // still expects a DXtoMX row.
    linked.insert(code);
    if (line.seq >= 1 && line.seq <= 8) {
      ++set_lines;
      sets.insert({code, line.seq});
    }
  }
  // These guards make sure seed 7 reaches every path, so the equalities below cannot pass with all
  // counts at zero.
  ASSERT_GT(unknown_items, 0u);
  ASSERT_GT(unknown_diagnoses, 0u);
  ASSERT_GT(sets.size(), 3u);
  ASSERT_GT(staged, set_lines);  // groups 9 and 0 are staged too

  common::FixedClock clock(options.now);
  testing::RecordingUiPort ui;
  BuildOrderSets(folders, clock, ui);

  std::size_t item_logs = 0, diagnosis_logs = 0;
  // Each skipped line is logged once with a fixed prefix, so counting by prefix must give the
  // model's unknown counts.
  for (const std::string& line : ui.log) {
    if (line.starts_with("OPD.mdb找不到組合處置:["_b5)) ++item_logs;
    if (line.starts_with("OPD找不到組合診斷:["_b5)) ++diagnosis_logs;
  }
  EXPECT_EQ(item_logs, unknown_items);
  EXPECT_EQ(diagnosis_logs, unknown_diagnoses);

  JetDatabase work = JetDatabase::Open(folders.target_root / "ANTCHECK.MDB");
  // ANTCHECK.MDB stages every line, whatever its group. PERSONAL.mdb gets one MXset row per
  // distinct pair, one MXquick row per line in groups 1 to 8, and one DXtoMX row per linked
  // diagnosis.
  EXPECT_EQ(work.Select("select * from MXquick").RecordCount(), staged);
  work.Close();
  JetDatabase personal = JetDatabase::Open(folders.target_root / "Kestro" / "PERSONAL.mdb");
  EXPECT_EQ(personal.Select("select * from MXset").RecordCount(), sets.size());
  EXPECT_EQ(personal.Select("select * from MXquick").RecordCount(), set_lines);
  EXPECT_EQ(personal.Select("select * from DXtoMX").RecordCount(), linked.size());
  personal.Close();
}

}  // namespace
}  // namespace hisconv::reference
