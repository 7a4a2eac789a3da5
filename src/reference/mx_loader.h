#ifndef HISCONV_REFERENCE_MX_LOADER_H_
#define HISCONV_REFERENCE_MX_LOADER_H_

// The program's NHI order reference MX.mdb loaded from the NHI's published lists
// (nhi_lists.h), its state, and the look-up of one code.
//
// What a list puts where (one row per NHI code in every table):
//   drugs      -> medicine, every drug but the vaccines; a vaccine is a drug whose ATC code
//                 begins with J07 (vaccines), or that has no ATC code and whose Chinese name or
//                 group name says 疫苗: it goes to Vaccine instead (the order catalogue gives a
//                 Vaccine code the class inj); a smoking-cessation drug (ATC N07BA) goes to
//                 medicine and also to QuitSmoke.
//   services   -> OPD
//   materials  -> material
// A code with several rows (its price history) keeps the row in force on the given day (start
// on or before it, end on or after it or none; of several, the latest start), else the row with
// the latest start. Codes compare without regard to letter case; a loaded code replaces the
// table's rows of that code, the table's other rows stay. Columns the lists do not carry keep
// the values the replaced row had: INSUmark of OPD and material, selfprice and MEMONOTE of
// Vaccine (a new vaccine's MEMONOTE is 流感疫苗 for ATC J07BB, 肺炎鏈球菌疫苗 for J07AL, which
// put it in the first vaccine group of the packages, else empty).
//
// Values as the order catalogue reads them: prices and points as published (text; "0.00" for
// a terminated item, "-" suspended); medicine dates ROC yyymmdd (years before 100 zero-padded,
// 9991231 open-ended); OPD dates Gregorian yyyymmdd; material dates yyy/mm/dd; Vaccine StartDate
// Gregorian yyyymmdd. medicine `content` is the ingredient text, or the strength (規格量 and
// 規格單位) when the ingredient text is empty or longer than the column; `complex` "Y" for a
// compound; `oral` is the list's oral-form mark, and for the CSV lists, which carry none, "a1"
// (dispensed by the bottle, doses in ml) for an oral liquid (劑型 液劑, 內服液劑, 口服液劑,
// 糖漿劑, 懸液劑, 懸浮液劑, 乳劑 or 酏劑) measured in ML, else empty.
//
// Every load is recorded in MX.mdb's own table LoadLog (made when the file lacks it), which
// `hisconv mx status` reads; the client never reads it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/ui_port.h"
#include "data/jet_database.h"
#include "reference/nhi_lists.h"

namespace hisconv::reference {

struct NhiListFile {
  std::filesystem::path path;
  std::optional<NhiListKind> kind;  // a list of another kind is refused; nullopt: any
};

// Texts in the reports are UTF-8.
struct NhiSkippedRow {
  std::string file;  // the path as given
  std::size_t line = 0;
  std::string reason;
};

struct NhiFileLoad {
  std::string file;
  NhiListKind kind = NhiListKind::kDrugs;
  NhiListForm form = NhiListForm::kDrugCsv;
  std::size_t rows = 0;     // data rows read
  std::size_t codes = 0;    // codes whose kept row came from this file
  std::size_t skipped = 0;  // rows left out (named in NhiLoadReport::skipped)
};

struct NhiTableLoad {
  std::string table;
  std::size_t codes = 0;     // codes loaded into the table
  std::size_t added = 0;     // of them, codes the table did not hold
  std::size_t replaced = 0;  // codes whose earlier rows were replaced
};

struct NhiLoadReport {
  std::filesystem::path backup;  // the copy of MX.mdb made before it was changed
  std::vector<NhiFileLoad> files;
  std::vector<NhiTableLoad> tables;
  std::vector<NhiSkippedRow> skipped;
};

// Loads `files` into the reference database `mx_mdb` in one transaction, rows in force on
// `clock`'s today. Every file is read and checked before MX.mdb is touched; then MX.mdb is copied
// beside itself as MXbak_yyyymmdd_hhmmss.mdb (a "_2", "_3" ... added when that name is taken) and
// changed. A row whose value is too long for its column is skipped like a row with a bad value.
//
// Throws, leaving MX.mdb as it was: Error(kNotFound) for a missing list file or MX.mdb, or a
// table or column MX.mdb lacks; Error(kFormat) for a list refused as nhi_lists.h says; Error(kIo)
// when the backup cannot be written; what the engine throws for a damaged database.
NhiLoadReport LoadNhiLists(const std::filesystem::path& mx_mdb,
                           const std::vector<NhiListFile>& files, const common::Clock& clock);

// ---- State ------------------------------------------------------------------------------------

struct NhiTableStatus {
  std::string table;
  bool present = false;
  std::int64_t rows = 0;
  std::string newest_start;  // "yyyy-mm-dd" of the latest start date; empty when none
};

struct NhiLoadRecord {
  double loaded_at = 0;  // day count
  std::string kind, file, form;
  std::int64_t rows = 0, codes = 0, skipped = 0;
};

struct NhiReferenceStatus {
  std::vector<NhiTableStatus> tables;  // OPD, medicine, material, Vaccine, QuitSmoke
  std::vector<NhiLoadRecord> loads;    // oldest first
  std::vector<std::string> warnings;   // UTF-8
};

// The state of `mx_mdb` on `now`. Warnings: a reference table missing; no drugs; no load
// recorded; a kind whose latest load lies more than six months before `now`. Throws
// Error(kNotFound) for a missing file, what the engine throws for a damaged one.
NhiReferenceStatus ReadNhiReferenceStatus(const std::filesystem::path& mx_mdb, double now);

// The rows of every reference table whose INSUcode is `code` (without regard to case), with the
// table's name; empty when none has it. Throws as ReadNhiReferenceStatus.
std::vector<std::pair<std::string, std::vector<data::Field>>> FindNhiCode(
    const std::filesystem::path& mx_mdb, std::string_view code_utf8);

// ---- The conversion's check -------------------------------------------------------------------

// Logs the warning "警告:健保參考檔MX.mdb沒有藥品資料,…" when table medicine of the open
// reference `mx` has no row (the clinic's NHI drugs would all become self-pay items). Returns the
// number of drug rows.
std::int64_t WarnWhenNoNhiDrugs(data::JetDatabase& mx, common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_MX_LOADER_H_
