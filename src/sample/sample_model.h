#ifndef HISCONV_SAMPLE_SAMPLE_MODEL_H_
#define HISCONV_SAMPLE_SAMPLE_MODEL_H_

// The model of a synthetic 耀聖 clinic: clinic record, doctors, patients, the order and
// diagnosis catalogues, order-set lines and every visit, with the deliberate oddities that real
// source folders carry. BuildSampleClinic makes it from a seed alone (and the program files when
// given); the folder writer (sample_writer.h) turns it into files. All texts are cp950 unless
// said otherwise.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hisconv::sample {

enum class SampleSystem { kYaoSheng, kZhanWang, kChangCheng };

struct SampleOptions {
  int patients = 200;
  // Ordinary visits; the deliberate extras (visits before the opening date and after today,
  // newborns seen under a parent's chart) come on top, a few per thousand.
  int visits = 3000;
  int from_month = 0;  // ROC yyymm of the first month; 0: January six years before `to_month`
  int to_month = 0;    // ROC yyymm of the last month; 0: the month of `now`
  std::uint64_t seed = 1;
  std::string clinic_code;  // ten characters; empty: made from the seed
  SampleSystem system = SampleSystem::kYaoSheng;
  // The present moment as a day count (date_time.h). Only its date counts: one seed, one date
  // and the same program files give the same bytes.
  double now = 0;
  // Folder of the program files (MX.mdb, ICD10CM.MDB, hospbsc.txt). Codes are drawn from them
  // when they are there, else from built-in lists of real codes.
  std::filesystem::path program_folder;
};

// The 6-character visit and birth date text: two ROC year digits, month, day; the years 100-109
// begin with "A" and 110-119 with "B" instead of their first two digits (2024-01-05 is "B30105").
std::string SourceDateText(double day);
// "yyymmdd" (7 characters, year zero-padded).
std::string RocDateText(double day);
// ROC year * 100 + month.
int RocMonthOf(double day);

struct SampleDoctor {
  std::string name;
  std::string id;
  bool listed = true;  // in TITLE.DBF (and so in the clinic's staff list)
};

enum class IdKind : std::uint8_t {
  kValid,          // a national ID with a valid check digit
  kResident,       // a resident certificate number (old or new form), valid
  kDuplicate,      // the same ID as an earlier patient (the same person registered twice)
  kCaseDuplicate,  // an earlier patient's ID with its letter in lower case
  kPlaceholder,    // "@@" followed by digits
  kShort,          // fewer than five characters
  kEmpty,
  kBadChecksum,  // ten characters of the national ID form with a wrong check digit
  kParentId,     // a newborn registered under its mother's ID
};

struct SamplePatient {
  int chart = 0;  // record number in PATDB.DBF
  std::string name, id, birth, sex, tel, addr, warn, pass;
  IdKind id_kind = IdKind::kValid;
  double birth_day = 0;  // the true birth date; `birth` may be unreadable on purpose
  bool birth_unreadable = false;
  bool deleted = false;
  int same_as = 0;       // chart of the earlier patient whose ID this one repeats
  double first_day = 0;  // day of the first visit (charts are numbered in this order)
};

// One row of Z\DRUG.DBF. `claim_kind` is the claim order class: '1' drug, '2' treatment,
// '3' material, 0 for items that are never claimed (self-pay items).
struct CatalogueItem {
  std::string drug_no, name, nhi_code, no1, type, date3, unit, usage, warn, atc;
  double cost = 0, sale = 0, price = 0;
  char claim_kind = '1';
  bool per_day = false;  // the visit quantity is per day (tablets): claim total = QTY * days
  bool deleted = false;
  char route = 'O';  // claim route: 'O' PO, 'E' EXT, 'I' IM, 'Y' eye (OU)
  // Drugs: 'c' for chronic prescriptions, 'a' for acute visits, 'p' children's syrups, 'r' any
  // (drawn from MX.mdb, whose rows say nothing of their use).
  char use = 'a';
};

// One row of Z\SICK.DBF.
struct DiagnosisItem {
  std::string code, eng_name, icd10, s_code;
  bool deleted = false;
};

// One row of Z\TREAT.DBF.
struct TreatLine {
  std::string drug_no, usage, memo, sick_code;
  int days = 0;
  double qty = 0;
  int seq = 0;
  bool deleted = false;
};

struct OrderLine {
  std::int32_t item = 0;   // >= 0: index in `catalogue`; < 0: -1 - index in `unknown_orders`
  std::uint8_t usage = 0;  // index in `usage_texts`
  std::uint8_t days = 0;
  char mark = 0;  // 0, 'X' self-paid, 'S' ground (powder)
  float qty = 0;
};

struct Newborn {
  int parent_chart = 0;
  int own_chart = 0;  // 0: seen only under the parent's chart
  double birth_day = 0;
  int order = 1;  // NEWB: birth order
  char sex = '+';
};

struct Visit {
  double when = 0;  // date-time
  int chart = 0;
  int req = 0;  // visit number within the chart
  int doctor = 0;
  char plut_type = '0';  // '0' NHI visit, '1' self-paid, 'A' without card
  char xp_type = '0';
  bool has_xp = true;
  bool has_ic = true;
  bool deleted = false;
  char ic_time = 'T';  // 'T' DATETIME, 'D' DATE + TIME, 'O' DATETIME read on the previous day
  std::string kind = "01", card, pay_code = "D10";
  int days = 0, s_days = 0;
  double serno_day = 0;      // case type 08: day of the prescription that is refilled
  std::string card1;         // case type 08: sequence number of that prescription
  int hospital = -1;         // referral: index in `hospitals`
  int newborn = -1;          // index in `newborns`
  int dx[3] = {-1, -1, -1};  // indices in `diagnosis_codes`
  int complaint = 0;
  bool preventive = false;  // a preventive-care visit (IC mark, case type A3 or 10)
  bool odd = false;         // carries one of the deliberate oddities (each visit at most one)
  std::vector<OrderLine> orders;
};

// What the seed put into the folder, counted as written (deleted rows included where said).
// Every entry is documented in the README of the summary (SummaryJson).
struct SampleSummary {
  std::map<std::string, long long> counts;
  std::map<std::string, std::vector<std::string>> lists;  // UTF-8 texts
};

struct SampleClinic {
  SampleOptions options;
  int from_month = 0, to_month = 0;
  double opening_day = 0;  // the clinic's opening date (for data.ini 開業日期)
  double today = 0;
  std::string clinic_code, clinic_name, clinic_tel, clinic_addr, clinic_dept, clinic_type;
  std::vector<SampleDoctor> doctors;    // [0], [1] listed; [2] not in the staff list
  std::vector<SamplePatient> patients;  // patients[0] is record 1, the system's own row
  std::vector<CatalogueItem> catalogue;
  std::vector<DiagnosisItem> sick;
  std::vector<std::string> diagnosis_codes;  // codes visits use: SICK codes, old codes, unknown
  std::vector<std::string> diagnosis_icd;    // ICD-10 of each (no dot) for claims; empty if none
  std::vector<std::string> unknown_orders;   // order codes no catalogue row carries
  std::vector<std::string> usage_texts;
  std::vector<TreatLine> treat;
  std::vector<Newborn> newborns;
  std::vector<std::string> hospitals;  // hospital codes listed in hospbsc.txt
  std::vector<Visit> visits;           // in the order written: date-time order
  int missing_claim_month = 0;
  int unknown_id_month = 0;
  std::string unknown_id;
  bool codes_from_program_files = false;
  SampleSummary summary;
};

// The three chief-complaint texts (DESC1-DESC3) of a visit's `complaint` number: words of
// complaint, and the trailing tokens ("100 Y", "004IC" …) the source appends.
void ComplaintTexts(int complaint, std::string (&desc)[3]);

// Builds the model. Throws Error(kInvalidArgument) for options that cannot make a clinic (no
// patients, a month range that is empty or not ROC yyymm, a clinic code that is not 10 ASCII
// characters).
SampleClinic BuildSampleClinic(const SampleOptions& options);

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_SAMPLE_MODEL_H_
