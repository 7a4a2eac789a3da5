/*
 * Fills the header block of one converted visit from its source row and, when present, its detail
 * row: case type, sequence mark, copayment, prescription days and refills, doctor, pharmacist and
 * the header's fixed marks. PatientLink's pending_mark carries a first-stage health-check mark
 * forward, so a second-stage visit finds it only when the first-stage visit of the same link was
 * built before it. A copayment of 903 also looks the visit up in the month's newborn IC table and
 * may queue data.ini changes that move a DUPID chart into IDFIX. The result returns the referral
 * hospital, the first-stage flag and the service code derived from the final mark.
 */
#include "convert/visit_header.h"

#include <cctype>
#include <cstdio>

#include "common/date_time.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/tables.h"
#include "common/text.h"

namespace hisconv::convert {

using namespace hisconv::literals;

namespace {

using store::VisitHeader;

// The sequence flags of a header (offset 111).
constexpr std::int16_t kSequenceWithoutCard = 1;  // sequence mark A900: no card read
constexpr std::int16_t kSequenceReleased = 2;     // the prescription is released (釋出處方箋)

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> list) {
  for (std::string_view item : list) {
    if (text == item) return true;
  }
  return false;
}

// The comparison ignores case, so "ic21" and "Ic21" both match.
bool StartsWithIc(std::string_view mark) {
  return mark.size() >= 2 && std::toupper(static_cast<unsigned char>(mark[0])) == 'I' &&
         std::toupper(static_cast<unsigned char>(mark[1])) == 'C';
}

// -3 gives 0 and 70000 gives 65535.
std::uint16_t ClampU16(std::int64_t value) {
  if (value < 0) return 0;
  if (value > 0xFFFF) return 0xFFFF;
  return static_cast<std::uint16_t>(value);
}

// A newborn seen under a parent's card (copayment 903): the parent, the birth date and the
// newborn mark from the month's IC table.
void NewbornCheck(ChartContext& context, const VisitPlace& place, VisitHeader& header) {
  const std::string p = std::to_string(place.patient);
  common::DateTimeParts when = common::DecodeDateTime(place.visit_time);
  char chart[16];
  // The chart number is zero-padded to six digits (42 becomes "000042") for the table lookup; the
  // year minus 1911 gives the ROC year.
  std::snprintf(chart, sizeof chart, "%06d", place.source_chart);
  source::NewbornIcRow row;
  switch (context.newborn_ic_tables->Find(when.year - 1911, when.month, chart, row)) {
    case source::NewbornIcTables::Lookup::kNoTable:
      context.ui.Log("新生兒無IC檔,病歷號:"_b5 + p);
      return;
    case source::NewbornIcTables::Lookup::kNoRow:
      context.ui.Log("新生兒IC檔內無資料,病歷號:"_b5 + p);
      return;
    case source::NewbornIcTables::Lookup::kFound:
      break;
  }
  std::string birth;
  std::string sex;
  // Without a patient table, birth and sex stay empty: the birth check logs a mismatch and the
  // mark is lower case.
  if (context.patdb != nullptr) {
    source::PatientTable::Row patient = context.patdb->ByChart(place.source_chart);
    birth = patient.birth;
    // The birth date is turned into ROC text when possible so that it compares with the IC row's
    // text.
    if (std::string roc = common::SourceDateToRoc(common::Trim(birth)); !roc.empty()) birth = roc;
    sex = patient.sex;
  }
  // The order is clamped to 1..26 so the mark stays a letter; a missing or unreadable order counts
  // as 1.
  std::int64_t order = DigitsValue(row.order).value_or(1);
  if (order < 1) order = 1;
  if (order > 26) order = 26;
  const std::string& newbd = row.birth;
  // When the chart was not refiled under another patient, the parent's name, ID and birth date
  // from the IC row go in; otherwise only the IC row's newborn birth date.
  if (place.source_chart == place.patient) {
    header.SetStr(VisitHeader::kParentName, 10, common::Trim(row.parent_name));
    header.SetStr(VisitHeader::kParentId, 10, common::Trim(row.parent_id));
    header.SetF64(VisitHeader::kNewbornBirth, common::RocToDate(common::Trim(row.parent_birth)));
  } else {
    header.SetF64(VisitHeader::kNewbornBirth, common::RocToDate(common::Trim(newbd)));
  }
  if (newbd != birth) {
    context.ui.Log("新生兒IC檔內生日"_b5 + newbd + "與原始病歷檔內"_b5 + birth + "不符,病歷號:"_b5 +
                   p);
  } else {
    context.ui.Log("新生兒生日check OK,病歷號:"_b5 + p);
  }
  // Order 2 with sex "+" gives 66 ('B'); with any other sex it gives 98 ('b').
  std::uint8_t mark = static_cast<std::uint8_t>(order + (sex == "+" ? 64 : 96));
  header.SetU8(VisitHeader::kNewbornMark, mark);
  const std::string c = std::to_string(place.source_chart);
  // For a chart refiled through DUPID, the kept patient's ID, with its second character set to the
  // lower-case mark, is queued into IDFIX and the DUPID entry is queued for deletion.
  if (place.source_chart != place.patient && context.settings.dupid.Find(c) != nullptr &&
      context.patients != nullptr) {
    store::PatientRecord record;
    context.patients->Load(place.patient, record);
    std::string id = record.national_id();
    if (id.size() >= 2) id[1] = static_cast<char>(std::tolower(mark));
    context.data_ini_changes.push_back({DataIniChange::Kind::kDelete, "DUPID", c, ""});
    context.data_ini_changes.push_back({DataIniChange::Kind::kSet, "IDFIX", c, id});
  }
}

}  // namespace

// "IC21" gives "23" at first stage and "21" otherwise; "IC41" gives "41"; "IC30", "IC3 " and any
// mark not four long give an empty code.
std::string ServiceCode(std::string_view mark, bool first_stage) {
  if (mark.size() != 4 || !StartsWithIc(mark)) return {};
  std::optional<std::int32_t> digits = DigitsValue(mark.substr(2));
  if (!digits || mark[2] == ' ' || mark[3] == ' ') return {};
  int n = *digits;
  switch (n) {
    case 21:
      return first_stage ? "23" : "21";
    case 22:
      return first_stage ? "24" : "22";
    case 23:
      return first_stage ? "26" : "25";
    case 24:
      return first_stage ? "28" : "27";
    default:
      break;
  }
  bool listed = n == 31 || n == 35 || n == 37 || (n >= 41 && n <= 50) || (n >= 71 && n <= 73) ||
                (n >= 75 && n <= 79) || n == 85 || n == 91 || n == 93 || n == 95 || n == 97;
  return listed ? std::to_string(n) : std::string();
}

HeaderResult BuildVisitHeader(ChartContext& context, const SourceVisit& row,
                              const VisitDetail* detail, const VisitPlace& place, PatientLink& link,
                              store::NewVisit& visit) {
  HeaderResult result;
  VisitHeader& header = visit.header;
  const ChartSettings& settings = context.settings;
  const std::string p = std::to_string(place.patient);
  std::string mark;
  std::string case_type;
  std::string copay;
  header.set_visit_flags(VisitHeader::kFlagsAsWritten);
  // Every header starts with no refill; a refill count over 1 overwrites this below.
  header.SetU8(VisitHeader::kRefillCount, static_cast<std::uint8_t>(VisitHeader::kNoRefill));
  if (detail != nullptr) {
    // A hospital is looked up only for a transfer ("Y") with a non-blank BACK6.
    if (detail->transout == "Y" && !common::Trim(detail->back6).empty()) {
      std::string_view code = common::Trim(detail->back6);
      result.hospital = HospitalName(context, code);
    }
    header.set_prescription_days(ClampU16(detail->days));
    header.set_department(detail->h_type);
    case_type = common::CutBytes(detail->kind, 2);
    if (case_type == "10") case_type = "A3";
    mark = common::CutBytes(common::Trim(detail->card), 4);
    // A two-character mark starting with X or x becomes C001.
    if (mark.size() == 2 && (mark[0] == 'X' || mark[0] == 'x')) mark = "C001";
    // A first-stage mark is stored as pending, with IC25 and IC27 stored as IC23 and IC24. A
    // second-stage visit takes the pending mark if there is one, and the pending mark is cleared
    // either way.
    if (IsOneOf(mark, {"IC21", "IC22", "IC25", "IC27"})) {
      if (mark == "IC25") mark = "IC23";
      if (mark == "IC27") mark = "IC24";
      link.pending_mark = mark;
    } else if (IsOneOf(mark, {"IC23", "IC24", "IC26", "IC28"})) {
      if (StartsWithIc(link.pending_mark)) {
        mark = link.pending_mark;
        result.first_stage = true;
      } else {
        context.ui.Log("沒有第一階段健檢:"_b5 + p);
      }
      link.pending_mark.clear();
    }
    // Applied after the health-check rewrite, and only to an upper-case X.
    if (case_type == "E1" && !mark.empty() && mark[0] == 'X') mark = "F000";
    copay = common::Trim(detail->pay_code);
    if (copay.empty()) copay = "D10";
    if (detail->type == "A" && common::Trim(mark).empty()) mark = "A900";
    if (case_type == "08") {
      std::string serno(common::Trim(detail->date_serno));
      if (std::string roc = common::SourceDateToRoc(serno); !roc.empty()) serno = roc;
      header.SetF64(VisitHeader::kCardDate, common::RocToDate(serno));
      if (detail->card1) {
        header.SetStr(VisitHeader::kCard1, 4, common::Trim(*detail->card1));
      } else {
        context.ui.Log("沒有CARD1欄位:"_b5 + detail->table_name);
      }
    }
    // Integer division: days 7 with s_days 28 gives 4 refills; days 0 gives 0, which avoids a
    // division by zero.
    std::int64_t refills = detail->days != 0 ? detail->s_days / detail->days : 0;
    // Case 04 with zero days becomes 09. A refill count over 1 is written as digits, and only 04,
    // E1, A1 and A5 also get the chronic-refill flag.
    if (case_type == "04" && detail->days == 0) {
      case_type = "09";
    } else if (refills > 1) {
      std::string digits = std::to_string(refills);
      if (IsOneOf(case_type, {"04", "E1", "A1", "A5"})) {
        header.SetChar(VisitHeader::kRefillCount, digits);
        header.set_visit_flags(header.visit_flags() | VisitHeader::kFlagChronicRefill);
      } else if (case_type == "08") {
        header.SetChar(VisitHeader::kRefillCount, digits);
      }
    }
  } else {
    // Without a detail row, the source type picks fixed defaults; type A with a blank BP gets
    // three days and A900.
    std::string_view type = common::Trim(row.type);
    header.set_department(settings.clinic_type_no);
    if (type == "1") {
      case_type = "VA";
      mark = "SELF";
      copay = "000";
    } else if (type == "A" && common::Trim(row.bp).empty()) {
      header.set_prescription_days(3);
      case_type = "01";
      mark = "A900";
      copay = "D10";
    } else {
      case_type = "01";
      mark = "SELF";
      copay = "000";
    }
  }
  header.set_case_type(case_type);

  // Doctor: the name as the visit gives it, with its ID from DOCTOR; an unknown doctor is
  // replaced by the clinic's first doctor and noted once.
  std::string doctor_name = common::CutBytes(common::Trim(row.dorname), 10);
  const std::string* doctor_id = settings.doctor.Find(doctor_name);
  if (doctor_id == nullptr || doctor_id->empty()) {
    // Empty names and three fixed names are not recorded; any other unknown name is added once to
    // doctors_found.
    if (!doctor_name.empty() && doctor_name != "護士小姐"_b5 && doctor_name != "耀 聖"_b5 &&
        doctor_name != "柯明遠"_b5) {
      bool listed = false;
      for (const std::string& known : context.doctors_found)
        listed = listed || known == doctor_name;
      if (!listed) context.doctors_found.push_back(doctor_name);
    }
    // An empty DOCTOR list leaves the header's doctor unset.
    if (!settings.doctor.empty()) {
      const common::IniEntry& first = settings.doctor.entries().front();
      header.set_doctor_name(first.key);
      header.set_doctor_id(first.value);
    }
  } else {
    header.set_doctor_name(doctor_name);
    header.set_doctor_id(*doctor_id);
  }
  header.set_pharmacist_name(settings.pharmacist_name);
  header.set_pharmacist_id(settings.pharmacist_id);

  visit.link.set_patient_number(place.patient);
  visit.link.set_visit_time(place.visit_time);
  header.set_sequence_mark(mark);
  header.SetStr(VisitHeader::kMark0000, 4, "0000");
  header.set_visit_time(place.visit_time);

  std::optional<char> copay_class = common::CopayClassOf(copay);
  // An unknown copayment is logged and becomes class '0' with code "000"; a known code under D2 or
  // A3 gets class '3'.
  if (!copay_class) {
    context.ui.Log("不明部分負擔碼:"_b5 + copay);
    copay_class = '0';
    copay = "000";
  } else if (case_type == "D2" || case_type == "A3") {
    copay_class = '3';
  }
  header.set_copay_class(static_cast<std::uint8_t>(*copay_class));
  // A900 gives 1 and a released prescription adds 2, so both together give 3.
  std::int16_t sequence_flags = mark == "A900" ? kSequenceWithoutCard : 0;
  if (settings.pharmacist_name == "釋出處方箋"_b5) sequence_flags += kSequenceReleased;
  header.SetI16(VisitHeader::kSequenceFlags, sequence_flags);
  header.SetI16(VisitHeader::kRate115, 100);
  // An exempt code pays 0; any other pays 50.
  header.set_copay_amount(common::IsExemptCopayCode(copay) ? 0 : 50);
  header.SetChar(VisitHeader::kMark170, "4");
  // AC applies when the row type starts with '1' or the case is D2 or A3; anything else gets 01.
  bool ac = (!row.type.empty() && row.type[0] == '1') || case_type == "D2" || case_type == "A3";
  header.SetStr(VisitHeader::kMark171, 2, ac ? "AC" : "01");
  header.SetChar(VisitHeader::kMark174, "1");
  header.SetChar(VisitHeader::kMark174 + 1, "1");
  header.SetChar(VisitHeader::kMark174 + 2, "0");
  for (std::size_t i = 0; i < 3; ++i) {
    header.SetStr(VisitHeader::kProcedureCode1 + 10 * i, 9, "         ");
  }
  header.SetChar(VisitHeader::kBlank227, " ");
  header.SetStr(VisitHeader::kMark255, 4, "1");
  header.SetChar(VisitHeader::kMark260, "A");
  header.SetChar(VisitHeader::kMark260 + 1, "0");
  // Comes after the class is set, so A3, D2 and B1 keep the class of their original code (or '3')
  // while the code becomes 009 with rate and amount 0.
  if (case_type == "A3" || case_type == "D2" || case_type == "B1") {
    copay = "009";
    header.SetI16(VisitHeader::kRate115, 0);
    header.set_copay_amount(0);
  }
  header.set_copay_code(copay);
  // Checked against the final code, so a case that was rewritten to 009 never runs the newborn
  // check.
  if (copay == "903") NewbornCheck(context, place, header);

  // The service code uses the mark as stored in the header.
  result.service_code = ServiceCode(header.sequence_mark(), result.first_stage);
  return result;
}

}  // namespace hisconv::convert
