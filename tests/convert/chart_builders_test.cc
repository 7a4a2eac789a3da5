// The builders of one converted visit, run on a context set up in memory.

#include <gtest/gtest.h>

#include <cmath>

#include "common/date_time.h"
#include "common/error.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "convert/chart_context.h"
#include "convert/diagnoses.h"
#include "convert/order_lines.h"
#include "convert/visit_header.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

// Fixture rows name only the fields a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hisconv::convert {
namespace {

using namespace hisconv::literals;

// Dereferences the optional without a check, so only valid calendar dates are passed.
double Day(int y, int m, int d) { return *common::TryEncodeDate(y, m, d); }

// Turns name/value pairs into IniEntry rows in their given order, so settings lists can be built
// as if read from an INI file.
std::vector<common::IniEntry> Entries(
    std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<common::IniEntry> entries;
  for (const auto& [k, v] : list) entries.push_back({k, v});
  return entries;
}

class BuilderTest : public ::testing::Test {
 protected:
  // The clock stands at noon on 20 March 2024, while the visit is on 15 March 2024. Source chart
  // and patient are both 7, the number that appears in the log texts below.
  BuilderTest() : clock(Day(2024, 3, 20) + 0.5), context(ui, clock) {
    context.settings.doctor =
        NameValueList(Entries({{"王醫師"_b5, "A111111111"}, {"李醫師"_b5, "B1"}}));
    context.settings.clinic_type_no = "01";
    context.settings.pharmacist_name = "林藥師"_b5;
    context.settings.pharmacist_id = "A2";
    place.date_text = "1130315";
    place.visit_time = Day(2024, 3, 15);
    place.source_chart = 7;
    place.patient = 7;
    row.dorname = "王醫師"_b5;
  }

  // Resets only the visit before each build. Row, place, link and context persist between calls,
  // so state such as a pending health check mark or the list of doctors found carries from one
  // call to the next.
  HeaderResult Header(const VisitDetail* detail) {
    visit = store::NewVisit{};
    visit.header.set_patient_number(place.patient);
    return BuildVisitHeader(context, row, detail, place, link, visit);
  }

  testing::RecordingUiPort ui;
  common::FixedClock clock;
  ChartContext context;
  SourceVisit row;
  VisitPlace place;
  PatientLink link;
  store::NewVisit visit;
};

TEST_F(BuilderTest, DetailRowCaseTypesCopaymentAndRefills) {
  struct Case {
    std::string kind, pay_code, card;
    std::int64_t days, s_days;
    std::string case_type, copay;
    char copay_class;
    std::int16_t amount;
    std::uint8_t refill;
    bool chronic;
    std::string mark171;
  };
  // Columns: kind, pay code, card, days, s_days, then the expected case type, copay code, copay
  // class, copay amount, refill count, chronic flag and kMark171 text. Kind 04 with no days
  // becomes 09. Kind 04 with days and s_days becomes a chronic refill with count 3, while kind 08
  // gets the count without the flag. An unknown pay code becomes 000 and is logged, and an empty
  // one is treated as D10.
  const Case cases[] = {
      {"10", "D10", "0001", 3, 0, "A3", "009", '3', 0, '0', false, "AC"},
      {"04", "D10", "0001", 0, 0, "09", "D10", '3', 50, '0', false, "01"},
      {"04", "D10", "0001", 7, 21, "04", "D10", '3', 50, '3', true, "01"},
      {"08", "D10", "0001", 7, 21, "08", "D10", '3', 50, '3', false, "01"},
      {"01", "ZZZ", "0001", 3, 0, "01", "000", '0', 0, '0', false, "01"},
      {"01", "", "0001", 3, 0, "01", "D10", '3', 50, '0', false, "01"},
      {"01", "003", "0001", 3, 0, "01", "003", '1', 0, '0', false, "01"},
  };
  for (const Case& c : cases) {
    VisitDetail d;
    d.kind = c.kind;
    d.pay_code = c.pay_code;
    d.card = c.card;
    d.days = c.days;
    d.s_days = c.s_days;
    d.card1 = "0002";
    Header(&d);
    const store::VisitHeader& h = visit.header;
    SCOPED_TRACE(c.kind + "/" + c.pay_code);
    EXPECT_EQ(h.case_type(), c.case_type);
    EXPECT_EQ(h.copay_code(), c.copay);
    EXPECT_EQ(h.copay_class(), c.copay_class);
    EXPECT_EQ(h.copay_amount(), c.amount);
    // The refill count is stored as a digit character, so none is '0'.
    EXPECT_EQ(h.U8(store::VisitHeader::kRefillCount), c.refill);
    // Apart from the chronic refill bit, the flags are the same fixed value in every case.
    EXPECT_EQ(h.visit_flags() & ~store::VisitHeader::kFlagChronicRefill,
              store::VisitHeader::kFlagsAsWritten);
    EXPECT_EQ((h.visit_flags() & store::VisitHeader::kFlagChronicRefill) != 0, c.chronic);
    EXPECT_EQ(h.Str(store::VisitHeader::kMark171, 2), c.mark171);
  }
  // Only the unknown pay code of the fifth case writes to the log.
  EXPECT_EQ(ui.log, std::vector<std::string>{"不明部分負擔碼:"_b5 + "ZZZ"});
}

TEST_F(BuilderTest, CaseType08TakesTheCardDateOfAnyDecadeAndCard1) {
  VisitDetail d;
  d.kind = "08";
  d.days = 7;
  d.date_serno = "b30301";
  d.card1 = "0005";
  d.table_name = "xp11303.DBF";
  Header(&d);
  // The card date is read from date_serno with a lower case decade letter: b3 means ROC 113, so
  // 2024-03-01.
  EXPECT_DOUBLE_EQ(visit.header.F64(store::VisitHeader::kCardDate), Day(2024, 3, 1));
  EXPECT_EQ(visit.header.Str(store::VisitHeader::kCard1, 4), "0005");
  d.card1.reset();
  Header(&d);
  // With card1 absent, the builder logs the table name and still builds the header.
  EXPECT_EQ(ui.log.back(), "沒有CARD1欄位:"_b5 + "xp11303.DBF");
}

TEST_F(BuilderTest, TwoStageHealthCheckCarriesTheFirstStageMark) {
  VisitDetail first;
  first.card = "IC25";
  HeaderResult r1 = Header(&first);
  // A first-stage card IC25 is written with the mark IC23 and leaves IC23 pending in the link for
  // the next visit.
  EXPECT_EQ(visit.header.sequence_mark(), "IC23");
  EXPECT_EQ(r1.service_code, "25");
  EXPECT_EQ(link.pending_mark, "IC23");

  VisitDetail second;
  second.card = "IC26";
  HeaderResult r2 = Header(&second);
  // The second stage takes the pending mark from the link and clears it.
  EXPECT_EQ(visit.header.sequence_mark(), "IC23");
  EXPECT_TRUE(r2.first_stage);
  EXPECT_EQ(r2.service_code, "26");
  EXPECT_EQ(link.pending_mark, "");

  // A second stage without a first keeps its mark and is noted.
  HeaderResult r3 = Header(&second);
  // Because the previous call cleared the link, this call finds no pending mark.
  EXPECT_EQ(visit.header.sequence_mark(), "IC26");
  EXPECT_FALSE(r3.first_stage);
  EXPECT_EQ(ui.log.back(), "沒有第一階段健檢:"_b5 + "7");
}

TEST_F(BuilderTest, MarksWithoutDetailRowAndFixedMarks) {
  row.type = "1";
  // With no detail row, the marks come from row.type alone.
  Header(nullptr);
  EXPECT_EQ(visit.header.case_type(), "VA");
  EXPECT_EQ(visit.header.sequence_mark(), "SELF");
  EXPECT_EQ(visit.header.Str(store::VisitHeader::kMark171, 2), "AC");
  row.type = "A";
  Header(nullptr);
  EXPECT_EQ(visit.header.sequence_mark(), "A900");
  EXPECT_EQ(visit.header.prescription_days(), 3);
  EXPECT_EQ(visit.header.I16(store::VisitHeader::kSequenceFlags), 1);
  VisitDetail d;
  d.card = "X1";
  Header(&d);
  // With card X1 the mark is C001; with card X123 and kind E1 it is F000.
  EXPECT_EQ(visit.header.sequence_mark(), "C001");
  d.card = "X123";
  d.kind = "E1";
  Header(&d);
  EXPECT_EQ(visit.header.sequence_mark(), "F000");
}

TEST_F(BuilderTest, UnknownDoctorIsReplacedByTheFirstAndListedOnce) {
  row.dorname = "陳醫師"_b5;
  // Both calls use the same unknown name, which is listed once. The header gets the first doctor
  // of the settings list and that doctor's ID.
  Header(nullptr);
  Header(nullptr);
  EXPECT_EQ(visit.header.doctor_name(), "王醫師"_b5);
  EXPECT_EQ(visit.header.doctor_id(), "A111111111");
  EXPECT_EQ(context.doctors_found, std::vector<std::string>{"陳醫師"_b5});
  row.dorname = "護士小姐"_b5;
  // A second unknown name leaves the list at one entry.
  Header(nullptr);
  EXPECT_EQ(context.doctors_found.size(), 1u);
}

TEST_F(BuilderTest, ReferralHospitalNameFromTheHospitalList) {
  testing::TempDir dir;
  // The hospital list is a cp950 CSV with a header row and quoted code and name fields, read from
  // the program folder.
  testing::WriteFile(
      dir / "hospbsc.txt",
      common::Utf8ToCp950("醫事機構代碼,醫事機構名稱\r\n\"0401180014\",\"台大醫院\"\r\n"));
  context.program_folder = dir.path();
  VisitDetail d;
  d.transout = "Y";
  d.back6 = "0401180014";
  // A referral (transout Y) takes the name listed for the code in back6; a code not in the list is
  // kept as the text itself.
  EXPECT_EQ(Header(&d).hospital, "台大醫院"_b5);
  d.back6 = "999";
  EXPECT_EQ(Header(&d).hospital, "999");
  // The list is cached in the context, so it is reset before the folder is pointed at a missing
  // path; the reload then fails with Error.
  context.hospitals.reset();
  context.program_folder = dir / "missing";
  EXPECT_THROW(Header(&d), Error);
}

TEST(ComplaintTest, StripsTheSourceTokens) {
  SourceVisit row;
  // Each desc entry is trimmed and loses trailing tokens such as a number, Y or 004IC, and the
  // rest becomes one CC element.
  row.desc = {common::Utf8ToCp950(" 頭痛 "), common::Utf8ToCp950("咳嗽 流鼻水 100 Y"),
              common::Utf8ToCp950("發燒 004IC")};
  EXPECT_EQ(BuildComplaint(row, true), "<CC><name>"_b5 + "頭痛"_b5 + "</name></CC><CC><name>" +
                                           "咳嗽 流鼻水"_b5 + "</name></CC><CC><name>" + "發燒"_b5 +
                                           "</name></CC>");
  // Entries that are empty or hold only such tokens add nothing, and a false flag gives an empty
  // complaint even for real text.
  row.desc = {"", "150", "009"};
  EXPECT_EQ(BuildComplaint(row, true), "");
  row.desc = {"頭痛"_b5, "", ""};
  EXPECT_EQ(BuildComplaint(row, false), "");
}

TEST_F(BuilderTest, DiagnosesFromDxSickFixedCodesAndPreventiveCare) {
  // dx is keyed by source code and sick by its own keys; DXfix maps a sick entry's name to a dx
  // code.
  context.dx.Add("J00", {"J00", "急性鼻咽炎"_b5, ""});
  context.dx.Add("OLD", {"E119", "糖尿病"_b5, "01"});
  context.sick.Add("S1", {"Asthma NOS", "J459", "06"});
  context.sick.Add("S2", {"Old name", "X", ""});
  context.sick.Add("S3", {"Gone", "X", ""});
  context.settings.dxfix = NameValueList(Entries({{"Old name", "E119"}, {"Gone", "Q999"}}));

  row.sick_code = "J00";
  row.sic2 = "S1";
  row.sic3 = "ast1";
  // J00 found in dx gets origin 6. S1 found in sick brings its ICD and chronic codes with origin
  // 5. ast1 gives the fixed code 49390 with chronic code 06.
  auto list = BuildDiagnoses(context, row, "0001", 7);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].code(), "J00");
  EXPECT_EQ(list[0].origin(), 6);
  EXPECT_EQ(list[1].code(), "J459");
  EXPECT_EQ(list[1].chronic_code(), "06");
  EXPECT_EQ(list[1].origin(), 5);
  EXPECT_EQ(list[2].code(), "49390");
  EXPECT_EQ(list[2].chronic_code(), "06");

  // A health check replaces SICK_CODE; a DXfix name maps to DX; a missing target drops it.
  row.sick_code = "J00";
  row.sic2 = "S2";
  row.sic3 = "S3";
  // With card IC21, the health check code Z008 takes the place of J00. The name of S2 maps through
  // DXfix to E119, while the name of S3 maps to Q999, which dx lacks, so that diagnosis is dropped
  // and logged.
  list = BuildDiagnoses(context, row, "IC21", 7);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code(), "Z008");
  EXPECT_EQ(list[0].name(), "成人健檢"_b5);
  EXPECT_EQ(list[1].code(), "E119");
  EXPECT_EQ(list[1].origin(), 6);
  EXPECT_EQ(ui.log.back(), "OPD.mdb找不到取代ICD10診斷:"_b5 + "Gone" + " 病歷號:"_b5 + "7");

  // Unknown codes: logged once, kept as NOCODE with the source code as name.
  row = SourceVisit{};
  row.sick_code = "ZZ9";
  BuildDiagnoses(context, row, "0001", 7);
  // The unknown code is built for patients 7 and 8 but logged once, with the first patient number.
  list = BuildDiagnoses(context, row, "0001", 8);
  EXPECT_EQ(list[0].code(), "NOCODE");
  EXPECT_EQ(list[0].name(), "ZZ9");
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(),
                       "OPD.mdb找不到ICD10診斷:"_b5 + "ZZ9" + " 病歷號:"_b5 + "7"),
            1);
  row.sick_code.clear();
  // With no codes at all, one placeholder diagnosis with origin 0 is returned.
  list = BuildDiagnoses(context, row, "0001", 7);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name(), "[No Diagnosis]");
  EXPECT_EQ(list[0].origin(), 0);
}

TEST(PaymentRateTest, ByClassMarkAgeAndEmergency) {
  const double visit = Day(2024, 3, 15);
  const double baby = Day(2024, 1, 10);  // 2 months
  const double child = Day(2019, 3, 1);  // 5 years
  const double adult = Day(1980, 1, 1);
  struct Case {
    std::uint16_t word;
    std::string code, mark;
    bool emergency;
    double birth;
    std::int32_t rate;
  };
  // Columns: class word, code, mark, emergency flag, birth date and expected rate. Word 16 with
  // mark F gives 20000 at two months old, 16000 at five years and 10000 for an adult, so age is
  // taken at the visit date. For word 64 the code and the emergency flag change the rate.
  const Case cases[] = {
      {2, "A1", "", false, adult, 10000},      {16, "X", "", false, adult, 10000},
      {16, "X", "F", false, baby, 20000},      {16, "X", "F", false, child, 16000},
      {16, "X", "E", false, adult, 10000},     {32, "X", "E(U15)", false, baby, 17500},
      {128, "X", "", false, adult, 10500},     {0x200, "X", "", false, adult, 10000},
      {64, "62001C", "", false, adult, 15300}, {64, "62001C", "", true, baby, 28300},
      {64, "96001C", "", true, adult, 17000},  {64, "96002C", "", false, adult, 10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaymentRate(c.word, c.code, c.mark, c.emergency, c.birth, visit), c.rate)
        << c.word << " " << c.code << " " << c.mark;
  }
}

TEST(ServiceCodeTest, HealthCheckAndPreventiveServices) {
  // The second argument moves a health check to another service code, IC21 to 23 and IC24 to 28.
  // The IC prefix matches in either case, and IC51 or a card without that prefix gives no service.
  EXPECT_EQ(ServiceCode("IC21", false), "21");
  EXPECT_EQ(ServiceCode("IC21", true), "23");
  EXPECT_EQ(ServiceCode("IC24", true), "28");
  EXPECT_EQ(ServiceCode("ic45", false), "45");
  EXPECT_EQ(ServiceCode("IC51", false), "");
  EXPECT_EQ(ServiceCode("0001", false), "");
}

class OrderTest : public BuilderTest {
 protected:
  OrderTest() {
    // The catalogue is keyed by tname. The status and unit of SYR, the dosage form of SUP and the
    // insurance code 21 of CHECK drive the cases below, and REF is the referral fee line.
    context.mx.Add({.tname = "PANA",
                    .insucode = "A001",
                    .sname = "Panadol",
                    .mx_class = "oral",
                    .unit = 1,
                    .insuprice = 2});
    context.mx.Add({.tname = "SYR",
                    .insucode = "A002",
                    .mx_class = "oral",
                    .unit = 2,
                    .status = 0x20,
                    .insuprice = 30});
    context.mx.Add({.tname = "GAUZE",
                    .insucode = "M001",
                    .mx_class = "material",
                    .unit = 8,
                    .insuprice = 12.3});
    context.mx.Add({.tname = "SUP",
                    .insucode = "A003",
                    .mx_class = "topical",
                    .unit = 1,
                    .dxtype = "栓劑"_b5,
                    .insuprice = 5});
    context.mx.Add({.tname = "CHECK",
                    .insucode = "21",
                    .sname = "成健"_b5,
                    .mx_class = "OPD",
                    .insuprice = 520,
                    .p2 = "x",
                    .p24 = "P24TEXT"});
    context.mx.Add({.tname = "REF", .insucode = "01036C", .mx_class = "OPD", .insuprice = 100});
    // QOD gets a usage rate of 500, and 3X1 is rewritten to TID.
    context.settings.usage_rates =
        reference::UsageRateList::FromEntries(Entries({{"QOD", "500"}}), "KESTRO.INI");
    context.settings.use_method_fix = NameValueList(Entries({{"3X1", "TID"}}));
  }

  // A header with copayment D10, so that catalogue lines are claimed.
  void ClaimedHeader() {
    VisitDetail d;
    d.pay_code = "D10";
    Header(&d);
  }

  // Fills the drug, usage, days and quantity slots in order from a fresh row and clears the
  // orders, so lines from the previous call never carry over; the header from the last Header call
  // stays.
  void Orders(std::initializer_list<std::tuple<std::string, std::string, int, double>> lines,
              const HeaderResult& result = {}) {
    row = SourceVisit{};
    int j = 0;
    for (const auto& [drug, usage, days, qty] : lines) {
      row.drug[j] = drug;
      row.usage[j] = usage;
      row.days[j] = days;
      row.quantity[j] = qty;
      ++j;
    }
    visit.orders.clear();
    BuildOrderLines(context, row, place, result, visit);
  }
};

TEST_F(OrderTest, UsageSelfPaidGroundAndFixes) {
  ClaimedHeader();
  // The trailing X of TIDX makes the line self-paid: usage TID, flag 8, price 0. QDS becomes QD
  // and gets a preparation, while HS gets none. QOD keeps its rate of 500, 3X1 is fixed to TID,
  // and an unparsed usage becomes ASORDER and is logged.
  Orders({{"PANA", "TIDX", 3, 1},
          {"PANA", "QDS", 3, 1},
          {"PANA", "HS", 3, 1},
          {"PANA", "QOD", 3, 1},
          {"PANA", "3X1", 3, 1},
          {"PANA", "??Q", 3, 1}});
  ASSERT_EQ(visit.orders.size(), 6u);
  const auto& self_paid = visit.orders[0].entry;
  EXPECT_EQ(self_paid.usage(), "TID");
  EXPECT_EQ(self_paid.flags() & 8, 8);
  EXPECT_EQ(self_paid.unit_price(), 0);
  EXPECT_EQ(visit.orders[1].entry.usage(), "QD");
  EXPECT_EQ(visit.orders[1].entry.preparation(), "磨粉"_b5);
  EXPECT_EQ(visit.orders[2].entry.preparation(), "");
  EXPECT_EQ(visit.orders[3].entry.usage(), "QOD");
  EXPECT_FLOAT_EQ(visit.orders[3].entry.rate_index(), 500);
  EXPECT_EQ(visit.orders[4].entry.usage(), "TID");
  EXPECT_EQ(visit.orders[5].entry.usage(), "ASORDER");
  EXPECT_EQ(ui.log.back(), "不明使用頻率語法:["_b5 + "??Q]");
}

TEST_F(OrderTest, DosesQuantitiesRoutesAndClamping) {
  ClaimedHeader();
  // PANA TID for 3 days at 3 gives quantity 9 and a dose of 100, and the dose stays 100 with 0
  // days. The status and unit of SYR make the quantity one bottle, and the suppository form of SUP
  // gives the RECT route. Days of 70000 do not fit, so they are kept at 65535 and logged.
  Orders({{"PANA", "TID", 3, 3},
          {"PANA", "TID", 0, 3},
          {"SYR", "TID", 3, 1},
          {"SUP", "QD", 2, 1},
          {"PANA", "STAT", 1, 400},
          {"PANA", "QD", 70000, 1}});
  ASSERT_EQ(visit.orders.size(), 6u);
  EXPECT_FLOAT_EQ(visit.orders[0].entry.quantity(), 9);
  EXPECT_EQ(visit.orders[0].entry.dose(), 100);
  EXPECT_EQ(visit.orders[1].entry.dose(), 100);
  EXPECT_EQ(visit.orders[2].entry.quantity_unit(), "bot");
  EXPECT_FLOAT_EQ(visit.orders[2].entry.quantity(), 1);
  EXPECT_EQ(visit.orders[3].entry.route(), "RECT");
  // STAT 400: a dose of 40000 does not fit the field: kept at its largest value and noted.
  EXPECT_EQ(visit.orders[4].entry.dose(), 32767);
  EXPECT_EQ(visit.orders[5].entry.days(), 65535);
  EXPECT_NE(std::find(ui.log.begin(), ui.log.end(),
                      "欄位數值超出範圍:"_b5 + "days=70000" + " 病歷號:"_b5 + "7"),
            ui.log.end());
}

TEST_F(OrderTest, UnknownCodesDefaultOrdersAndPoints) {
  ClaimedHeader();
  Orders({{"GAUZE", "ASORDER", 1, 2}, {"NOPE", "QD", 1, 1}, {"PANA", "TID", 3, 1}});
  // NOPE appears in two builds but is logged once.
  Orders({{"NOPE", "QD", 1, 1}});
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "OPD.mdb找不到處置:["_b5 + "NOPE] 7"), 1);
  Orders({{"GAUZE", "ASORDER", 1, 2}, {"PANA", "TID", 3, 1}});
  ASSERT_EQ(visit.orders.size(), 2u);
  // The gauze line, two units at 12.3 under the rate 10500, gives 26 material points. PANA, 3
  // units at price 2, gives 6 drug points, which the header stores twice.
  EXPECT_EQ(visit.orders[0].entry.payment_rate(), 10500);
  EXPECT_EQ(visit.orders[0].entry.flags() & 0x400, 0x400);
  EXPECT_EQ(visit.header.material_points(), 26);
  EXPECT_EQ(visit.header.drug_points(), 6);
  EXPECT_EQ(visit.header.I32(store::VisitHeader::kDrugPointsCopy), 6);
}

TEST_F(OrderTest, ServiceLineOfAHealthCheckVisit) {
  ClaimedHeader();
  HeaderResult check;
  check.service_code = "21";
  // A service code of 21 in the header result appends a line for the catalogue entry coded 21
  // after the drug lines. It carries that entry's p24 text and its 520 treatment points.
  Orders({{"PANA", "TID", 3, 1}}, check);
  ASSERT_EQ(visit.orders.size(), 2u);
  const auto& line = visit.orders[1].entry;
  EXPECT_EQ(line.code(), "21");
  EXPECT_EQ(line.usage(), "ASORDER");
  EXPECT_EQ(line.payment_rate(), 10000);  // 100 read as percent when the points are summed
  EXPECT_EQ(line.p24(), "P24TEXT");
  EXPECT_EQ(visit.header.treatment_points(), 520);
  // When the visit already orders that entry, no second service line is added.
  Orders({{"CHECK", "ASORDER", 1, 1}}, check);
  EXPECT_EQ(visit.orders.size(), 1u);
  check.service_code = "45";
  // A service code with no catalogue entry is logged with the patient number.
  Orders({}, check);
  EXPECT_EQ(ui.log.back(), "OPD.mdb找不到處置:["_b5 + "45] 7");
}

TEST_F(OrderTest, ReferralFeeCarriesTheHospitalText) {
  ClaimedHeader();
  HeaderResult referral;
  referral.hospital = "台大醫院"_b5;
  // With a hospital in the header result, the referral fee line gets a text whose second slot
  // holds the hospital name, and its unit price is 0.
  Orders({{"REF", "ASORDER", 1, 1}}, referral);
  ASSERT_EQ(visit.orders.size(), 1u);
  EXPECT_TRUE(visit.orders[0].entry.has_text());
  EXPECT_EQ(visit.orders[0].text, "<醫院><台大醫院><科別><醫師>< >< >< >< >"_b5);
  EXPECT_EQ(visit.orders[0].entry.unit_price(), 0);
}

}  // namespace
}  // namespace hisconv::convert
