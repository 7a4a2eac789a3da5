/*
 * Runs BuildOrderSets over hand-written TREAT.DBF tables and OPD.mdb rows. It then reads back the
 * staging table in ANTCHECK.MDB and the MXset, MXquick and DXtoMX tables in PERSONAL.mdb. Each
 * test fills MX and DX in OPD.mdb and writes TREAT.DBF under the source folder's Z directory
 * before calling Run. Mapping sections in the data INI and a fixed clock make every translated
 * value and stamped date predictable. Further tests cover the source-table copy, errors that end
 * the step, and RoundToDecimals.
 */
#include "reference/order_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "support/data_set.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;
using data::JetDatabase;
using data::Recordset;

// One TREAT.DBF row; every value is text, numeric columns included, so a test writes exactly the
// characters the DBF field will hold.
struct TreatLine {
  std::string drug_no, no, ps, qty, memo, sick_code, seq;
};

void WriteTreat(const std::filesystem::path& path, const std::vector<TreatLine>& lines) {
  // The column order must match the value order passed to AppendRow below; QTY keeps two decimals
  // and the other numeric columns none.
  data::DbfWriter writer(path, {{"DRUG_NO", 'C', 10},
                                {"NO", 'C', 10},
                                {"PS", 'N', 3},
                                {"QTY", 'N', 8, 2},
                                {"MEMO", 'C', 40},
                                {"SICK_CODE", 'C', 10},
                                {"SEQ", 'N', 2}});
  for (const TreatLine& l : lines) {
    writer.AppendRow({l.drug_no, l.no, l.ps, l.qty, l.memo, l.sick_code, l.seq});
  }
  writer.Finish();
}

// One MX row of OPD.mdb; the tests below show unit driving the Unit and totalUnit text, and status
// driving which price a line gets.
struct MxRow {
  std::string insu_code, tname, sname, mx_class;
  int unit = 0;
  int status = 0;
  std::string dx_type;
  double insu_price = 0;
  double self_price = 0;
};

class OrderSetsTest : public ::testing::Test {
 protected:
  void SetUp() override { folders_ = testing::MakeDataSet(dir_.path()); }

  std::filesystem::path Opd() const { return folders_.target_root / "Kestro" / "OPD.mdb"; }
  std::filesystem::path Personal() const {
    return folders_.target_root / "Kestro" / "PERSONAL.mdb";
  }

  // Each call opens and closes OPD.mdb on its own; Scode and Ocode are always inserted empty.
  void AddMx(const std::vector<MxRow>& rows) {
    JetDatabase db = JetDatabase::Open(Opd());
    for (const MxRow& r : rows) {
      db.Execute(
          "insert into MX (INSUcode, Tname, Sname, class, unit, status, DXtype, INSUprice, "
          "selfprice, Scode, Ocode) values (?, ?, ?, ?, ?, ?, ?, ?, ?, '', '')",
          {r.insu_code, r.tname, r.sname, r.mx_class, r.unit, r.status, r.dx_type, r.insu_price,
           r.self_price});
    }
    db.Close();
  }

  // Each row is {ICD10, refText, Sname}: refText holds the source diagnosis code that TREAT.DBF
  // lines use, and Sname gives the set and link names.
  void AddDx(const std::vector<std::vector<std::string>>& rows) {
    JetDatabase db = JetDatabase::Open(Opd());
    for (const auto& r : rows) {
      db.Execute("insert into DX (ICD10, refText, Sname) values (?, ?, ?)", {r[0], r[1], r[2]});
    }
    db.Close();
  }

  void Run() { BuildOrderSets(folders_, clock_, ui_); }

  testing::TempDir dir_;
  common::ConversionFolders folders_;
  // A fixed time, so the date stamped on MXquick rows can be compared with clock_.Now().
  common::FixedClock clock_{*common::TryEncodeDateTime({2026, 12, 1, 9, 30, 0, 0})};
  testing::RecordingUiPort ui_;
};

TEST_F(OrderSetsTest, TranslatesLinesAndGroupsThemPerDiagnosis) {
  // The Tname values are the source drug numbers. The last row has no Tname and is reached only
  // through the DUPMX entry for OLDSYR.
  AddMx({
      {"AC00001", "D1", "Panadol", "oral", 1, 0, "", 1.5, 0},
      {"AC00002", "INJ1", "Vitamin B", "inj", 5, 2, "", 10, 50},
      {"AC00003", "SUP", "Dulcolax supp", "topical", 1, 0, "栓劑"_b5, 3, 0},
      {"AC00004", "MAT", "Gauze", "material", 8, 0, "", 2, 0},
      {"AC00005", "", "Cough syrup", "oral", 2, 32, "", 30, 0},
  });
  AddDx({{"J00", "S1", "Common cold"}, {"J02", "S2", "Pharyngitis"}});
  {
    // A line left in the staging table by an earlier run.
    JetDatabase work = JetDatabase::Open(folders_.target_root / "ANTCHECK.MDB");
    // The staged count of 7 below shows that this leftover row is cleared before staging.
    work.Execute(
        "insert into MXquick (INSUcode, DXname, SubSetNo) values ('OLD', 'Common cold', 1)");
    work.Close();
  }
  // DUPMX maps source drug numbers to INSUcodes, DXcodefix maps source diagnosis S3 to ICD10 J02,
  // and UseMethodFix rewrites usage tid3 to TID.
  testing::WriteFile(folders_.data_ini,
                     "[DUPMX]\r\nOLDSYR=AC00005\r\nD1=AC00004\r\n"
                     "[DXcodefix]\r\nS3=J02\r\n"
                     "[UseMethodFix]\r\ntid3=TID\r\n");
  // The blank code is dropped without a message and ZZZ is unknown. MEL is a default order outside
  // MX. The MAT line on S9 has both an unknown usage and an unknown diagnosis. The lines in groups
  // 9 and 0 are staged but form no set.
  WriteTreat(folders_.source_folder / "Z" / "TREAT.DBF",
             {
                 {"D1", "TID", "5", "3", " after meal", "S1", "1"},
                 {"INJ1", "stat", "1", "2.5", "", "S1", "1"},
                 {"", "TID", "5", "3", "", "S1", "1"},  // no code: skipped silently
                 {"ZZZ", "TID", "5", "3", "", "S1", "2"},
                 {"MEL", "BID", "7", "1", "", "S2", "2"},
                 {"SUP", "XYZ", "3", "1", "", "S2", "2"},
                 {"MAT", "XYZ2", "1", "1", "", "S9", "1"},
                 {"OLDSYR", "tid3", "3", "10", "", "S3", "9"},
                 {"MAT", "QD", "1", "4", "", "S2", "0"},
                 {"D1", "QD", "1", "1", "", "S2", "3"},
             });
  Run();

  // Messages follow the line order: the MAT line on S9 logs its usage before its diagnosis. It is
  // then dropped for the unknown diagnosis, while the SUP line, with only an unknown usage, is
  // kept.
  EXPECT_EQ(ui_.log, (std::vector<std::string>{
                         "OPD.mdb找不到組合處置:[ZZZ] "_b5,
                         "組合使用不明頻率語法:[XYZ]"_b5,
                         "組合使用不明頻率語法:[XYZ2]"_b5,
                         "OPD找不到組合診斷:[S9] "_b5,
                     }));

  // Every translated line is staged, groups 0 and 9 included.
  JetDatabase work = JetDatabase::Open(folders_.target_root / "ANTCHECK.MDB");
  Recordset staged = work.Select("select * from MXquick");
  // Seven lines survive: D1 and INJ1 on S1; MEL and SUP on S2; OLDSYR on S3 through DXcodefix; and
  // MAT and D1 in groups 0 and 3 of S2.
  ASSERT_EQ(staged.RecordCount(), 7u);
  ASSERT_TRUE(staged.Locate("SubSetNo", 9));
  EXPECT_EQ(staged.FieldByName("INSUcode").AsText(), "AC00005");    // by DUPMX
  EXPECT_EQ(staged.FieldByName("DXname").AsText(), "Pharyngitis");  // by DXcodefix
  EXPECT_EQ(staged.FieldByName("rate").AsText(), "TID");            // by UseMethodFix
  EXPECT_EQ(staged.FieldByName("Unit").AsText(), "ml");             // by the bottle
  EXPECT_EQ(staged.FieldByName("totalunit").AsText(), "bot");
  EXPECT_EQ(staged.FieldByName("total").AsCurrency(), 1);
  EXPECT_EQ(staged.FieldByName("dose").AsInteger(), 11);  // 1 × 100000 / 3 / 3000
  ASSERT_TRUE(staged.Locate("SubSetNo", 0));
  // MAT resolves to AC00004, a material row with unit 8; its count unit is the same one the OPD
  // item with unit 8 gets in the next test.
  EXPECT_EQ(staged.FieldByName("mode").AsInteger(), 128);
  EXPECT_EQ(staged.FieldByName("addition").AsInteger(), 105);
  EXPECT_EQ(staged.FieldByName("totalunit").AsText(), "次(個)"_b5);
  EXPECT_EQ(staged.FieldByName("total").AsCurrency(), 4);
  work.Close();

  JetDatabase personal = JetDatabase::Open(Personal());
  // Set names join the DX Sname, an underscore and the group number, so Pharyngitis gets sets _2
  // and _3 and none for its group 9 or 0 lines.
  Recordset sets = personal.Select("select * from MXset order by classID");
  std::vector<std::string> names;
  for (; !sets.AtEnd(); sets.Next()) {
    names.push_back(sets.FieldByName("setName").AsText());
    EXPECT_EQ(sets.FieldByName("owner").AsText(), "NA");
    EXPECT_EQ(sets.FieldByName("classMode").AsText(), "oral");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Common cold_1", "Pharyngitis_2", "Pharyngitis_3"}));
  // Looks up a set's classID by name, so links and lines are matched without assuming ID values.
  auto class_id = [&](const std::string& name) {
    return personal.Select("select classID from MXset where setName = ?", {name})
        .FieldByName("classID")
        .AsInteger();
  };

  // The test expects one row per diagnosis with a staged line, Common cold's first.
  Recordset links = personal.Select("select * from DXtoMX");
  ASSERT_EQ(links.RecordCount(), 2u);
  EXPECT_EQ(links.FieldByName("DXname").AsText(), "Common cold");
  EXPECT_EQ(links.FieldByName("owner").AsText(), "NA");
  // checkStatus sets bit 2^(n-1) for each group n that has a set: group 1 gives 1, and groups 2
  // and 3 give 2 + 4 = 6. The name, classID and setname columns for group n point to that set, and
  // unused slots stay empty.
  EXPECT_EQ(links.FieldByName("checkStatus").AsInteger(), 1);
  EXPECT_EQ(links.FieldByName("name1").AsText(), "1");
  EXPECT_EQ(links.FieldByName("classID1").AsInteger(), class_id("Common cold_1"));
  EXPECT_EQ(links.FieldByName("setname1").AsText(), "Common cold_1");
  EXPECT_EQ(links.FieldByName("name2").AsText(), "");
  links.Next();
  EXPECT_EQ(links.FieldByName("DXname").AsText(), "Pharyngitis");
  EXPECT_EQ(links.FieldByName("checkStatus").AsInteger(), 2 + 4);
  EXPECT_EQ(links.FieldByName("name1").AsText(), "");
  EXPECT_EQ(links.FieldByName("name3").AsText(), "3");
  EXPECT_EQ(links.FieldByName("classID3").AsInteger(), class_id("Pharyngitis_3"));

  // Lines come back in the order they were written. Most text columns carry two trailing blanks,
  // and empty ones read as two blanks.
  Recordset quick =
      personal.Select("select * from MXquick where classID = ?", {class_id("Common cold_1")});
  ASSERT_EQ(quick.RecordCount(), 2u);
  // Oral tablet, unit 1, QTY 3 for 5 days at TID: 15 tablets, one per use.
  EXPECT_EQ(quick.FieldByName("INSUcode").AsText(), "AC00001");  // Tname wins over DUPMX
  // Sname and price come from the MX row of AC00001, 1.5 being its INSUprice.
  EXPECT_EQ(quick.FieldByName("Sname").AsText(), "Panadol");
  EXPECT_EQ(quick.FieldByName("Scode").AsText(), "  ");
  EXPECT_EQ(quick.FieldByName("Ocode").AsText(), "  ");
  EXPECT_EQ(quick.FieldByName("defDose").AsInteger(), 0);
  EXPECT_EQ(quick.FieldByName("defUnit").AsText(), "  ");
  EXPECT_EQ(quick.FieldByName("dose").AsInteger(), 100);
  EXPECT_EQ(quick.FieldByName("Unit").AsText(), "tab  ");
  EXPECT_EQ(quick.FieldByName("rate").AsText(), "TID  ");
  // TID carries rate index 3000, against 1000 for ASORDER further down.
  EXPECT_EQ(quick.FieldByName("RateIndex").AsFloat(), 3000);
  EXPECT_EQ(quick.FieldByName("route").AsText(), "PO  ");
  EXPECT_EQ(quick.FieldByName("days").AsInteger(), 5);
  // 15 = QTY 3 × 5 days, with the PS column giving the days.
  EXPECT_EQ(quick.FieldByName("total").AsCurrency(), 15);
  EXPECT_EQ(quick.FieldByName("totalUnit").AsText(), "tab  ");
  EXPECT_EQ(quick.FieldByName("addition").AsInteger(), 100);
  EXPECT_EQ(quick.FieldByName("price").AsCurrency(), 1.5);
  EXPECT_EQ(quick.FieldByName("pertimeU").AsText(), "  ");
  EXPECT_EQ(quick.FieldByName("mode").AsInteger(), 2);
  EXPECT_EQ(quick.FieldByName("status").AsInteger(), 0);
  EXPECT_EQ(quick.FieldByName("note").AsText(), "after meal ");  // trimmed, then one blank
  EXPECT_EQ(quick.FieldByName("date").AsDateTime(), clock_.Now());
  EXPECT_EQ(quick.FieldByName("dateMode").AsInteger(), 0);
  quick.Next();
  // STAT injection of a self-pay item: quantity as given, priced at the self-pay price.
  EXPECT_EQ(quick.FieldByName("INSUcode").AsText(), "AC00002");
  // With stat usage, QTY 2.5 is the total itself rather than being multiplied by the 1 in PS; dose
  // shows the same 2.5 scaled to 250.
  EXPECT_EQ(quick.FieldByName("dose").AsInteger(), 250);
  EXPECT_EQ(quick.FieldByName("total").AsCurrency(), 2.5);
  EXPECT_EQ(quick.FieldByName("Unit").AsText(), "ml  ");
  EXPECT_EQ(quick.FieldByName("totalUnit").AsText(), "amp  ");
  EXPECT_EQ(quick.FieldByName("route").AsText(), "IM  ");
  EXPECT_EQ(quick.FieldByName("mode").AsInteger(), 4);
  EXPECT_EQ(quick.FieldByName("status").AsInteger(), 2);
  // The line's status 2 is copied from the MX row of INJ1, and its price is selfprice 50 rather
  // than INSUprice 10.
  EXPECT_EQ(quick.FieldByName("price").AsCurrency(), 50);

  quick = personal.Select("select * from MXquick where classID = ?", {class_id("Pharyngitis_2")});
  ASSERT_EQ(quick.RecordCount(), 2u);
  // A default order: MEL for 7 days at BID, one tablet a day.
  EXPECT_EQ(quick.FieldByName("INSUcode").AsText(), "A041913100");
  EXPECT_EQ(quick.FieldByName("Sname").AsText(), "MOBIC TABLETS 7.5MG");
  // MEL has no MX row, so INSUcode, Sname and price come from DefaultOrder. The 6.1 equals what
  // RoundToDecimalsTest expects from 6.1f at two decimals.
  EXPECT_EQ(quick.FieldByName("total").AsCurrency(), 7);
  EXPECT_EQ(quick.FieldByName("dose").AsInteger(), 50);
  EXPECT_EQ(quick.FieldByName("price").AsCurrency(), 6.1);
  EXPECT_EQ(quick.FieldByName("status").AsInteger(), 0);  // nothing carried from the line before
  quick.Next();
  // A suppository with an unrecognised usage: the line stays, as ordered.
  EXPECT_EQ(quick.FieldByName("INSUcode").AsText(), "AC00003");
  // XYZ matches no known usage, so the line falls back to ASORDER with rate index 1000 instead of
  // being dropped.
  EXPECT_EQ(quick.FieldByName("rate").AsText(), "ASORDER  ");
  EXPECT_EQ(quick.FieldByName("RateIndex").AsFloat(), 1000);
  EXPECT_EQ(quick.FieldByName("route").AsText(), "RECT  ");
  EXPECT_EQ(quick.FieldByName("Unit").AsText(), "tab  ");
  EXPECT_EQ(quick.FieldByName("mode").AsInteger(), 8);
  EXPECT_EQ(quick.FieldByName("total").AsCurrency(), 3);
  EXPECT_EQ(quick.FieldByName("dose").AsInteger(), 100);
  personal.Close();

  // The source table was copied beside the data set.
  EXPECT_TRUE(std::filesystem::exists(folders_.target_root / "TREAT.DBF"));
}

TEST_F(OrderSetsTest, SetNamesAreCutFromTheDiagnosisName) {
  // One OPD item with status 8 whose Sname is longer than what MXquick keeps.
  AddMx({{"AC1", "D1", "A very long drug name that does not fit", "OPD", 8, 8, "", 9, 0}});
  // 24 bytes of each name are the same; the third name's 24th byte is the lead byte of 冒.
  std::string shared = "Upper respiratory infect";
  std::string cut_inside = "Upper respiratory infec"_b5 + "冒"_b5;
  // Set names keep at most 24 bytes of the diagnosis name. A and B both cut to shared; C drops the
  // byte that would start a double-byte character and keeps 23; D has only a group 9 line.
  AddDx({{"J06", "A", shared + "ion"},
         {"J069", "B", shared + "ious"},
         {"J00", "C", cut_inside},
         {"J01", "D", "Only high groups"}});
  WriteTreat(folders_.source_folder / "Z" / "TREAT.DBF", {
                                                             {"D1", "QD", "1", "1", "", "A", "1"},
                                                             {"D1", "QD", "1", "1", "", "B", "1"},
                                                             {"D1", "QD", "1", "1", "", "C", "1"},
                                                             {"D1", "QD", "1", "1", "", "D", "9"},
                                                         });
  Run();
  // No message is expected, since every item, diagnosis and usage is known.
  EXPECT_TRUE(ui_.log.empty());

  JetDatabase personal = JetDatabase::Open(Personal());
  Recordset sets = personal.Select("select * from MXset order by classID");
  // Duplicate set names are allowed: A and B each get their own MXset row, and D gets none.
  ASSERT_EQ(sets.RecordCount(), 3u);
  std::int64_t first = sets.FieldByName("classID").AsInteger();
  EXPECT_EQ(sets.FieldByName("setName").AsText(), shared + "_1");
  sets.Next();
  EXPECT_EQ(sets.FieldByName("setName").AsText(), shared + "_1");
  sets.Next();
  EXPECT_EQ(sets.FieldByName("setName").AsText(), "Upper respiratory infec_1");

  Recordset links = personal.Select("select * from DXtoMX");
  ASSERT_EQ(links.RecordCount(), 4u);
  // A's link points to the first set named shared_1, and so does B's link, even though B has a set
  // of its own.
  EXPECT_EQ(links.FieldByName("classID1").AsInteger(), first);
  links.Next();
  EXPECT_EQ(links.FieldByName("classID1").AsInteger(), first);  // the first set of the name
  links.Next();
  links.Next();
  EXPECT_EQ(links.FieldByName("DXname").AsText(), "Only high groups");
  // D's lines all sit in group 9, so its link row exists with no group bits set.
  EXPECT_EQ(links.FieldByName("checkStatus").AsInteger(), 0);

  // Both sets of one name hold their own lines; the short name is cut to 26 bytes, an OPD item
  // with no charge is priced 0.
  Recordset quick = personal.Select("select * from MXquick");
  // There is one line for each group 1 set, A, B and C; D's group 9 line is only staged.
  ASSERT_EQ(quick.RecordCount(), 3u);
  EXPECT_EQ(quick.FieldByName("Sname").AsText(), "A very long drug name that");
  // An OPD item with status 8 gives mode 16, route XX and the same count unit seen for MAT in the
  // first test.
  EXPECT_EQ(quick.FieldByName("status").AsInteger(), 8);
  EXPECT_EQ(quick.FieldByName("price").AsCurrency(), 0);
  EXPECT_EQ(quick.FieldByName("totalUnit").AsText(), "次(個)  "_b5);
  EXPECT_EQ(quick.FieldByName("mode").AsInteger(), 16);
  EXPECT_EQ(quick.FieldByName("route").AsText(), "XX  ");
  personal.Close();
}

TEST_F(OrderSetsTest, ReplacesAnEarlierCopyOfTheSourceTable) {
  // A stale copy with a lower-case name and plain-text content sits in the target root.
  testing::WriteFile(folders_.target_root / "treat.dbf", "old copy");
  // The source table is also found under a lower-case name.
  WriteTreat(folders_.source_folder / "Z" / "treat.dbf", {});
  Run();
  // The stale copy is removed and the new one is written as TREAT.DBF; IsDbfFile would reject the
  // old plain-text content.
  EXPECT_FALSE(std::filesystem::exists(folders_.target_root / "treat.dbf"));
  EXPECT_TRUE(data::DbfTable::IsDbfFile(folders_.target_root / "TREAT.DBF"));
}

TEST_F(OrderSetsTest, MissingSourceTableEndsTheStep) {
  // No TREAT.DBF is written, so Run must throw; FAIL() records a failure if it returns.
  try {
    Run();
    FAIL() << "no error";
  } catch (const Error& e) {
    // The error is kNotFound and its message names the missing table.
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("TREAT.DBF"), std::string::npos);
  }
}

TEST_F(OrderSetsTest, BadUsageRateEndsTheStepBeforeWriting) {
  // A rate that is not a number in the program folder's settings INI makes Run throw even with an
  // empty TREAT.DBF. The rate table is therefore read and checked whatever the lines hold.
  testing::WriteFile(folders_.program_folder / "KESTRO.INI", "[MXuseMethod]\r\nTID=three\r\n");
  WriteTreat(folders_.source_folder / "Z" / "TREAT.DBF", {});
  EXPECT_THROW(Run(), Error);
}

// Halves round away from zero: 1.125 gives 1.13, -1.125 gives -1.13, and 2.5 gives 3 at zero
// decimals. 6.1f, held as 6.0999999..., comes back as 6.1 at two decimals.
TEST(RoundToDecimalsTest, RoundsHalvesAwayFromZero) {
  struct Case {
    int decimals;
    double x;
    double expected;
  } cases[] = {
      {2, 6.1f, 6.1},   {2, 1.005, 1.0},  // 1.005 is held as 1.00499...
      {2, 1.125, 1.13}, {2, -1.125, -1.13}, {0, 2.5, 3}, {0, -2.5, -3}, {2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // EXPECT_DOUBLE_EQ allows a few ulps, so each result need only be the double nearest the
    // expected decimal.
    EXPECT_DOUBLE_EQ(RoundToDecimals(c.decimals, c.x), c.expected);
  }
}

}  // namespace
}  // namespace hisconv::reference
