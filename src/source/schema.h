#ifndef HISCONV_SOURCE_SCHEMA_H_
#define HISCONV_SOURCE_SCHEMA_H_

// The tables of a 耀聖 source folder, one schema each: the only place where a source field's name
// is spelled. Readers look fields up by these names; the mirror writer (source/mirror_writer.h)
// makes tables of these fields for the sample clinics, the benchmarks and the test fixtures.
//
// The source states no field widths; the widths and decimals here are the mirror writer's choice
// and mean nothing to a reader, which takes each field as the table declares it. Names are ASCII.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/dbf_table.h"

namespace hisconv::source {

struct SourceField {
  std::string_view name;
  char type = 'C';  // dBase type: 'C' text, 'N' number
  std::uint8_t width = 0;
  std::uint8_t decimals = 0;
};

// The writer's field specifications of a schema, in its order.
std::vector<data::DbfFieldSpec> FieldSpecs(std::span<const SourceField> fields);

// S\TITLE.DBF: one row, the clinic and its doctors.
namespace title {
inline constexpr SourceField kClinicName{"H_NAME", 'C', 40};
inline constexpr SourceField kClinicCode{"H_NO", 'C', 10};  // the NHI code
inline constexpr SourceField kTel{"H_TEL", 'C', 15};
inline constexpr SourceField kAddress{"H_ADDR", 'C', 60};
inline constexpr SourceField kDepartment{"H_DEPT", 'C', 20};
inline constexpr SourceField kClinicType{"H_TYPE", 'C', 2};  // department code, "04"
inline constexpr SourceField kDoctorName{"DR_NAME", 'C', 10};
inline constexpr SourceField kDoctorId{"DR_ID", 'C', 10};
inline constexpr SourceField kSecondDoctorName{"DR_NAME1", 'C', 10};
inline constexpr SourceField kSecondDoctorId{"DR_ID1", 'C', 10};
inline constexpr SourceField kFields[] = {kClinicName,       kClinicCode,    kTel,        kAddress,
                                          kDepartment,       kClinicType,    kDoctorName, kDoctorId,
                                          kSecondDoctorName, kSecondDoctorId};
}  // namespace title

// S\PATDB.DBF: one row per chart number (row n holds chart n).
namespace patdb {
inline constexpr SourceField kName{"NAME", 'C', 20};
inline constexpr SourceField kId{"ID", 'C', 10};
inline constexpr SourceField kBirth{"BIRTH", 'C', 6};  // six-character source date
inline constexpr SourceField kSex{"SEX", 'C', 1};      // "+" male
inline constexpr SourceField kTel{"TEL", 'C', 30};
inline constexpr SourceField kAddress{"ADDR", 'C', 60};
inline constexpr SourceField kWarning{"WARN", 'C', 40};
inline constexpr SourceField kHistory{"PASS", 'C', 40};
inline constexpr SourceField kFields[] = {kName, kId,      kBirth,   kSex,
                                          kTel,  kAddress, kWarning, kHistory};
}  // namespace patdb

// Z\DRUG.DBF: the order catalogue.
namespace drug {
inline constexpr SourceField kCode{"DRUG_NO", 'C', 10};
inline constexpr SourceField kName{"DRUG_NAME", 'C', 40};
inline constexpr SourceField kNhiCode{"DRUG_1AME", 'C', 12};
inline constexpr SourceField kSecondName{"DRUG_NO1", 'C', 20};
inline constexpr SourceField kType{"DRUG_TYPE", 'C', 1};
inline constexpr SourceField kDate3{"DATE3", 'C', 7};
inline constexpr SourceField kUnit{"UNIT", 'C', 6};
inline constexpr SourceField kCost{"COST", 'N', 10, 2};
inline constexpr SourceField kSale{"SALE", 'N', 10, 2};
inline constexpr SourceField kNhiPrice{"C_PRICE", 'N', 10, 2};
inline constexpr SourceField kWarning{"WARN", 'C', 30};
inline constexpr SourceField kAtcCode{"ATC_CODE", 'C', 8};
inline constexpr SourceField kUsage{"NO", 'C', 8};
inline constexpr SourceField kFields[] = {kCode,    kName,    kNhiCode, kSecondName, kType,
                                          kDate3,   kUnit,    kCost,    kSale,       kNhiPrice,
                                          kWarning, kAtcCode, kUsage};
}  // namespace drug

// Z\SICK.DBF: the diagnosis list.
namespace sick {
inline constexpr SourceField kCode{"CODE", 'C', 8};
inline constexpr SourceField kEnglishName{"ENG_NAME", 'C', 60};
inline constexpr SourceField kIcd{"ICD", 'C', 8};
inline constexpr SourceField kIcd10{"ICD10", 'C', 8};
inline constexpr SourceField kChronicCode{"S_CODE", 'C', 2};
inline constexpr SourceField kFields[] = {kCode, kEnglishName, kIcd, kIcd10, kChronicCode};
}  // namespace sick

// Z\TREAT.DBF: the order sets, one row per order of a diagnosis.
namespace treat {
inline constexpr SourceField kDiagnosis{"SICK_CODE", 'C', 8};
inline constexpr SourceField kSequence{"SEQ", 'N', 2};
inline constexpr SourceField kOrderCode{"DRUG_NO", 'C', 10};
inline constexpr SourceField kUsage{"NO", 'C', 8};
inline constexpr SourceField kDays{"PS", 'N', 3};
inline constexpr SourceField kQuantity{"QTY", 'N', 7, 2};
inline constexpr SourceField kMemo{"MEMO", 'C', 30};
inline constexpr SourceField kFields[] = {kDiagnosis, kSequence, kOrderCode, kUsage,
                                          kDays,      kQuantity, kMemo};
}  // namespace treat

// Z\plut<n>.dbf: one row per visit. CODE_F is the chart number (characters 1–6) followed by the
// visit's number within the chart (7–9). The order fields come in numbered series
// (DRUG1 … DRUG28, NO1 …, PS1 …, QTY1 …).
namespace plut {
inline constexpr int kOrderFields = 28;
inline constexpr SourceField kCodeF{"CODE_F", 'C', 9};
inline constexpr SourceField kDate{"DATE", 'C', 6};  // six-character source date
inline constexpr SourceField kType{"TYPE", 'C', 1};
inline constexpr SourceField kBp{"BP", 'C', 7};
inline constexpr SourceField kDoctorName{"DORNAME", 'C', 10};
inline constexpr SourceField kComplaint1{"DESC1", 'C', 40};
inline constexpr SourceField kComplaint2{"DESC2", 'C', 40};
inline constexpr SourceField kComplaint3{"DESC3", 'C', 40};
inline constexpr SourceField kDiagnosis1{"SICK_CODE", 'C', 8};
inline constexpr SourceField kDiagnosis2{"SIC2", 'C', 8};
inline constexpr SourceField kDiagnosis3{"SIC3", 'C', 8};
inline constexpr SourceField kVisitFields[] = {kCodeF,      kDate,       kType,       kBp,
                                               kDoctorName, kComplaint1, kComplaint2, kComplaint3,
                                               kDiagnosis1, kDiagnosis2, kDiagnosis3};
// The series of the order fields; the name of item j (1-based) is the series name + j.
inline constexpr SourceField kOrderCode{"DRUG", 'C', 10};
inline constexpr SourceField kUsage{"NO", 'C', 8};
inline constexpr SourceField kDays{"PS", 'N', 3};
inline constexpr SourceField kQuantity{"QTY", 'N', 6, 1};
// "DRUG" + j and so on.
std::string OrderFieldName(const SourceField& series, int j);
// Every field in the writer's order: the visit fields, then each series in full.
std::vector<data::DbfFieldSpec> FieldSpecs();
}  // namespace plut

// S\xp<month key>.DBF: the visit details of one month, found by CODE (chart) and REQ (visit).
namespace xp {
inline constexpr SourceField kChart{"CODE", 'C', 6};
inline constexpr SourceField kVisit{"REQ", 'C', 3};
inline constexpr SourceField kDate{"DATE", 'C', 6};
inline constexpr SourceField kTransferOut{"TRANSOUT", 'C', 1};  // "Y": a referral
inline constexpr SourceField kHospital{"BACK6", 'C', 10};       // the referral hospital's code
inline constexpr SourceField kDays{"DAYS", 'N', 3};
inline constexpr SourceField kDepartment{"H_TYPE", 'C', 2};
inline constexpr SourceField kCaseType{"KIND", 'C', 2};
inline constexpr SourceField kCard{"CARD", 'C', 4};  // the IC card sequence mark
inline constexpr SourceField kCopayCode{"PAY_CODE", 'C', 3};
inline constexpr SourceField kType{"TYPE", 'C', 1};
inline constexpr SourceField kSerialDate{"DATE_SERNO", 'C', 6};
inline constexpr SourceField kRefillDays{"S_DAYS", 'N', 3};
inline constexpr SourceField kCard1{"CARD1", 'C', 4};  // absent from older tables
inline constexpr SourceField kFields[] = {
    kChart,    kVisit, kDate,      kTransferOut, kHospital,   kDays,       kDepartment,
    kCaseType, kCard,  kCopayCode, kType,        kSerialDate, kRefillDays, kCard1};
}  // namespace xp

// IC\ic<yyymm>.dbf: the IC card records of one month.
namespace ic {
inline constexpr SourceField kCodeF{"CODE_F", 'C', 9};
inline constexpr SourceField kDate{"DATE", 'C', 7};
inline constexpr SourceField kTime{"TIME", 'C', 6};
inline constexpr SourceField kDateTime{"DATETIME", 'C', 13};
inline constexpr SourceField kId{"ID", 'C', 10};
inline constexpr SourceField kNewborn{"NEWB", 'C', 1};  // newborn order, "0" for none
inline constexpr SourceField kNewbornBirth{"NEWBD", 'C', 7};
inline constexpr SourceField kNumber{"NO", 'C', 4};
inline constexpr SourceField kParentName{"PARENT_N", 'C', 10};
inline constexpr SourceField kParentBirth{"PARENT_B", 'C', 7};
inline constexpr SourceField kFields[] = {kCodeF,      kDate,       kTime,         kDateTime,
                                          kId,         kNewborn,    kNewbornBirth, kNumber,
                                          kParentName, kParentBirth};
}  // namespace ic

}  // namespace hisconv::source

#endif  // HISCONV_SOURCE_SCHEMA_H_
