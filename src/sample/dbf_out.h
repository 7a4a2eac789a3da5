#ifndef HISCONV_SAMPLE_DBF_OUT_H_
#define HISCONV_SAMPLE_DBF_OUT_H_

// A streaming writer of dBase III tables (version 0x03, no memo) for the sample folders: rows are
// written as they are made, so a table of half a million visits never sits in memory.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::sample {

struct DbfField {
  std::string name;  // ASCII, at most 10 characters
  char type = 'C';   // 'C' text, 'N' number
  int length = 1;
  int decimals = 0;
};

class DbfOut {
 public:
  // Creates `path` (replacing a file of that name) with the given fields; `update_day` (a day
  // count) goes into the header's date of last update. Throws Error(kIo) when the file cannot be
  // created, Error(kInvalidArgument) for a field list the format cannot hold.
  DbfOut(const std::filesystem::path& path, std::vector<DbfField> fields, double update_day);
  ~DbfOut();
  DbfOut(const DbfOut&) = delete;
  DbfOut& operator=(const DbfOut&) = delete;

  // Index of a field by name; asserts that it exists (the writers name their own fields).
  int Index(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Starts a row of blanks; `deleted` marks it deleted ("*").
  void Begin(bool deleted = false);
  // Text (cp950), cut to the field's width at a character boundary and padded with blanks.
  void Set(int field, std::string_view text);
  void Set(std::string_view name, std::string_view text) { Set(Index(name), text); }
  // A number, right-aligned with the field's decimals.
  void SetNumber(int field, double value);
  void SetNumber(std::string_view name, double value) { SetNumber(Index(name), value); }
  void End();

  // Writes the end mark and the record count. Throws Error(kIo) on a failed write.
  void Close();
  std::uint32_t rows() const { return rows_; }

 private:
  void Fail();

  std::filesystem::path path_;
  std::vector<DbfField> fields_;
  std::vector<int> offsets_;
  std::vector<char> row_;
  std::FILE* file_ = nullptr;
  std::uint32_t rows_ = 0;
};

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_DBF_OUT_H_
