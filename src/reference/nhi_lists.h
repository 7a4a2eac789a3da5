#ifndef HISCONV_REFERENCE_NHI_LISTS_H_
#define HISCONV_REFERENCE_NHI_LISTS_H_

// Readers of the reference lists the NHI publishes as open data, from which the program's order
// reference MX.mdb is loaded (mx_loader.h):
//   drugs      健保用藥品項: the CSV of 20 columns (UTF-8), the older CSV of 13 columns, and the
//              fixed-width Big5 text of the query file (健保用藥品項查詢檔);
//   services   醫療服務給付項目: the CSV of 7 columns (UTF-8 with BOM) and the "^"-separated text;
//   materials  特殊材料品項: the fixed-width Big5 text, data from its fifth line on.
// The form is recognised from the bytes alone (byte order mark, encoding, header line, field
// layout), never from the file name.
//
// Every text of the rows is UTF-8, as the lists carry it (a Big5 list is converted): the rows go
// to the database's text columns unchanged, so a character without a Big5 spelling is not lost
// on the way.
//
// Faults of the file refuse it whole (Error(kFormat) naming the file and line): an encoding that
// is neither UTF-8 nor Big5, a form that is none of the above (or of another kind than the one
// asked for), a row whose column count differs from the header's, a quoted field the file ends
// inside, a fixed-width line too short for its fields, a file without data rows. Faults of one
// value in an otherwise sound row skip that row, named with its line in `NhiList::skipped`: an
// empty code, a price or point figure that is not a number ("-" and blank are the lists' own
// marks and are kept), a date that is no date, no name at all (a fixed-width line cut after its
// dates reads so).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::reference {

enum class NhiListKind { kDrugs, kServices, kMaterials };

enum class NhiListForm {
  kDrugCsv,        // 健保用藥品項 CSV with 藥品代號 (20 columns)
  kDrugCsvOld,     // the older CSV with 藥品代碼 and 參考價 (13 columns)
  kDrugFixed,      // fixed-width Big5 query file
  kServiceCsv,     // 醫療服務給付項目 CSV
  kServiceCaret,   // "^"-separated payment items text, with or without its header line
  kMaterialFixed,  // fixed-width Big5 special materials list
};

NhiListKind KindOfForm(NhiListForm form);
// "drugs", "services", "materials".
std::string_view KindName(NhiListKind kind);
std::optional<NhiListKind> KindNamed(std::string_view name);
// A short ASCII name of the form for reports ("drug-csv", "service-caret", ...).
std::string_view FormName(NhiListForm form);

// One row of a drug list. Dates are ROC yyymmdd as numbers (1140901; 840301 for 1995-03-01);
// `end` 0 when the row gives none.
struct NhiDrugRow {
  std::size_t line = 0;
  std::string code;          // 藥品代號
  std::string english_name;  // 藥品英文名稱
  std::string chinese_name;  // 藥品中文名稱
  std::string ingredient;    // 成分
  std::string spec_amount;   // 規格量
  std::string spec_unit;     // 規格單位
  bool compound = false;     // 單複方 says 複方
  std::string price;         // 支付價 as published: "0.00" terminated, "-" suspended, "" none
  int start = 0;             // 有效起日
  int end = 0;               // 有效迄日; 9991231 is open-ended
  std::string vendor;        // 藥商 (the older CSV: 製造廠名稱)
  std::string dosage_form;   // 劑型
  std::string group_name;    // 分類分組名稱
  std::string atc;           // ATC代碼
  std::string oral_mark;     // 口服錠註記 (fixed-width form only)
};

// One row of a payment items list. Dates are Gregorian yyyymmdd as numbers; 29101231 is
// open-ended; `end` 0 when the row gives none.
struct NhiServiceRow {
  std::size_t line = 0;
  std::string code;    // 診療項目代碼
  std::string points;  // 健保支付點數 as published
  int start = 0;
  int end = 0;
  std::string english_name;
  std::string chinese_name;
};

// One row of the special materials list. Dates are ROC yyymmdd as numbers; `end` 0 when the
// row gives none (in force without end).
struct NhiMaterialRow {
  std::size_t line = 0;
  std::string code;           // 特材代碼
  std::string name;           // 中英文品名
  std::string specification;  // 產品型號/規格
  std::string unit;
  std::string points;  // 支付點數 as published
  int start = 0;
  int end = 0;
};

// A row left out and why (UTF-8).
struct NhiRowProblem {
  std::size_t line = 0;
  std::string reason;
};

struct NhiList {
  NhiListForm form = NhiListForm::kDrugCsv;
  std::size_t rows_read = 0;  // data rows of the file, skipped ones included
  std::vector<NhiDrugRow> drugs;
  std::vector<NhiServiceRow> services;
  std::vector<NhiMaterialRow> materials;
  std::vector<NhiRowProblem> skipped;
};

// How a list or a table of MX.mdb writes a date.
enum class NhiDateStyle {
  kRoc,             // yyymmdd, the year of one to three digits ("840301", "  840301", "1140901")
  kGregorian,       // yyyymmdd
  kRocWithSlashes,  // yyy/mm/dd (or yyymmdd)
};

// The date of `text` (blanks around it ignored) as a Gregorian yyyymmdd number; 0 for an empty
// text; nullopt when the text is no calendar date.
std::optional<int> ParseNhiDate(std::string_view text, NhiDateStyle style);

// The form of `bytes`, or nullopt when they are none of the forms above (or not text).
std::optional<NhiListForm> DetectNhiListForm(std::span<const std::uint8_t> bytes);

// Reads a whole list. `name` (UTF-8) names the file in messages; with `expected`, a list of
// another kind is refused. Throws Error(kFormat) for the faults of the file listed above.
NhiList ReadNhiList(std::span<const std::uint8_t> bytes, std::string_view name,
                    std::optional<NhiListKind> expected = std::nullopt);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_NHI_LISTS_H_
