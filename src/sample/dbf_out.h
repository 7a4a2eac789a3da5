#ifndef HISCONV_SAMPLE_DBF_OUT_H_
#define HISCONV_SAMPLE_DBF_OUT_H_

// Row by row writing of the sample folder's tables over the DBF engine's writer: fields are set by
// index or name, numbers are formatted here, and rows stream to the file as they are made, so a
// table of half a million visits never sits in memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/dbf_table.h"

namespace hisconv::sample {

class DbfOut {
 public:
  // Starts `path` with the given fields; `update_day` (a day count) goes into the header's date
  // of last update. Throws as data::DbfWriter.
  DbfOut(const std::filesystem::path& path, std::vector<data::DbfFieldSpec> fields,
         double update_day);

  // Index of a field by name; asserts that it exists (the writers name their own fields).
  int Index(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Starts a row of blanks; `deleted` marks it deleted.
  void Begin(bool deleted = false);
  // Text (cp950); the writer cuts it to the field's width at a character boundary.
  void Set(int field, std::string_view text) { values_[static_cast<std::size_t>(field)] = text; }
  void Set(std::string_view name, std::string_view text) { Set(Index(name), text); }
  // A number with the field's decimals.
  void SetNumber(int field, double value);
  void SetNumber(std::string_view name, double value) { SetNumber(Index(name), value); }
  // Appends the row. Throws as data::DbfWriter::AppendRow.
  void End();

  // Completes the table under its name. Throws Error(kIo).
  void Close() { writer_.Finish(); }
  std::uint32_t rows() const { return writer_.rows(); }

 private:
  std::vector<data::DbfFieldSpec> fields_;
  std::vector<std::string> values_;
  std::vector<std::string_view> views_;
  bool deleted_ = false;
  data::DbfWriter writer_;
};

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_DBF_OUT_H_
