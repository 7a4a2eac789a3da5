/*
 * Checks the correction of chart visits, their orders and patient records from claim XML held in
 * monthly zip archives. Table cases cover the text reader: ReadChildValues, FindClosingTag and
 * ChildValue. ApplyClaimOrder is run on single orders against hand-built pdata strings. Whole runs
 * of CorrectChartsFromClaims use a small store that the ClaimRunTest fixture writes into a temp
 * folder, with archives named by month key under the source folder's "02" folder. The fixture's
 * fixed clock, recording UI and stop flag are shared by each run, and some tests set the stop flag
 * to end a run early. The last tests drive the CRSfixbyINSUClick button handler on an RsPage.
 */
#include "convert/claim_correction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/claims_step.h"
#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/zip_archive.h"
#include "store/chart_file.h"
#include "store/patient_file.h"
#include "store/small_store.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::convert {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using testing::RecordingUiPort;
using testing::TempDir;

// ---- the textual reader ----

TEST(ClaimReaderTest, ReadChildValuesCases) {
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t from;
    std::string element;
    // A result of 0 means the element was not found or was malformed.
    std::size_t result;  // 0, or the position after the closing tag
    std::vector<std::string> lines;
  };
  std::string flat = "<a><d1>01</d1><D2> x </D2></a>";
  std::string nested = "<ddata><dhead><d1>08</d1></dhead><dbody><d3>A1</d3></dbody></ddata>";
  std::string same_name = "<p><p>1</p><q>2</q></p>";
  // Positions count from one. For flat, which is 30 characters long, the result is 31, just past
  // "</a>". A from of 2 starts past the opening "<", so the "a" element is not found.
  const Case cases[] = {
      // Children are read whatever the case of their tags; values are raw.
      {"flat", flat, 1, "a", flat.size() + 1, {"d1=01", "D2= x "}},
      // A child's value holds its nested elements whole.
      {"nested", nested, 1, "ddata", nested.size() + 1, {"dhead=<d1>08</d1>", "dbody=<d3>A1</d3>"}},
      {"inner element", nested, 1, "dbody", nested.find("</ddata>") + 1, {"d3=A1"}},
      // A child named like the element raises the depth, so the inner closing tag is not the end;
      // the nested element itself is not listed.
      {"same name nested", same_name, 1, "p", same_name.size() + 1, {"q=2"}},
      // The element is found only at or after `from`.
      {"from past the element", flat, 2, "a", 0, {}},
      {"absent element", flat, 1, "b", 0, {}},
      {"opening tag is case sensitive", "<A><d1>1</d1></A>", 1, "a", 0, {}},
      {"empty text", "", 1, "a", 0, {}},
      // Malformed: a child without its closing tag, a "<" without ">", no closing tag at all.
      {"unclosed child", "<a><d1>01</a>", 1, "a", 0, {}},
      {"no closing bracket", "<a><d1", 1, "a", 0, {}},
      {"no closing tag", "<a><d1>1</d1>", 1, "a", 0, {"d1=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts with a stale line so each case shows that the call replaces it.
    std::vector<std::string> list = {"stale"};
    EXPECT_EQ(ReadChildValues(c.text, c.from, c.element, list), c.result);
    // The list is checked only when something is expected. The "no closing tag" case returns 0 yet
    // keeps the child it read before failing, while other failures leave the list unchecked.
    if (c.result != 0 || !c.lines.empty()) {
      EXPECT_EQ(list, c.lines);
    }
  }
}

TEST(ClaimReaderTest, FindClosingTagCountsNestedElementsOfTheSameTag) {
  std::string text = "<x><X>a</x>b</X>";
  // Opened just before position 4 (after "<x>"): the nested <X>…</x> pair is skipped.
  EXPECT_EQ(FindClosingTag(" x ", text, 4), text.rfind("</X>") + 1);
  EXPECT_EQ(FindClosingTag("y", text, 4), 0u);
  // A start of 0 gives 0.
  EXPECT_EQ(FindClosingTag("x", text, 0), 0u);
}

TEST(ClaimReaderTest, ChildValueTakesTheFirstLineOfATagAndEmptyWhenAbsent) {
  // Only the first line whose tag matches is taken, and "d1" does not match "d10". The value is
  // split at the first "=", so "d10" yields "x=y".
  std::vector<std::string> list = {"d1=01", "D1=02", "d10=x=y"};
  EXPECT_EQ(ChildValue(list, "d1"), "01");
  EXPECT_EQ(ChildValue(list, "d10"), "x=y");
  EXPECT_EQ(ChildValue(list, "d2"), "");
}

// ---- orders ----

std::string Pdata(const std::string& code, const std::string& more) {
  // Builds one pdata element whose p4 holds the order code, followed by whatever other fields are
  // given.
  return "<pdata><p4>" + code + "</p4>" + more + "</pdata>";
}

store::OrderEntry SampleOrder(const std::string& code) {
  store::OrderEntry o;
  o.set_code(code);
  o.set_dose(100);
  o.set_usage("TID");
  o.set_unit_price(0.5f);
  o.set_quantity(9.0f);
  o.set_visit_time(45000.375);
  return o;
}

TEST(ApplyClaimOrderTest, WritesTheFirstElementOfTheCode) {
  // "X1" does not match and " A01 " matches once trimmed. The later "A01" element is ignored, so
  // its p5 of 7 never shows.
  std::string pdata = Pdata("X1", "<p5>9</p5>") +
                      Pdata(" A01 ",
                            "<p1>3</p1><p2>1</p2><p3>1</p3><p5>1.5</p5><p6> L </p6><p7>QID</p7>"
                            "<p8>1.23456</p8><p9>PO</p9><p10>12.5</p10><p11>2.25</p11>"
                            "<p14>11203160930</p14><p16>B123456789</p16><p17>N</p17>"
                            "<p18></p18><p19>R1</p19><p20>01X</p20>") +
                      Pdata("A01", "<p5>7</p5>");
  store::OrderEntry o = SampleOrder("A01");
  ASSERT_TRUE(ApplyClaimOrder(o, pdata, "04"));
  // The dose is stored as p5 × 100, so 1.5 gives 150.
  EXPECT_EQ(o.dose(), 150);
  // p6 is trimmed from " L " to "L".
  EXPECT_EQ(o.Str(79, 6), "L");
  EXPECT_EQ(o.usage(), "QID");
  EXPECT_EQ(o.payment_rate(), 123);  // 1.2346 (four decimals) × 100, rounded
  EXPECT_EQ(o.route(), "PO");
  EXPECT_EQ(o.days(), 3);
  EXPECT_FLOAT_EQ(o.quantity(), 12.5f);
  EXPECT_FLOAT_EQ(o.unit_price(), 2.25f);
  // p14 carries the date 1120316 and, in its last four digits, the time 09:30, which is checked as
  // a fraction of the day.
  EXPECT_EQ(common::DateToRoc(o.F64(146)), "1120316");
  EXPECT_NEAR(o.F64(146) - static_cast<int>(o.F64(146)), (9.5 * 3600 + 1.001) / 86400, 1e-7);
  EXPECT_EQ(o.F64(154), 45000.375);  // p15 absent: kept
  EXPECT_EQ(o.drug_kind(), '1');
  EXPECT_EQ(o.U8(175), '1');
  EXPECT_EQ(o.p24(), "B123456789");
  EXPECT_EQ(o.U8(187), 'N');
  // The empty p18 leaves a space.
  EXPECT_EQ(o.U8(188), ' ');
  EXPECT_EQ(o.Str(189, 13), "R1");
  // p20 "01X" is cut to two characters.
  EXPECT_EQ(o.department(), "01");
}

TEST(ApplyClaimOrderTest, PaymentRateAsPercentageOrFractionAndFieldsHeldToTheirRange) {
  struct Case {
    std::string_view name;
    std::string fields;
    std::int16_t payment_rate;
    std::int16_t dose;
  };
  // A p8 of 1.53 is read as a fraction and becomes 153, while 100.00 and 183.00 are taken as they
  // stand.
  const Case cases[] = {
      // NHI claim files write p8 as a percentage.
      {"percentage", "<p5>1</p5><p8>100.00</p8>", 100, 100},
      {"percentage above 100", "<p5>1</p5><p8>183.00</p8>", 183, 100},
      // The fraction form (1 = 100 %).
      {"fraction", "<p5>1</p5><p8>1.53</p8>", 153, 100},
      // A dose beyond the int16 field is held at its limit instead of wrapping.
      {"dose too large", "<p5>400</p5><p8>100</p8>", 100, 32767},
      {"dose too small", "<p5>-400</p5><p8>100</p8>", 100, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::OrderEntry o = SampleOrder("A01");
    ASSERT_TRUE(ApplyClaimOrder(o, Pdata("A01", c.fields), "04"));
    EXPECT_EQ(o.payment_rate(), c.payment_rate);
    EXPECT_EQ(o.dose(), c.dose);
  }
}

TEST(ApplyClaimOrderTest, KeepsTheEntryOrItsUnitPriceWhereTheClaimSaysSo) {
  struct Case {
    std::string_view name;
    std::string pdata;
    std::string case_type;
    bool changed;
    float unit_price;
    std::int16_t dose;
  };
  // A matching case returns true even when the unit price is kept for case type 01. Any case that
  // returns false leaves the whole entry equal to its copy taken before.
  const Case cases[] = {
      {"code absent from the claim", Pdata("B02", "<p5>2</p5>"), "04", false, 0.5f, 100},
      {"code only inside another field", Pdata("B02", "<p16>A01</p16>"), "04", false, 0.5f, 100},
      {"no pdata at all", "", "04", false, 0.5f, 100},
      {"case type 01 keeps the unit price", Pdata("A01", "<p11>7</p11>"), "01", true, 0.5f, 100},
      {"dose not a number defaults to 1", Pdata("A01", "<p5>x</p5><p11>7</p11>"), "04", true, 7.0f,
       100},
      {"malformed element ends the scan", "<pdata><p4>A01</p4><p5>2</pdata>", "04", false, 0.5f,
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::OrderEntry o = SampleOrder("A01");
    store::OrderEntry before = o;
    EXPECT_EQ(ApplyClaimOrder(o, c.pdata, c.case_type), c.changed);
    if (!c.changed) {
      EXPECT_EQ(o, before);
    }
    EXPECT_FLOAT_EQ(o.unit_price(), c.unit_price);
    EXPECT_EQ(o.dose(), c.dose);
  }
}

// ---- whole runs over a small data set ----

struct ClaimSpec {
  // These defaults match patient 1's ID and visit 2 on 2023-03-16 (1120316) in the small store,
  // with copay code D10 and d29 "0001".
  std::string d1 = "04";
  std::string d3 = "A123456781";
  std::string d9 = "1120316";
  std::string d10;
  std::string d15 = "D10";
  std::string d29 = "0001";
  std::string fields;  // further d fields
  std::string pdata;
};

std::string ClaimXml(const std::vector<ClaimSpec>& cases) {
  // The document uses CRLF line breaks and is compared byte for byte with the copy the run keeps.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"Big5\"?>\r\n<outpatient><tdata><t1>10</t1>"
      "</tdata>\r\n";
  for (const ClaimSpec& c : cases) {
    xml += "<ddata>\r\n<dhead><d1>" + c.d1 + "</d1><d2>1</d2></dhead>\r\n<dbody><d3>" + c.d3 +
           "</d3><d9>" + c.d9 + "</d9>";
    // d10 is written only when set. Case type 08 matches on it.
    if (!c.d10.empty()) xml += "<d10>" + c.d10 + "</d10>";
    xml += "<d15>" + c.d15 + "</d15><d29>" + c.d29 + "</d29>" + c.fields + c.pdata +
           "</dbody>\r\n</ddata>\r\n";
  }
  return xml + "</outpatient>\r\n";
}

class ClaimRunTest : public ::testing::Test {
 protected:
  // The clock is fixed at noon on 2023-04-10. The split date of 2023-03-01 puts the first month at
  // 11203.
  ClaimRunTest() : clock_(*common::TryEncodeDate(2023, 4, 10) + 0.5) {
    folders_.source_folder = dir_ / "src";
    folders_.target_root = dir_ / "T";
    // The store folder is named by clinic ID under "Vornelo", the same layout the button test
    // expects in VorneloFolder.
    folders_.vornelo_folder = dir_ / "T" / "Vornelo" / "3501234567";
    fs::create_directories(folders_.source_folder / "02");
    store_ = testing::WriteSmallStore(folders_.vornelo_folder);
    settings_.split_date = *common::TryEncodeDate(2023, 3, 1);
    settings_.start_date = "1000101";
  }

  void WriteArchive(const std::string& key, const std::string& xml,
                    const std::string& entry = "TOTFA.XML") {
    // Each archive is named by its month key plus "XML.zip", and its claim entry defaults to
    // TOTFA.XML.
    data::ZipWriter zip(folders_.source_folder / "02" / (key + "XML.zip"));
    zip.AddBytes(entry, xml);
    zip.Close();
  }

  ClaimCorrectionResult Run() {
    return CorrectChartsFromClaims(folders_, settings_, clock_, ui_, stop_);
  }

  store::VisitBlock Visit(int k) {
    // A new reader each time reads what the run wrote to disk.
    store::ChartReader reader(folders_.vornelo_folder);
    return reader.ReadVisit(store_.visits.at(k));
  }
  const store::OrderEntry& Order(const store::VisitBlock& v) {
    for (const auto& b : v.blocks) {
      // Returns the visit's first order line and throws if the visit has none.
      if (b.tag == store::kTagOrder) return std::get<store::OrderLine>(b.payload).entry;
    }
    throw std::runtime_error("no order");
  }
  store::PatientRecord Patient(std::int32_t n) {
    store::PatientRecord r;
    EXPECT_TRUE(store::LoadPatientRecord(folders_.vornelo_folder, n, r));
    return r;
  }

  TempDir dir_;
  common::ConversionFolders folders_;
  testing::SmallStore store_;
  ClaimCorrectionSettings settings_;
  common::FixedClock clock_;
  RecordingUiPort ui_;
  std::atomic<bool> stop_{false};
};

TEST_F(ClaimRunTest, CorrectsTheMatchingVisitItsOrdersAndThePatientRecord) {
  ClaimSpec c;
  c.fields =
      "<d4>E1</d4><d8> 01 </d8><d14>4</d14><d24>0HBDXZZ</d24><d27>28</d27><d30>B1</d30>"
      "<d31>C2</d31><d32>120</d32><d33>330</d33><d34>7</d34><d40>50</d40><d44>84</d44>"
      "<d45>1120101</d45><d48>G5</d48>";
  c.pdata = Pdata("A012345100", "<p5>2</p5><p10>56</p10>");
  WriteArchive("11203", ClaimXml({c}));
  store::VisitBlock untouched_before = Visit(0);

  ClaimCorrectionResult r = Run();
  EXPECT_EQ(r.end, ClaimCorrectionEnd::kCompleted);
  EXPECT_EQ(r.months, 1);
  EXPECT_EQ(r.visits_changed, 1);
  EXPECT_EQ(r.orders_changed, 1);
  // The label CRSgono shows the archive being read.
  EXPECT_EQ(ui_.log.front(), "用健保申報檔修正病歷"_b5);
  EXPECT_EQ(ui_.labels["CRSgono"], "11203XML.zip");

  store::VisitBlock v = Visit(2);  // patient 1 on 2023-03-16
  ASSERT_TRUE(v.complete());
  const store::VisitHeader& h = *v.header();
  EXPECT_EQ(h.patient_number(), 1);
  EXPECT_EQ(h.doctor_name(), "李醫師"_b5);  // not a claim field: kept
  EXPECT_EQ(h.doctor_id(), "B1");
  EXPECT_EQ(h.pharmacist_id(), "C2");
  EXPECT_EQ(h.copay_class(), '3');
  EXPECT_EQ(h.copay_code(), "D10");
  EXPECT_EQ(h.visit_flags(), 0x1043);
  EXPECT_EQ(h.copay_amount(), 50);
  EXPECT_EQ(h.drug_points(), 120);
  EXPECT_EQ(h.I32(135), 0);  // the copy of the drug points is not a claim field
  EXPECT_EQ(h.treatment_points(), 330);
  EXPECT_EQ(h.material_points(), 7);
  EXPECT_EQ(h.department(), "01");
  EXPECT_EQ(h.U8(154), '3');
  EXPECT_EQ(h.case_type(), "04");
  EXPECT_EQ(h.Str(158, 2), "E1");
  EXPECT_EQ(h.Str(161, 2), "");
  EXPECT_EQ(h.U8(170), '4');
  EXPECT_EQ(h.Str(171, 2), "");
  EXPECT_EQ(h.Str(179, 9), "0HBDXZZ");
  EXPECT_EQ(h.prescription_days(), 28);
  EXPECT_EQ(h.F64(211), 0.0);
  EXPECT_EQ(common::DateToRoc(h.F64(219)), "1120101");
  EXPECT_EQ(h.U16(233), 84);
  EXPECT_EQ(h.Str(244, 10), "G5");
  // p5 of 2 gives a dose of 200, and p10 sets the quantity.
  EXPECT_EQ(Order(v).dose(), 200);
  EXPECT_FLOAT_EQ(Order(v).quantity(), 56.0f);

  // The patient's other visit (other day) and the other patient's visits are untouched.
  EXPECT_EQ(Visit(0).blocks.size(), untouched_before.blocks.size());
  // The other visit's header compares equal to its copy taken before the run.
  EXPECT_EQ(*Visit(0).header(), *untouched_before.header());
  EXPECT_EQ(Patient(1).copay_class(), '3');
  EXPECT_EQ(Patient(1).copay_code(), "D10");
  // The checksum is recomputed after the copay fields change.
  EXPECT_EQ(Patient(1).checksum(), store::PatientChecksum(Patient(1)));

  std::optional<fs::path> copy =
      common::ResolveIgnoreCase(folders_.vornelo_folder, "INSUdata/M11203.XML");
  ASSERT_TRUE(copy);
  EXPECT_EQ(common::ReadFileText(*copy), ClaimXml({c}));
}

TEST_F(ClaimRunTest, CaseTypesSelectTheMatchDateAndTheCopaymentClass) {
  struct Case {
    std::string_view name;
    ClaimSpec claim;
    int visit;  // index of the visit that must match
    char copay_class;
    std::string mark171;
    double second_date;  // offset 211
    std::string patient_copay;
  };
  ClaimSpec refill;
  refill.d1 = "08";
  refill.d9 = "1120301";
  // Case type 08 matches the visit on d10's date, and d9 (2023-03-01) is stored as the second
  // date.
  refill.d10 = "1120316";
  ClaimSpec vaccine;
  vaccine.d1 = "A3";
  vaccine.d9 = "1120316";
  vaccine.d15 = "001";  // class 9 in the table
  ClaimSpec unknown_copay;
  unknown_copay.d15 = "Q99";
  unknown_copay.fields = "<d27>0</d27><d44>30</d44>";
  // A3 stores class 3 and the mark "AC" even though its code is class 9 in the table.
  const Case cases[] = {
      {"08 matches on d10 and keeps d9", refill, 2, '3', "", *common::TryEncodeDate(2023, 3, 1),
       "D10"},
      {"A3 forces class 3 and AC", vaccine, 2, '3', "AC", 0, "001"},
      {"unknown copayment code", unknown_copay, 2, '0', "", 0, "000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is rewritten for each case so that every case starts from the same visits and
    // patients.
    testing::WriteSmallStore(folders_.vornelo_folder);
    WriteArchive("11203", ClaimXml({c.claim}));
    // The log is cleared so that the unknown-code line is looked for only in this case's run.
    ui_.log.clear();
    EXPECT_EQ(Run().visits_changed, 1);
    const store::VisitHeader& h = *Visit(c.visit).header();
    EXPECT_EQ(h.copay_class(), static_cast<std::uint8_t>(c.copay_class));
    EXPECT_EQ(h.Str(171, 2), c.mark171);
    EXPECT_EQ(h.F64(211), c.second_date);
    EXPECT_EQ(h.U8(154), ' ');  // d27 absent or 0: no refill count, no division
    EXPECT_EQ(Patient(1).copay_code(), c.patient_copay);
    if (c.patient_copay == "000") {
      EXPECT_NE(std::find(ui_.log.begin(), ui_.log.end(), "不明部分負擔碼:Q99"_b5), ui_.log.end());
    }
  }
}

TEST_F(ClaimRunTest, AReleasedPrescriptionKeepsItsDrugPoints) {
  store::VisitBlock v = Visit(2);
  for (const auto& b : v.blocks) {
    if (b.tag != store::kTagHeader) continue;
    store::VisitHeader h = std::get<store::VisitHeader>(b.payload);
    h.set_pharmacist_name("釋出處方箋"_b5);
    h.SetI32(139, 77);
    // The header gets the pharmacist name this test's name calls a released prescription and drug
    // points of 77. The claim's d32 of 120 is then not applied, while its d33 is.
    store::RewriteBlockInPlace(store::ChartFilePath(folders_.vornelo_folder, 0), b.offset,
                               store::kTagHeader, h.span());
  }
  ClaimSpec c;
  c.fields = "<d32>120</d32><d33>5</d33>";
  WriteArchive("11203", ClaimXml({c}));
  Run();
  EXPECT_EQ(Visit(2).header()->drug_points(), 77);
  EXPECT_EQ(Visit(2).header()->treatment_points(), 5);
}

TEST_F(ClaimRunTest, ACaseThatMatchesNoVisitChangesOnlyThePatientRecord) {
  ClaimSpec c;
  // d29 "0002" matches none of patient 1's visits, yet the patient record still takes the claim's
  // copay code.
  c.d29 = "0002";
  c.d15 = "001";
  WriteArchive("11203", ClaimXml({c}));
  store::VisitBlock before = Visit(2);
  ClaimCorrectionResult r = Run();
  EXPECT_EQ(r.visits_changed, 0);
  EXPECT_EQ(*Visit(2).header(), *before.header());
  EXPECT_EQ(Patient(1).copay_code(), "001");
}

TEST_F(ClaimRunTest, AnUnknownIdSkipsOnlyItsOwnCase) {
  ClaimSpec stranger;
  stranger.d3 = "Z999999999";
  ClaimSpec known;
  known.d3 = " a123456781 ";  // trimmed, and the index ignores letter case
  WriteArchive("11203", ClaimXml({stranger, known}));
  ClaimCorrectionResult r = Run();
  // The unknown ID is counted and logged, and the following case for a known patient is still
  // applied.
  EXPECT_EQ(r.unknown_patients, 1);
  EXPECT_EQ(r.visits_changed, 1);
  EXPECT_NE(std::find(ui_.log.begin(), ui_.log.end(), "病人資料庫內找不到ID:Z999999999"_b5),
            ui_.log.end());
}

TEST_F(ClaimRunTest, MonthsRunFromTheFirstMonthAndSkipMissingOrEarlyArchives) {
  ClaimSpec april;
  april.d3 = "A123456782";
  april.d9 = "1120317";  // patient 2's 2023-03-17 visit is claimed in the next month
  april.d15 = "001";
  ClaimSpec february;
  february.d15 = "002";
  WriteArchive("11202", ClaimXml({february}));  // before the first month: never read
  WriteArchive("11204", ClaimXml({april}));
  // No archive for 11203.
  ClaimCorrectionResult r = Run();
  EXPECT_EQ(r.months, 1);
  EXPECT_EQ(r.visits_changed, 1);
  // The February archive lies before the first month, so patient 1's copay code stays empty.
  EXPECT_EQ(Patient(1).copay_code(), "");
  EXPECT_EQ(Patient(2).copay_code(), "001");
  // The missing March archive raises no message.
  EXPECT_TRUE(ui_.messages.empty());

  // With the opening date in April, March is skipped even with an archive.
  WriteArchive("11203", ClaimXml({february}));
  settings_.start_date = "1120401";
  // Only the April archive is read.
  EXPECT_EQ(Run().months, 1);
  EXPECT_EQ(Patient(1).copay_code(), "");

  // Mode 1 starts at 101/08 whatever the cut date says.
  settings_.start_date = "";
  settings_.date_mode = 1;
  settings_.split_date = *common::TryEncodeDate(2023, 4, 1);
  // With date mode 1 the February, March and April archives are all read.
  EXPECT_EQ(Run().months, 3);
}

TEST_F(ClaimRunTest, AStopSetBeforeTheRunEndsItAtTheFirstArchive) {
  WriteArchive("11203", ClaimXml({ClaimSpec{}}));
  // This stale copy must be gone even though the stop flag is set before the run begins.
  testing::WriteFile(folders_.vornelo_folder / "INSUdata" / "old.XML", "x");
  stop_ = true;
  ClaimCorrectionResult r = Run();
  EXPECT_EQ(r.end, ClaimCorrectionEnd::kStopped);
  EXPECT_EQ(r.cases, 0);
  EXPECT_EQ(Patient(1).copay_code(), "");
  // The index was rebuilt and the claim copies emptied before the stop was seen.
  EXPECT_TRUE(fs::exists(folders_.target_root / "Vornelo" / "PTdata.ind"));
  EXPECT_TRUE(fs::is_empty(folders_.vornelo_folder / "INSUdata"));
}

// Sets the stop flag when progress reaches 2. The run finishes the case in hand, so only the first
// case's patient is changed and one case is counted.
class StopAfterFirstCase : public RecordingUiPort {
 public:
  explicit StopAfterFirstCase(std::atomic<bool>& stop) : stop_(stop) {}
  void SetProgress(std::string_view control, std::int64_t position, std::int64_t max) override {
    RecordingUiPort::SetProgress(control, position, max);
    if (position == 2) stop_ = true;  // the user presses 停止 while the first case runs
  }

 private:
  std::atomic<bool>& stop_;
};

TEST_F(ClaimRunTest, AStopDuringAMonthLeavesItsLaterCases) {
  ClaimSpec second;
  second.d3 = "A123456782";
  second.d15 = "001";
  WriteArchive("11203", ClaimXml({ClaimSpec{}, second}));
  StopAfterFirstCase ui(stop_);
  ClaimCorrectionResult r = CorrectChartsFromClaims(folders_, settings_, clock_, ui, stop_);
  EXPECT_EQ(r.end, ClaimCorrectionEnd::kStopped);
  EXPECT_EQ(r.cases, 1);
  EXPECT_EQ(Patient(1).copay_code(), "D10");
  EXPECT_EQ(Patient(2).copay_code(), "");
}

TEST_F(ClaimRunTest, ACaseWithoutItsBodyEndSkipsTheRestOfTheMonth) {
  ClaimSpec good;
  // This case lacks "</dbody>". A single message names the archive, the rest of March is dropped,
  // and April is still read, so exactly one case is counted.
  WriteArchive("11203",
               "<outpatient><ddata><dhead><d1>04</d1></dhead><dbody><d3>A1</d3>"
               "</ddata></outpatient>");
  WriteArchive("11204", ClaimXml({good}));
  ClaimCorrectionResult r = Run();
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "11203XML.zip內XML格式錯誤"_b5);
  EXPECT_EQ(r.months, 2);  // the later month is still read
  EXPECT_EQ(r.cases, 1);
}

TEST_F(ClaimRunTest, AMissingChartFileEndsTheRunWithoutCompletion) {
  WriteArchive("11203", ClaimXml({ClaimSpec{}}));
  // With chart file 0 removed the run ends early, and its last log line starts with the message
  // naming fileCode[0].
  fs::remove(store::ChartFilePath(folders_.vornelo_folder, 0));
  ClaimCorrectionResult r = Run();
  EXPECT_EQ(r.end, ClaimCorrectionEnd::kMissingChartFile);
  ASSERT_FALSE(ui_.log.empty());
  // rfind with a start of 0 is a starts-with test.
  EXPECT_EQ(ui_.log.back().rfind("沒有fileCode[0]指定檔案:"_b5, 0), 0u);
}

TEST_F(ClaimRunTest, ArchivesAreFoundWithoutRegardToCaseAndNeverExtracted) {
  {
    data::ZipWriter zip(folders_.source_folder / "02" / "11203xml.ZIP");
    // The entry is found by its file name alone, without regard to case, and read in memory.
    // Nothing is written outside the folders, whatever path the entry carries.
    zip.AddBytes("../../evil/totfa.xml", ClaimXml({ClaimSpec{}}));
    zip.Close();
  }
  fs::path cwd_before = fs::current_path();
  ClaimCorrectionResult r = Run();
  EXPECT_EQ(r.visits_changed, 1);
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
  EXPECT_FALSE(fs::exists(cwd_before / "TOTFA.XML"));
  EXPECT_FALSE(fs::exists(cwd_before / "totfa.xml"));
}

// ---- the button ----

TEST(ClaimsStepTest, RefusesWithoutSourceOrWithABadCutDate) {
  common::FixedClock clock(*common::TryEncodeDate(2023, 4, 10));
  app::ProgramState state(clock);
  app::RsPage page;
  RecordingUiPort ui;
  // With no source chosen on the page the click is refused with a message.
  EXPECT_FALSE(app::CRSfixbyINSUClick(state, page, ui));
  EXPECT_EQ(ui.messages.back(), "請先選取正確耀聖來源目錄"_b5);
  page.CRSHIS = "耀聖"_b5;
  // Month 13 fails the yyymmdd check.
  page.CRSsplitDate = "1121340";
  EXPECT_FALSE(app::CRSfixbyINSUClick(state, page, ui));
  EXPECT_EQ(ui.messages.back(), "切割日期格式錯誤yyymmdd"_b5);
}

TEST(ClaimsStepTest, RunsOnThePageFoldersAndShowsCompletionOutsideTheOneShot) {
  TempDir dir;
  common::FixedClock clock(*common::TryEncodeDate(2023, 4, 10));
  app::ProgramState state(clock);
  // With OneShotRun false the completion message is shown.
  state.OneShotRun = false;
  app::RsPage page;
  page.CRSHIS = "耀聖"_b5;
  // The clinic ID is trimmed before it is used as a folder name.
  page.CRSclinicID = " 3501234567 ";
  page.CRSdir = common::FolderTextFromPath(dir / "src");
  page.CRSorvDir = common::FolderTextFromPath(dir / "T");
  // An empty split date is filled from the clock: 2023-04-10 becomes 1120410, since 2023 − 1911 =
  // 112.
  page.CRSsplitDate = "";
  testing::WriteSmallStore(dir / "T" / "Vornelo" / "3501234567");
  RecordingUiPort ui;
  EXPECT_TRUE(app::CRSfixbyINSUClick(state, page, ui));
  EXPECT_EQ(page.CRSsplitDate, "1120410");
  // VorneloFolder is built with backslashes and ends in a separator.
  EXPECT_EQ(page.VorneloFolder, page.CRSorvDir + "Vornelo\\3501234567\\");
  EXPECT_EQ(ui.messages.back(), "病歷修正完成"_b5);
}

}  // namespace
}  // namespace hisconv::convert
