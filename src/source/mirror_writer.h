#ifndef HISCONV_SOURCE_MIRROR_WRITER_H_
#define HISCONV_SOURCE_MIRROR_WRITER_H_

// The mirror writer: makes tables in the shape of a source folder's (source/schema.h) for the
// sample clinics, the benchmarks and the test fixtures. Row by row over the DBF engine's writer:
// fields are set by index, by name or by their schema entry, numbers are formatted here, and rows
// stream to the file as they are made, so a table of half a million visits never sits in memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/dbf_table.h"
#include "source/schema.h"

namespace hisconv::source {

// A number with `decimals` places (0 to 4), rounded half away from zero: "12.30", "-3".
std::string FixedText(double value, int decimals);

class DbfOut {
 public:
  // Starts `path` with the given fields; `update_day` (a day count) goes into the header's date
  // of last update. Throws as data::DbfWriter.
  DbfOut(const std::filesystem::path& path, std::vector<data::DbfFieldSpec> fields,
         double update_day);
  // The same with a schema's fields.
  DbfOut(const std::filesystem::path& path, std::span<const SourceField> fields, double update_day)
      : DbfOut(path, FieldSpecs(fields), update_day) {}

  // Index of a field by name; asserts that it exists (the writers name their own fields).
  int Index(std::string_view name) const;
  bool Has(std::string_view name) const;
  bool Has(const SourceField& field) const { return Has(field.name); }

  // Starts a row of blanks; `deleted` marks it deleted.
  void Begin(bool deleted = false);
  // Text (cp950); the writer cuts it to the field's width at a character boundary.
  void Set(int field, std::string_view text) { values_[static_cast<std::size_t>(field)] = text; }
  void Set(std::string_view name, std::string_view text) { Set(Index(name), text); }
  void Set(const SourceField& field, std::string_view text) { Set(field.name, text); }
  // A number with the field's decimals.
  void SetNumber(int field, double value);
  void SetNumber(std::string_view name, double value) { SetNumber(Index(name), value); }
  void SetNumber(const SourceField& field, double value) { SetNumber(field.name, value); }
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

}  // namespace hisconv::source

#endif  // HISCONV_SOURCE_MIRROR_WRITER_H_
