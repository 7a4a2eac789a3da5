#ifndef HISCONV_TESTS_DIAGNOSIS_MASTER_FIXTURE_H_
#define HISCONV_TESTS_DIAGNOSIS_MASTER_FIXTURE_H_

// A diagnosis master ICD10CM.MDB made from the program's schema in a scratch program folder,
// with a fixed clock, for the diagnosis tests.

#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "diagnosis/dx_master.h"
#include "support/temp_dir.h"

namespace hisconv::testing {

class MasterFixture {
 public:
  MasterFixture() : clock_(*common::ParseIsoDateTime("2026-12-12T10:00:00")) {
    data::JetDatabase db = data::JetDatabase::Create(master());
    db.ExecuteScript(common::ReadFileText(HISCONV_RESOURCES_DIR "/schema/ICD10CM.sql"));
    db.Close();
    context_.ProgramFolder = common::FolderTextFromPath(dir_.path());
    context_.clock = &clock_;
  }

  std::filesystem::path master() const { return dir_.path() / "ICD10CM.MDB"; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  diagnosis::MasterContext& context() { return context_; }
  common::FixedClock& clock() { return clock_; }

  // Runs statements (UTF-8 Jet SQL) on the master.
  void Exec(const std::string& utf8_sql, const std::vector<data::Value>& params = {}) {
    data::JetDatabase db = data::JetDatabase::Open(master());
    db.Execute(common::Utf8ToCp950(utf8_sql), params);
    db.Close();
  }
  // One column of every row of a select, as UTF-8 text, in the engine's order.
  std::vector<std::string> Column(const std::string& utf8_sql) {
    data::JetDatabase db = data::JetDatabase::Open(master());
    data::Recordset rows = db.Select(common::Utf8ToCp950(utf8_sql));
    std::vector<std::string> out;
    for (; !rows.AtEnd(); rows.Next()) out.push_back(rows.FieldAt(0).AsUtf8());
    rows.Close();
    db.Close();
    return out;
  }
  std::string Bytes() const { return common::ReadFileText(master()); }

 private:
  TempDir dir_;
  common::FixedClock clock_;
  diagnosis::MasterContext context_;
};

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_DIAGNOSIS_MASTER_FIXTURE_H_
