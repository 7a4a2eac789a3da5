#ifndef HISCONV_SOURCE_VISIT_READER_H_
#define HISCONV_SOURCE_VISIT_READER_H_

// Typed readers of the source's visit data: the visit tables (Z\plut<n>.dbf) row by row, each
// visit's detail row of the monthly S\xp table, the IC card times of the monthly IC tables, the
// newborn row of a month's IC table and the birth date and sex of a chart in PATDB.DBF. Rows come
// in stored order, deleted rows skipped. Texts are cp950 with trailing pad blanks removed; a field
// that a table lacks reads as empty text or 0. Every reader throws what data::DbfTable throws for
// a table that cannot be read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "data/dbf_table.h"
#include "source/schema.h"

namespace hisconv::source {

// One row of a visit table, the fields the conversion reads. The order fields are read up to the
// first empty order code; later ones stay empty.
struct SourceVisit {
  std::string code_f;
  std::string type;
  std::string bp;
  std::string dorname;
  std::array<std::string, 3> desc;
  std::string sick_code;
  std::string sic2;
  std::string sic3;
  std::array<std::string, plut::kOrderFields> drug;
  std::array<std::string, plut::kOrderFields> usage;
  std::array<std::int64_t, plut::kOrderFields> days{};
  std::array<double, plut::kOrderFields> quantity{};
};

// A visit's detail row of the monthly table.
struct VisitDetail {
  std::string table_name;  // "xp" + month key + ".DBF"
  std::string transout;
  std::string back6;
  std::int64_t days = 0;
  std::int64_t s_days = 0;
  std::string h_type;
  std::string kind;
  std::string card;
  std::string pay_code;
  std::string type;
  std::string date_serno;
  std::optional<std::string> card1;  // nullopt when the table has no CARD1 field
};

// The n-th visit table of the source folder (n = 1, 2, …), or nullopt: the series ends there.
std::optional<std::filesystem::path> FindVisitTable(const std::filesystem::path& source_folder,
                                                    int n);

// One visit table with its fields resolved. Walk it with table().First()/Next()/Eof().
class VisitTable {
 public:
  static VisitTable Open(const std::filesystem::path& path);

  data::DbfTable& table() { return table_; }
  // The current row's DATE and CODE_F as stored (trailing blanks kept).
  std::string_view DateField() const { return table_.View(date_); }
  std::string_view CodeField() const { return table_.View(code_f_); }
  // The current row.
  void Read(SourceVisit& row) const;

 private:
  explicit VisitTable(data::DbfTable table);
  data::DbfTable table_;
  std::size_t code_f_;
  std::size_t date_;
  std::optional<std::size_t> type_, bp_, dorname_, sick_code_, sic2_, sic3_;
  std::array<std::optional<std::size_t>, 3> desc_;
  std::array<std::optional<std::size_t>, plut::kOrderFields> drug_, no_, ps_, qty_;
};

// The monthly detail tables of a source folder, each opened once, on first use.
class DetailTables {
 public:
  explicit DetailTables(const std::filesystem::path& source_folder);
  DetailTables(DetailTables&&) noexcept;
  DetailTables& operator=(DetailTables&&) noexcept;
  ~DetailTables();

  // Whether the month has a detail table (source/source_files.h, DetailMonthKeyOfDate).
  bool HasMonth(const std::string& month_key);
  // The detail row of chart `chart` (six characters) and visit `req` (three) in the month's
  // table, the first that matches; false when the month has no table or no such row.
  bool Find(const std::string& month_key, std::string_view chart, std::string_view req,
            VisitDetail& out);

 private:
  struct Table;
  Table* Month(const std::string& month_key);
  std::optional<std::filesystem::path> folder_;
  std::map<std::string, std::unique_ptr<Table>> tables_;  // null: the month has none
};

// The smallest month yyymm among the source's IC tables (IC\ic<yyymm>….dbf), or nullopt.
std::optional<int> FirstIcMonth(const std::filesystem::path& source_folder);

// Reads the IC card times of the months `first` … `last` (yyymm) in order, each month's table
// when it exists: `on_table` receives the table's name before its rows, `on_row` each row's
// trimmed CODE_F and its time text (trimmed DATETIME, or DATE followed by TIME when that is
// empty); rows with an empty key or time are left out.
void ReadIcTimes(const std::filesystem::path& source_folder, int first, int last,
                 const std::function<void(const std::string& table_name)>& on_table,
                 const std::function<void(std::string key, std::string time)>& on_row);

// A newborn's row of a month's IC table.
struct NewbornIcRow {
  std::string order;         // NEWB as stored
  std::string birth;         // NEWBD as stored
  std::string parent_name;   // PARENT_N
  std::string parent_id;     // ID
  std::string parent_birth;  // PARENT_B
};

// The IC tables read for newborn visits, each month opened once.
class NewbornIcTables {
 public:
  explicit NewbornIcTables(const std::filesystem::path& source_folder);
  NewbornIcTables(NewbornIcTables&&) noexcept;
  NewbornIcTables& operator=(NewbornIcTables&&) noexcept;
  ~NewbornIcTables();

  enum class Lookup { kNoTable, kNoRow, kFound };
  // The first row of month (roc_year, month) with NEWBD after "0010101" whose CODE_F begins with
  // `chart` (six characters), with NEWB greater than "0" and NO not empty. A table without the
  // newborn fields holds no newborn rows.
  Lookup Find(int roc_year, int month, std::string_view chart, NewbornIcRow& out);

 private:
  std::filesystem::path source_folder_;
  std::map<int, std::optional<data::DbfTable>> tables_;
};

// PATDB.DBF read by chart number (row n holds chart n).
class PatientTable {
 public:
  static PatientTable Open(const std::filesystem::path& path);
  struct Row {
    std::string birth;  // BIRTH as stored, trailing blanks removed
    std::string sex;    // SEX
  };
  // The row of `chart`; blanks past the last row (and for chart 0).
  Row ByChart(std::int32_t chart);

 private:
  explicit PatientTable(data::DbfTable table) : table_(std::move(table)) {}
  data::DbfTable table_;
};

}  // namespace hisconv::source

#endif  // HISCONV_SOURCE_VISIT_READER_H_
