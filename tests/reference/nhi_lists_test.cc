/*
 * Tests the NHI list reader. DetectNhiListForm tells the published layouts apart from their bytes
 * alone. ReadNhiList turns a file into drug, service or material rows, each with its source line.
 * ParseNhiDate reads three date styles into yyyymmdd numbers. A fault of the whole file raises a
 * kFormat Error naming the file and line, while a bad value only moves its row into skipped with a
 * reason.
 */
#include "reference/nhi_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::reference {
namespace {

using common::Utf8ToCp950;

// Views the string's bytes without copying, since the reader takes a byte span.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string B5(std::string_view utf8) { return Utf8ToCp950(utf8); }

// A fixed-width line of `length` blanks with each cp950 text placed at its 1-based column.
std::string FixedLine(std::size_t length,
                      std::initializer_list<std::pair<std::size_t, std::string>> fields) {
  std::string line(length, ' ');
  // Columns are 1-based. replace overwrites as many bytes as the text holds, so the line keeps its
  // length as long as each field ends inside it.
  for (const auto& [column, text] : fields) line.replace(column - 1, text.size(), text);
  return line;
}

// A line of the drug query file with a name whose Big5 spelling has the trail byte 0x5C (許).
std::string FixedDrugLine(std::string_view code, std::string_view price, std::string_view start) {
  // Each line is 1857 bytes. Price and start are placed exactly as given, so a test can pad or
  // spoil them, and the end is always 9991231.
  return FixedLine(1857, {{4, "a1"},
                          {15, B5("複")},
                          {18, std::string(code)},
                          {29, std::string(price)},
                          {39, std::string(start)},
                          {47, "9991231"},
                          {55, "TESTOL SYRUP"},
                          {176, "60"},
                          {184, "ML"},
                          {237, "TESTOL"},
                          {294, "2.000"},
                          {307, "MG/ML"},
                          {359, B5("內服液劑")},
                          {605, B5("許氏藥品")},
                          {772, B5("許測試液")},
                          {901, B5("內服液劑分組")},
                          {1850, "N05AX99"}});
}

// Four heading lines, then one 1244-byte material line with a comma in its points, the given start
// date and an end of 110/12/31.
std::string FixedMaterialFile(std::string_view start) {
  std::string text = B5("特殊材料品項\r\n欄位說明\r\n\r\n代碼 品名\r\n");
  text += FixedLine(1244, {{2, "FBA000000001"},
                           {17, B5("骨釘 BONE SCREW")},
                           {165, "M-1"},
                           {1168, B5("支")},
                           {1179, "1,234"},
                           {1192, std::string(start)},
                           {1235, "110/12/31"}}) +
          "\r\n";
  return text;
}

// The current drug CSV header with twenty columns, the same one the loader tests use.
const std::string kDrugHeader =
    "異動,藥品代號,藥品英文名稱,藥品中文名稱,成分,規格量,規格單位,單複方,支付價,有效起日,有效迄日,"
    "藥商,製造廠名稱,劑型,藥品分類,分類分組名稱,ATC代碼,給付規定章節,藥品代碼超連結,"
    "給付規定章節連結"
    "\n";

// One twenty-column current-form row with code, price and dates given. The price is pasted raw, so
// a test may pass a quoted value.
std::string DrugRow(std::string_view code, std::string_view price, std::string_view start,
                    std::string_view end) {
  return "," + std::string(code) + ",TEST,測試錠,TESTOL 1 MG,,,單方," + std::string(price) + "," +
         std::string(start) + "," + std::string(end) + ",甲,乙,錠劑,學名藥,,N02BE99,,,\n";
}

const std::string kServiceHeader =
    "\xEF\xBB\xBF診療項目代碼,健保支付點數,生效起日,生效迄日,英文項目名稱,中文項目名稱,備註\r\n";

// ---- The drug list in its current form, from a fixture with every quirk of the real one ----

TEST(ReadNhiList, DrugListFixtureKeepsEveryRowAndItsQuirks) {
  const std::filesystem::path path =
      std::filesystem::path(HISCONV_TEST_DATA_DIR) / "nhi" / "drug_items_20.csv";
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  ASSERT_EQ(DetectNhiListForm(bytes), NhiListForm::kDrugCsv);
  NhiList list = ReadNhiList(bytes, "drug_items_20.csv");
  // All 13 rows are kept, several of them for one code; the reader itself picks no row in force.
  EXPECT_EQ(list.rows_read, 13u);
  ASSERT_EQ(list.drugs.size(), 13u);
  EXPECT_TRUE(list.skipped.empty());

  const NhiDrugRow& first = list.drugs[0];
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(first.code, "AT10001100");
  EXPECT_EQ(first.english_name, "Testolol F.C. Tablets 20mg");
  EXPECT_EQ(first.chinese_name, "測妥膜衣錠20毫克");
  EXPECT_EQ(first.ingredient, "TESTOLOL HYDROCHLORIDE 20 MG");
  EXPECT_EQ(first.price, "9.90");
  // Dates stay as ROC numbers: 1050801 is year 105, month 08, day 01.
  EXPECT_EQ(first.start, 1050801);
  EXPECT_EQ(first.end, 1060331);
  EXPECT_EQ(first.dosage_form, "膜衣錠");
  EXPECT_EQ(first.vendor, "測試藥品股份有限公司");
  EXPECT_EQ(first.group_name, "TESTOLOL , 一般錠劑膠囊劑 , 20.00 MG");  // a quoted comma
  EXPECT_EQ(first.atc, "N06AB99");
  EXPECT_FALSE(first.compound);

  // Blank-padded dates before ROC year 100, and the suspended price.
  EXPECT_EQ(list.drugs[6].start, 840301);
  EXPECT_EQ(list.drugs[6].end, 920228);
  EXPECT_EQ(list.drugs[7].price, "-");
  EXPECT_EQ(list.drugs[2].price, "0.00");
  // Doubled quotes inside a quoted field; strength columns.
  EXPECT_EQ(list.drugs[8].chinese_name, "\"樣品\" 測試持續性注射液");
  EXPECT_EQ(list.drugs[8].spec_amount, "1");
  EXPECT_EQ(list.drugs[8].spec_unit, "ML");
  // Two blanks in a row inside a quoted field stay.
  EXPECT_EQ(list.drugs[10].group_name, "SAMPLEZOLE , 外用軟膏劑 , 20.00  MG/GM , 5.00 GM");
  EXPECT_EQ(list.drugs[12].line, 14u);
}

// ---- Every form is recognised from its content ----------------------------------------------

TEST(DetectNhiListForm, EachFormAndWhatIsNone) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::optional<NhiListForm> form;
  };
  // The older drug form: thirteen columns, 藥品代碼 instead of 藥品代號, 參考價 for the price, no ATC column
  // and 成份 last.
  const std::string old_header =
      "異動,藥品代碼,藥品英文名稱,藥品中文名稱,規格量,規格單位,單複方,參考價,有效起日,有效迄日,"
      "製造廠名稱,劑型,成份\n";
  // A header alone is enough to recognise a CSV form, with or without a BOM and in UTF-8 or Big5.
  const Case cases[] = {
      {"drug CSV", kDrugHeader + DrugRow("AT1", "1.00", "1050801", "9991231"),
       NhiListForm::kDrugCsv},
      {"drug CSV with BOM", "\xEF\xBB\xBF" + kDrugHeader, NhiListForm::kDrugCsv},
      {"older drug CSV", old_header, NhiListForm::kDrugCsvOld},
      {"older drug CSV in Big5", B5(old_header), NhiListForm::kDrugCsvOld},
      {"drug query file", FixedDrugLine("AT10001100", "     9.90", "1050801") + "\r\n",
       NhiListForm::kDrugFixed},
      {"service CSV", kServiceHeader, NhiListForm::kServiceCsv},
      {"service text with header",
       "診療項目代碼^健保支付點數^開始日期^結束日期^英文項目名稱^中文項目名稱^附註^\n",
       NhiListForm::kServiceCaret},
      {"service text without header", "00109C^360^20230101^29101231^Fee^診察費^^\n",
       NhiListForm::kServiceCaret},
      {"special materials", FixedMaterialFile("106/03/01"), NhiListForm::kMaterialFixed},
      // None of them.
      {"ICD-10 table", "2023年版ICD-10-CM/PCS,USE,英文名稱,中文名稱,狀態,修訂日期\n", std::nullopt},
      {"hospital list", "分區別,醫事機構代碼,醫事機構名稱\n", std::nullopt},
      {"UTF-16", std::string("\xFF\xFE\x41\x00", 4), std::nullopt},
      {"binary", std::string("\x89PNG\r\n\x1A\n\0\0", 10), std::nullopt},
      {"a fixed line in UTF-8 is no Big5 layout",
       common::Cp950ToUtf8(FixedDrugLine("AT10001100", "9.90", "1050801")), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectNhiListForm(Bytes(c.bytes)), c.form);
  }
}

// ---- Faults of the file refuse it whole, naming file and line --------------------------------

TEST(ReadNhiList, FaultsOfTheFileRefuseIt) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::optional<NhiListKind> expected;
    std::string_view message;  // part of the message
  };
  // A valid row. Cutting off its last comma leaves 19 columns against the header's 20.
  const std::string good = DrugRow("AT1", "1.00", "1050801", "9991231");
  std::string short_row = good;
  short_row.erase(short_row.rfind(','));  // one column fewer: a line cut short
  // Each case must throw a kFormat Error whose text contains the given part. A line cut at 40
  // bytes ends inside its start date (columns 39 to 45), so the file is refused; the query-file
  // test below cuts a line at 54 bytes, after its dates, and only skips that row.
  const Case cases[] = {
      {"wrong column count", kDrugHeader + good + short_row, std::nullopt,
       "list.csv line 3: 19 columns where the header has 20"},
      {"file ends inside a quoted field", kDrugHeader + good + ",AT2,\"TEST", std::nullopt,
       "list.csv line 3: a quoted field is not closed"},
      {"text after a closing quote", kDrugHeader + ",AT2,\"A\"B,\n", std::nullopt,
       "list.csv line 2: text after the closing quote"},
      {"header without its prices",
       "異動,藥品代號,藥品英文名稱,藥品中文名稱,有效起日,有效迄日\n,AT1,A,B,1050801,\n",
       std::nullopt, "list.csv line 1: the header lacks 支付價"},
      {"a list of another kind", kDrugHeader + good, NhiListKind::kServices,
       "list.csv: a list of drugs, not of services"},
      {"header alone", kDrugHeader, std::nullopt, "list.csv: the list has no data rows"},
      {"empty file", "\xEF\xBB\xBF\r\n", std::nullopt, "list.csv: the file is empty"},
      {"unknown layout", "code,name\nA,B\n", std::nullopt, "list.csv line 1: not an NHI"},
      {"neither UTF-8 nor Big5", kDrugHeader + "\xFF\xFF\n", std::nullopt,
       "list.csv line 2: neither UTF-8 nor Big5"},
      {"UTF-16", std::string("\xFF\xFE\x41\x00", 4), std::nullopt, "list.csv line 1: UTF-16"},
      {"NUL byte", kDrugHeader + std::string("\0", 1), std::nullopt,
       "list.csv line 2: holds a NUL byte"},
      {"fixed-width line cut short",
       FixedDrugLine("AT10001100", "9.90", "1050801") + "\n" +
           FixedDrugLine("AT10001100", "9.90", "1050801").substr(0, 40) + "\n",
       std::nullopt, "list.csv line 2: the line ends after 40 bytes"},
      {"caret line with fewer fields",
       "00109C^360^20230101^29101231^Fee^診察費^^\n00110C^360^20230101^\n", std::nullopt,
       "list.csv line 2: 3 columns where the first line has 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // expected is the caller's kind. nullopt lets the reader take the kind of the detected form.
      ReadNhiList(Bytes(c.bytes), "list.csv", c.expected);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kFormat);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---- Faults of one value skip its row; the others load ----------------------------------------

TEST(ReadNhiList, RowsWithBadValuesAreSkippedAndNamed) {
  // Each of the first six rows has one fault. AT7 has a quoted price with blanks and a thousands
  // comma and no end date. AT8 has no price and a blank-padded start date.
  const std::string text =
      kDrugHeader + DrugRow("AT1", "abc", "1050801", "9991231") +
      DrugRow("AT2", "1.00", "1050231", "9991231") + DrugRow("", "1.00", "1050801", "9991231") +
      DrugRow("AT4", "1.00", "", "9991231") + DrugRow("AT5", "1.00", "1050801", "99912") +
      DrugRow("AT6", "-1.00", "1050801", "9991231") +
      DrugRow("AT7", "\" 1,234.50 \"", "1050801", "") + DrugRow("AT8", "", "  840301", "9991231");
  NhiList list = ReadNhiList(Bytes(text), "list.csv");
  // rows_read counts every data row, whether it was kept or skipped.
  EXPECT_EQ(list.rows_read, 8u);
  ASSERT_EQ(list.drugs.size(), 2u);
  EXPECT_EQ(list.drugs[0].code, "AT7");
  EXPECT_EQ(list.drugs[0].price, "1234.50");  // thousands comma dropped
  EXPECT_EQ(list.drugs[0].end, 0);            // none given: open
  EXPECT_EQ(list.drugs[1].price, "");         // missing price kept as missing
  // 1050231 fails because February has no 31st day, 99912 is too short, and a negative price is
  // refused like a non-number.
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {2, "price \"abc\" is not a number"},
      {3, "start date \"1050231\" is not a date"},
      {4, "no code"},
      {5, "no start date"},
      {6, "end date \"99912\" is not a date"},
      {7, "price \"-1.00\" is not a number"},
  };
  ASSERT_EQ(list.skipped.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.skipped[i].line, expected[i].first);
    EXPECT_EQ(list.skipped[i].reason, expected[i].second);
  }
}

// ---- The other forms ------------------------------------------------------------------------

TEST(ReadNhiList, OlderDrugCsvInBig5) {
  // Big5 input is returned as UTF-8 text, with the names and vendor containing 許 intact.
  const std::string text =
      B5("異動,藥品代碼,藥品英文名稱,藥品中文名稱,規格量,規格單位,單複方,參考價,有效起日,有效迄日,"
         "製造廠名稱,劑型,成份\r\n"
         ",BT30001151,TESTOL SYRUP,許測試糖漿,60,ML,複方,35.00,1000101,1041231,許氏藥品,糖漿劑,"
         "\"TESTOL 2 MG/ML, SAMPLOL 1 MG/ML\"\r\n");
  NhiList list = ReadNhiList(Bytes(text), "old.csv");
  EXPECT_EQ(list.form, NhiListForm::kDrugCsvOld);
  ASSERT_EQ(list.drugs.size(), 1u);
  const NhiDrugRow& r = list.drugs[0];
  EXPECT_EQ(r.chinese_name, "許測試糖漿");
  EXPECT_EQ(r.vendor, "許氏藥品");
  // The comma inside the quoted ingredient stays part of the value.
  EXPECT_EQ(r.ingredient, "TESTOL 2 MG/ML, SAMPLOL 1 MG/ML");
  EXPECT_EQ(r.price, "35.00");
  EXPECT_TRUE(r.compound);
  // The older form has no ATC column, so atc is empty.
  EXPECT_EQ(r.atc, "");
}

TEST(ReadNhiList, DrugQueryFileIsCutByBig5Bytes) {
  // The first line is valid, with a blank-padded price and date. The second has price "x". The
  // third is cut to 54 bytes, just after its end date at columns 47 to 53. A 0x1A byte follows the
  // last CRLF.
  const std::string text = FixedDrugLine("AT10001100", "     9.90", " 840301") + "\r\n" +
                           FixedDrugLine("AT10002100", "   x", "1050801") + "\r\n" +
                           FixedDrugLine("AT10003100", "1.00", "1050801").substr(0, 54) +
                           "\r\n\x1A";
  NhiList list = ReadNhiList(Bytes(text), "all1.TXT");
  EXPECT_EQ(list.form, NhiListForm::kDrugFixed);
  EXPECT_EQ(list.rows_read, 3u);
  ASSERT_EQ(list.drugs.size(), 1u);
  const NhiDrugRow& r = list.drugs[0];
  EXPECT_EQ(r.code, "AT10001100");
  EXPECT_EQ(r.price, "9.90");
  EXPECT_EQ(r.start, 840301);
  EXPECT_EQ(r.end, 9991231);
  EXPECT_EQ(r.oral_mark, "a1");
  EXPECT_TRUE(r.compound);
  EXPECT_EQ(r.english_name, "TESTOL SYRUP");
  EXPECT_EQ(r.spec_amount, "60");
  EXPECT_EQ(r.spec_unit, "ML");
  // The ingredient joins the name at column 237, the strength at 294 and its unit at 307,
  // separated by single blanks.
  EXPECT_EQ(r.ingredient, "TESTOL 2.000 MG/ML");
  EXPECT_EQ(r.dosage_form, "內服液劑");
  EXPECT_EQ(r.vendor, "許氏藥品");
  EXPECT_EQ(r.chinese_name, "許測試液");
  EXPECT_EQ(r.group_name, "內服液劑分組");
  EXPECT_EQ(r.atc, "N05AX99");
  // The "x" line and the cut line are skipped rather than refused, because each has whole dates.
  ASSERT_EQ(list.skipped.size(), 2u);
  EXPECT_EQ(list.skipped[0].line, 2u);
  EXPECT_EQ(list.skipped[1].line, 3u);  // cut after its dates
  EXPECT_EQ(list.skipped[1].reason, "no name (the line may be cut short)");
}

TEST(ReadNhiList, ServiceCsvWithALineEndInsideAQuotedName) {
  const std::string text = kServiceHeader +
                           "00109C,360,20230101,29101231,\"Fee, clinic\",\"診察費\r\n(一)\",\r\n" +
                           "48011C,\"1,234\",20180101,20221231,Dressing,換藥,\r\n";
  NhiList list = ReadNhiList(Bytes(text), "services.csv");
  EXPECT_EQ(list.form, NhiListForm::kServiceCsv);
  ASSERT_EQ(list.services.size(), 2u);
  EXPECT_EQ(list.services[0].english_name, "Fee, clinic");
  EXPECT_EQ(list.services[0].chinese_name, "診察費\r\n(一)");
  EXPECT_EQ(list.services[0].end, 29101231);
  EXPECT_EQ(list.services[1].line, 4u);  // the quoted line end counts
  EXPECT_EQ(list.services[1].points, "1234");
}

TEST(ReadNhiList, ServiceTextWithAndWithoutHeader) {
  // The header, when present, moves each data row down one line. Points are trimmed, and an empty
  // end date gives 0.
  for (bool header : {true, false}) {
    SCOPED_TRACE(header);
    std::string text = header ? "診療項目代碼^健保支付點數^開始日期^結束日期^英文項目名稱^"
                                "中文項目名稱^附註^\r\n"
                              : "";
    text +=
        "00109C^360^20230101^29101231^Fee^診察費^^\r\n01036C^  250 ^20180101^^Referral^轉診^^\r\n";
    NhiList list = ReadNhiList(Bytes(text), "MHCT_PAYITEM.txt");
    EXPECT_EQ(list.form, NhiListForm::kServiceCaret);
    ASSERT_EQ(list.services.size(), 2u);
    EXPECT_EQ(list.services[1].code, "01036C");
    EXPECT_EQ(list.services[1].points, "250");
    EXPECT_EQ(list.services[1].end, 0);
    EXPECT_EQ(list.services[1].line, header ? 3u : 2u);
  }
}

TEST(ReadNhiList, SpecialMaterialsFromTheFifthLine) {
  NhiList list = ReadNhiList(Bytes(FixedMaterialFile(" 95/03/01")), "materials.txt");
  EXPECT_EQ(list.form, NhiListForm::kMaterialFixed);
  ASSERT_EQ(list.materials.size(), 1u);
  const NhiMaterialRow& r = list.materials[0];
  EXPECT_EQ(r.line, 5u);
  EXPECT_EQ(r.code, "FBA000000001");
  EXPECT_EQ(r.name, "骨釘 BONE SCREW");
  EXPECT_EQ(r.specification, "M-1");
  EXPECT_EQ(r.unit, "支");
  EXPECT_EQ(r.points, "1234");
  EXPECT_EQ(r.start, 950301);
  EXPECT_EQ(r.end, 1101231);
}

TEST(ParseNhiDate, EachStyle) {
  struct Case {
    std::string_view text;
    NhiDateStyle style;
    std::optional<int> date;
  };
  // ROC styles add 1911 to the year, so 1140901 gives 20250901 and 9991231 gives 29101231. Blanks
  // before the year are ignored, months and days may have one digit, and an empty text gives 0.
  // Impossible dates and wrong lengths give nullopt.
  const Case cases[] = {
      {"  840301", NhiDateStyle::kRoc, 19950301},
      {"1140901", NhiDateStyle::kRoc, 20250901},
      {"9991231", NhiDateStyle::kRoc, 29101231},
      {"1140231", NhiDateStyle::kRoc, std::nullopt},
      {"", NhiDateStyle::kRoc, 0},
      {"20180101", NhiDateStyle::kGregorian, 20180101},
      {"2018011", NhiDateStyle::kGregorian, std::nullopt},
      {"106/03/01", NhiDateStyle::kRocWithSlashes, 20170301},
      {" 95/3/1", NhiDateStyle::kRocWithSlashes, 20060301},
      {"106/13/01", NhiDateStyle::kRocWithSlashes, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNhiDate(c.text, c.style), c.date);
  }
}

}  // namespace
}  // namespace hisconv::reference
