#ifndef HISCONV_SAMPLE_SAMPLE_WRITER_H_
#define HISCONV_SAMPLE_SAMPLE_WRITER_H_

// Writes a sample clinic (sample_model.h) as a source folder of its HIS, and the summary of what
// the seed put there as sample.json beside the folders.

#include <filesystem>
#include <string>

#include "sample/sample_model.h"

namespace hisconv::sample {

// Writes the folder into `out` (created when missing; files of the same names are replaced) and
// adds the counts of what was written to `clinic.summary`. Throws Error(kIo) when a file cannot
// be written.
void WriteSampleFolder(SampleClinic& clinic, const std::filesystem::path& out);

// The summary as JSON text (UTF-8): the seed and months, the clinic (code, name, department
// code, doctors' IDs, opening date for data.ini 開業日期, today), then "counts" and "lists".
// Counts (rows written, deleted rows included unless the name says otherwise):
//   patients, patient_rows (with record 1, the system's test patient, and the rows added last),
//   patients_deleted, patients_empty_name, patients_male;
//   ids_valid, ids_resident, ids_duplicate (an earlier chart's ID), ids_case_duplicate (the same
//   in lower case), ids_newborn_parent (a newborn under its mother's ID), ids_placeholder ("@@…"),
//   ids_short, ids_empty, ids_bad_checksum;
//   births_two_digit_year, births_letter_A (ROC 100-109), births_letter_B (110-119),
//   births_unreadable; phones_mobile, phones_landline, phones_empty; notes_warn, notes_pass;
//   visits (plut rows), plut_rows_live, plut_rows_deleted = visits_deleted, plut_tables,
//   most_visits_of_one_patient; kind_XX per case type KIND (01, 02, 04, 08, 10, A3, E1);
//   visits_08_with_serno (refills with DATE_SERNO and CARD1), visits_08_without_card1_field;
//   health_check_pairs (IC21 then IC23), health_check_second_without_first, preventive_ICnn;
//   newborns_with_own_chart, newborns_under_parent_chart, visits_newborn_903, ic_rows_newborn;
//   visits_referral (TRANSOUT "Y", BACK6 a hospbsc.txt code, order 01036C);
//   visits_selfpaid_type1, visits_type_A_without_detail, visits_without_detail (no xp row),
//   visits_detail_type_A_blank_card, visits_card_X_short, visits_E1_card_X, visits_04_days_0,
//   visits_unknown_copay, visits_unlisted_doctor, visits_missing_ic_row,
//   visits_before_opening, visits_after_today, visits_old_diagnosis_code,
//   visits_unknown_diagnosis_code, visits_without_diagnosis;
//   order_lines_selfpaid_X, order_lines_unknown_usage, order_lines_unknown_code,
//   order_lines_selfpay_item, plut_lines_X, plut_lines_S (usage marked self-paid or ground);
//   ic_rows, ic_tables, ic_rows_date_time_fields (DATE + TIME, no DATETIME), ic_rows_other_day;
//   xp_rows, xp_tables; drug_rows, drug_rows_deleted, drug_rows_selfpay, drug_rows_unknown_type;
//   sick_rows, sick_rows_deleted, sick_rows_without_icd10; treat_rows, treat_rows_deleted,
//   treat_groups_9_or_0; claim_archives, claim_cases, claim_cases_unknown_id, claim_bytes;
//   nhi_drug_rows, nhi_drug_codes, nhi_drug_terminated, nhi_service_rows, nhi_service_codes (the
//   NHI lists beside the folders, nhi_lists_writer.h).
// Lists: files, plut_rows (per table), xp_tables_without_card1, doctors, unlisted_doctor,
//   duplicate_charts ("chart=earlier chart"), births_unreadable, health_check_second_without_first,
//   drug_duplicate_codes (NHI code and the two DRUG_NO), sick_repeated_codes,
//   unknown_order_codes, unknown_diagnosis_codes, unknown_usage_texts, referral_hospitals,
//   missing_claim_month, unknown_id_case (ID, month), opening_date.
std::string SummaryJson(const SampleClinic& clinic);

// BuildSampleClinic, WriteSampleFolder and sample.json in one; returns the clinic's summary.
SampleSummary GenerateSample(const SampleOptions& options, const std::filesystem::path& out);

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_SAMPLE_WRITER_H_
