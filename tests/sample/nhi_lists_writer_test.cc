/*
 * Checks the NHI drug, service and material lists written by the sample generator. The main test
 * builds a sample clinic into a folder holding a copy of MX.mdb and reads each list back. Each
 * list must be in its expected form, none may have skipped rows, and the row counts must match the
 * clinic summary. The lists are then loaded into the copy with a fixed clock, and every NHI code
 * in the catalogue must be found there. Further tests check that one seed gives identical files,
 * and that the synthetic drug list has exactly the rows asked for.
 */
#include "sample/nhi_lists_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/files.h"
#include "common/text.h"
#include "reference/mx_loader.h"
#include "reference/nhi_lists.h"
#include "sample/sample_writer.h"
#include "support/temp_dir.h"

namespace hisconv::sample {
namespace {

namespace fs = std::filesystem;

// The seed and `now` are fixed, so every call builds the same clinic.
SampleOptions Options(const fs::path& program_folder) {
  SampleOptions o;
  o.patients = 40;
  o.visits = 300;
  o.seed = 11;
  o.now = *common::ParseIsoDateTime("2026-12-12T10:00:00");
  o.program_folder = program_folder;
  return o;
}

reference::NhiList Read(const fs::path& path) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  return reference::ReadNhiList(bytes, path.string());
}

// The sample's lists hold every NHI code its catalogue uses, in the published forms, and load
// into MX.mdb without a row left out, so that a conversion finds each of them.
TEST(WriteNhiLists, TheClinicsCodesLoadWhole) {
  testing::TempDir dir;
  // The database is copied so that LoadNhiLists writes into the copy and leaves the built file as
  // it was.
  fs::copy_file(fs::path(HISCONV_BIN_DIR) / "MX.mdb", dir / "MX.mdb");
  SampleClinic clinic = BuildSampleClinic(Options(dir.path()));
  WriteSampleFolder(clinic, dir / "src");
  const fs::path lists = dir / "src" / std::string(kNhiListFolder);

  reference::NhiList drugs = Read(lists / std::string(kNhiDrugList));
  reference::NhiList services = Read(lists / std::string(kNhiServiceList));
  reference::NhiList materials = Read(lists / std::string(kNhiMaterialList));
  EXPECT_EQ(drugs.form, reference::NhiListForm::kDrugCsv);
  EXPECT_EQ(services.form, reference::NhiListForm::kServiceCsv);
  EXPECT_EQ(materials.form, reference::NhiListForm::kMaterialFixed);
  EXPECT_TRUE(drugs.skipped.empty() && services.skipped.empty() && materials.skipped.empty());
  const auto& counts = clinic.summary.counts;
  EXPECT_EQ(static_cast<long long>(drugs.rows_read), counts.at("nhi_drug_rows"));
  EXPECT_EQ(static_cast<long long>(services.rows_read), counts.at("nhi_service_rows"));
  EXPECT_EQ(counts.at("nhi_drug_terminated"), 1);
  EXPECT_GT(counts.at("nhi_drug_rows"), counts.at("nhi_drug_codes"));  // price histories
  // Each flag becomes true once any drug row shows that case. The test needs all three: a start
  // value below 1000000, a price of "-", and a line in the file that begins with "Y,".
  bool padded = false, suspended = false, changed = false;
  for (const reference::NhiDrugRow& r : drugs.drugs) {
    padded = padded || r.start < 1000000;
    suspended = suspended || r.price == "-";
  }
  changed =
      common::ReadFileText(lists / std::string(kNhiDrugList)).find("\nY,") != std::string::npos;
  EXPECT_TRUE(padded && suspended && changed);

  // A fixed clock at the sample's own moment keeps the load independent of the real date.
  common::FixedClock clock(Options(dir.path()).now);
  reference::NhiLoadReport report = reference::LoadNhiLists(
      dir / "MX.mdb",
      {{lists / std::string(kNhiDrugList), reference::NhiListKind::kDrugs},
       {lists / std::string(kNhiServiceList), reference::NhiListKind::kServices},
       {lists / std::string(kNhiMaterialList), reference::NhiListKind::kMaterials}},
      clock);
  EXPECT_TRUE(report.skipped.empty());
  std::set<std::string> missing;
  for (const CatalogueItem& it : clinic.catalogue) {
    // Skips items with claim kind 0, items with an empty code, and the code "E2". Every other code
    // must resolve in the loaded database.
    if (it.claim_kind == 0 || it.nhi_code.empty() || it.nhi_code == "E2") continue;
    if (reference::FindNhiCode(dir / "MX.mdb", it.nhi_code).empty()) missing.insert(it.nhi_code);
  }
  // Comparing sets makes a failure list the codes that are missing.
  EXPECT_EQ(missing, std::set<std::string>{});
  EXPECT_FALSE(reference::FindNhiCode(dir / "MX.mdb", "00109C").empty());
}

TEST(WriteNhiLists, OneSeedGivesTheSameBytes) {
  testing::TempDir dir;
  for (const char* out : {"a", "b"}) {
    // An empty program folder is passed, so both runs build from the seed and options alone.
    SampleClinic clinic = BuildSampleClinic(Options({}));
    WriteNhiLists(clinic, dir / out);
  }
  for (std::string_view name : {kNhiDrugList, kNhiServiceList, kNhiMaterialList}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(common::ReadFileBytes(dir / "a" / std::string(kNhiListFolder) / std::string(name)),
              common::ReadFileBytes(dir / "b" / std::string(kNhiListFolder) / std::string(name)));
  }
}

TEST(WriteSyntheticDrugList, ExactlyTheRowsAsked) {
  testing::TempDir dir;
  // The return value is the number of distinct codes. The check below on fewer than 2000 codes
  // means some codes take up more than one row.
  const std::size_t codes = WriteSyntheticDrugList(dir / "d.csv", 2000, 3);
  reference::NhiList list = Read(dir / "d.csv");
  EXPECT_EQ(list.rows_read, 2000u);
  EXPECT_TRUE(list.skipped.empty());
  std::set<std::string> distinct;
  for (const reference::NhiDrugRow& r : list.drugs) distinct.insert(r.code);
  EXPECT_EQ(distinct.size(), codes);
  EXPECT_LT(codes, 2000u);
}

}  // namespace
}  // namespace hisconv::sample
