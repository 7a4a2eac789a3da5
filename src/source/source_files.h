#ifndef HISCONV_SOURCE_SOURCE_FILES_H_
#define HISCONV_SOURCE_SOURCE_FILES_H_

// Where each file of a 耀聖 source folder lives: the settings and master tables, the visit tables
// with their monthly detail and IC card tables, and the monthly claim archives. Names are given in
// the spelling the source system uses; every lookup ignores letter case (folders copied from
// Windows keep any spelling). Texts are ASCII.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hisconv::source {

// The tables below the source folder, as "folder/name".
inline constexpr std::string_view kTitleTable = "S/TITLE.DBF";    // the clinic
inline constexpr std::string_view kPatientTable = "S/PATDB.DBF";  // the patients
inline constexpr std::string_view kDrugTable = "Z/DRUG.DBF";      // the order catalogue
inline constexpr std::string_view kSickTable = "Z/SICK.DBF";      // the diagnosis list
inline constexpr std::string_view kTreatTable = "Z/TREAT.DBF";    // the order sets

// The folders of the tables that come in series.
inline constexpr std::string_view kVisitFolder = "Z";   // plut<n>.dbf
inline constexpr std::string_view kDetailFolder = "S";  // xp<month key>.DBF
inline constexpr std::string_view kIcFolder = "IC";     // ic<yyymm>.dbf
inline constexpr std::string_view kClaimFolder = "02";  // <yyymm>XML.zip
inline constexpr std::string_view kClaimEntry = "TOTFA.XML";

// "plut" + n + ".dbf": the n-th visit table (n = 1, 2, …; the series ends at the first missing).
std::string VisitTableName(int n);

// The month key of the detail tables: four digits for the years before ROC 100 ("9912"), five
// after ("11301"), for a month given as ROC year × 100 + month.
std::string DetailMonthKey(int roc_month);
// The same key from a visit's ROC date text "yyymmdd" (its characters 2–5 when it begins with
// "0", else 1–5).
std::string DetailMonthKeyOfDate(std::string_view roc_date);
// "xp" + month key + ".DBF".
std::string DetailTableName(std::string_view month_key);

// "ic" + ROC year + two-digit month + ".dbf" ("ic9912.dbf", "ic11301.dbf").
std::string IcTableName(int roc_year, int month);
// The month yyymm of an IC table's name: the digits after "ic" of a name "ic….dbf" (letter
// case ignored); nullopt for other names.
std::optional<int> IcTableMonth(std::string_view file_name);

// Five digits "yyymm" + "XML.zip": the claim archive of a month.
std::string ClaimArchiveName(std::string_view month_key);

// The file `relative` ("Z/DRUG.DBF", "IC") below `source_folder`, each part found without
// regard to letter case; nullopt when absent.
std::optional<std::filesystem::path> FindSourceFile(const std::filesystem::path& source_folder,
                                                    std::string_view relative);

}  // namespace hisconv::source

#endif  // HISCONV_SOURCE_SOURCE_FILES_H_
