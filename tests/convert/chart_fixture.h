/*
 * Builds a throwaway clinic for chart conversion tests in a temporary folder. The constructor lays
 * out the program, source, clinic and target folders, copies the OPD.mdb template and writes the
 * two KESTRO.INI files and hospbsc.txt. It also fills data_ini with a default text but does not
 * write it, so a test calls WriteDataIni after any edits. Each Write method turns a list of plain
 * row structs into one DBF table, with the struct defaults filling fields a test leaves out, while
 * AddDx and AddMx insert reference rows into OPD.mdb. All of this has to be written before the
 * conversion runs.
 */
#ifndef HISCONV_TESTS_CONVERT_CHART_FIXTURE_H_
#define HISCONV_TESTS_CONVERT_CHART_FIXTURE_H_

// A small 耀聖 clinic for the chart conversion: the source folder (Z\plutN.dbf, S\xpNNNNN.DBF,
// Z\SICK.DBF, IC\icNNNNN.dbf), the program folder (KESTRO.INI, hospbsc.txt), the clinic's
// data.ini and a target root with Kestro\OPD.mdb (DX and MX rows the test adds), PATDB.DBF and
// the patient records. Texts are cp950.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/conversion_folders.h"
#include "common/files.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "store/patient_file.h"
#include "support/temp_dir.h"

namespace hisconv::testing {

// One drug slot of a plut row. An empty usage stays empty in the NO field.
struct FixtureOrder {
  std::string drug;
  std::string usage;
  std::string days = "3";
  std::string quantity = "1";
};

// One plut row; string fields left empty are written blank, and the doctor name must match a
// DOCTOR entry in data.ini to be found.
struct FixtureVisit {
  std::string code_f;  // chart (6) + REQ (3)
  std::string date;    // the source's six-character date
  std::string type;
  std::string bp;
  std::string doctor = "王醫師";
  std::vector<std::string> desc;
  std::string sick_code;
  std::string sic2;
  std::string sic3;
  std::vector<FixtureOrder> orders;
};

// One xp row; its CODE and REQ must equal the two halves of a visit's CODE_F to attach to that
// visit.
struct FixtureDetail {
  std::string code;
  std::string req;
  std::string kind = "01";
  std::string card = "0001";
  std::string pay_code = "D10";
  std::string days = "3";
  std::string s_days = "0";
  std::string transout;
  std::string back6;
  std::string type;
  std::string date_serno;
  std::string card1;
  std::string h_type = "01";
};

// One IC row; newb through parent_b are only filled for a newborn read on a parent's card.
struct FixtureIc {
  std::string code_f;
  std::string datetime;
  std::string newb;
  std::string newbd;
  std::string no;
  std::string parent_n;
  std::string id;
  std::string parent_b;
};

class ChartFixture {
 public:
  // The clinic code 3501010000 appears both in the clinic folder path and the store folder, and
  // the target root name carries the run date 1130320.
  ChartFixture() {
    folders.program_folder = dir.path() / "prog";
    folders.source_folder = dir.path() / "src";
    folders.clinic_folder = dir.path() / "prog" / "RS" / "3501010000";
    folders.target_root = folders.clinic_folder / "1130320_1";
    folders.vornelo_folder = folders.target_root / "Vornelo" / "3501010000";
    folders.data_ini = folders.clinic_folder / "data.ini";
    common::CreateFolders(folders.vornelo_folder);
    common::CreateFolders(folders.source_folder / "S");
    common::CreateFolders(folders.source_folder / "Z");
    common::CreateFolders(folders.target_root / "Kestro");
    std::filesystem::copy_file(std::filesystem::path(HISCONV_BIN_DIR) / "OPDbak.mdb",
                               folders.target_root / "Kestro" / "OPD.mdb");
    // The program-level KESTRO.INI holds MXuseMethod values; the target's KESTRO.INI starts with a
    // System section, which the conversion adds its split date to.
    WriteFile(folders.program_folder / "KESTRO.INI",
              "[MXuseMethod]\r\nASORDER=1000\r\nSTAT=1000\r\nQOD=500\r\n");
    WriteFile(folders.target_root / "Kestro" / "KESTRO.INI", "[System]\r\nServer=x\r\n");
    WriteFile(folders.program_folder / "hospbsc.txt",
              common::Utf8ToCp950("醫事機構代碼,醫事機構名稱,地址\r\n"
                                  "\"0401180014\",\"台大醫院\",\"台北\"\r\n"));
    // Converted to cp950 because the conversion reads data.ini in that code page. Tests append
    // sections to this string or replace it, then call WriteDataIni.
    data_ini = common::Utf8ToCp950(
        "[system]\r\nClinicTypeNo=01\r\nPharmacistName=林藥師\r\nPharmacistID=A222222222\r\n"
        "開業日期=1100101\r\n[DOCTOR]\r\n王醫師=A111111111\r\n李醫師=B111111111\r\n");
  }

  // Overwrites the whole file with the current data_ini, so it must be called again after each
  // change.
  void WriteDataIni() { WriteFile(folders.data_ini, data_ini); }

  // Each record has a generated name for its number, and is saved into the store folder that the
  // conversion reads patients from.
  void AddPatient(std::int32_t number, const std::string& id, double birth) {
    store::PatientRecord record;
    record.set_number(number);
    record.set_national_id(id);
    record.set_name("病人" + std::to_string(number));
    record.set_birth_date(birth);
    store::SavePatientRecord(folders.vornelo_folder, record, "");
  }

  // Writes Z\plutN.dbf with eleven visit fields followed by 28 drug slots of DRUG, NO, PS and QTY.
  // Only the first 28 orders of a visit are written.
  void WritePlut(int n, const std::vector<FixtureVisit>& visits) {
    std::vector<data::DbfFieldSpec> fields = {
        {"CODE_F", 'C', 9},    {"DATE", 'C', 6},   {"TYPE", 'C', 1},   {"BP", 'C', 3},
        {"DORNAME", 'C', 10},  {"DESC1", 'C', 40}, {"DESC2", 'C', 40}, {"DESC3", 'C', 40},
        {"SICK_CODE", 'C', 8}, {"SIC2", 'C', 8},   {"SIC3", 'C', 8}};
    for (int j = 1; j <= 28; ++j) {
      fields.push_back({"DRUG" + std::to_string(j), 'C', 12});
      fields.push_back({"NO" + std::to_string(j), 'C', 10});
      fields.push_back({"PS" + std::to_string(j), 'N', 5});
      fields.push_back({"QTY" + std::to_string(j), 'N', 8, 2});
    }
    data::DbfWriter writer(folders.source_folder / "Z" / ("plut" + std::to_string(n) + ".dbf"),
                           fields);
    for (const FixtureVisit& v : visits) {
      // Only the doctor and the DESC texts are converted to cp950; codes and dates go in as given.
      std::vector<std::string> values = {v.code_f, v.date, v.type, v.bp,
                                         common::Utf8ToCp950(v.doctor)};
      for (std::size_t i = 0; i < 3; ++i) {
        values.push_back(i < v.desc.size() ? common::Utf8ToCp950(v.desc[i]) : "");
      }
      values.push_back(v.sick_code);
      values.push_back(v.sic2);
      values.push_back(v.sic3);
      for (std::size_t j = 0; j < 28; ++j) {
        if (j < v.orders.size()) {
          values.push_back(v.orders[j].drug);
          values.push_back(v.orders[j].usage);
          values.push_back(v.orders[j].days);
          values.push_back(v.orders[j].quantity);
        } else {
          // Unused drug slots are filled with four blank values so each row matches the field
          // list.
          values.insert(values.end(), {"", "", "", ""});
        }
      }
      // The views point into values, which stays alive until AppendRow returns.
      std::vector<std::string_view> views(values.begin(), values.end());
      writer.AppendRow(views);
    }
    writer.Finish();
  }

  // S\xp<month>.DBF; `with_card1` false leaves the CARD1 field out.
  void WriteDetails(const std::string& month, const std::vector<FixtureDetail>& rows,
                    bool with_card1 = true) {
    std::vector<data::DbfFieldSpec> fields = {
        {"CODE", 'C', 6},     {"REQ", 'C', 3},    {"TRANSOUT", 'C', 1},   {"BACK6", 'C', 10},
        {"DAYS", 'N', 3},     {"H_TYPE", 'C', 2}, {"KIND", 'C', 2},       {"CARD", 'C', 4},
        {"PAY_CODE", 'C', 3}, {"TYPE", 'C', 1},   {"DATE_SERNO", 'C', 7}, {"S_DAYS", 'N', 3}};
    // The CARD1 field and its value are both left out together, so the field list and the row stay
    // the same length.
    if (with_card1) fields.push_back({"CARD1", 'C', 4});
    data::DbfWriter writer(folders.source_folder / "S" / ("xp" + month + ".DBF"), fields);
    for (const FixtureDetail& d : rows) {
      std::vector<std::string> values = {d.code,     d.req,    d.transout,   d.back6,
                                         d.days,     d.h_type, d.kind,       d.card,
                                         d.pay_code, d.type,   d.date_serno, d.s_days};
      if (with_card1) values.push_back(d.card1);
      std::vector<std::string_view> views(values.begin(), values.end());
      writer.AppendRow(views);
    }
    writer.Finish();
  }

  void WriteIc(const std::string& month, const std::vector<FixtureIc>& rows) {
    // The IC folder exists only once a test writes an IC table, so tests without WriteIc run with
    // no IC folder.
    common::CreateFolders(folders.source_folder / "IC");
    data::DbfWriter writer(folders.source_folder / "IC" / ("ic" + month + ".dbf"),
                           {{"CODE_F", 'C', 9},
                            {"DATETIME", 'C', 13},
                            {"DATE", 'C', 7},
                            {"TIME", 'C', 6},
                            {"NEWB", 'C', 1},
                            {"NEWBD", 'C', 7},
                            {"NO", 'C', 4},
                            {"PARENT_N", 'C', 10},
                            {"ID", 'C', 10},
                            {"PARENT_B", 'C', 7}});
    for (const FixtureIc& r : rows) {
      // DATE and TIME are left blank; only DATETIME carries the card time.
      writer.AppendRow({r.code_f, r.datetime, "", "", r.newb, r.newbd, r.no,
                        common::Utf8ToCp950(r.parent_n), r.id, r.parent_b});
    }
    writer.Finish();
  }

  void WriteSick(const std::vector<std::vector<std::string>>& rows) {
    data::DbfWriter writer(
        folders.source_folder / "Z" / "SICK.DBF",
        {{"CODE", 'C', 8}, {"ENG_NAME", 'C', 60}, {"ICD", 'C', 8}, {"S_CODE", 'C', 2}});
    // Each row must have at least four entries, taken in the order CODE, ENG_NAME, ICD, S_CODE.
    for (const auto& r : rows) writer.AppendRow({r[0], r[1], r[2], r[3]});
    writer.Finish();
  }

  // PATDB.DBF of the target root: one row per chart number from 1, BIRTH and SEX.
  void WritePatdb(const std::vector<std::pair<std::string, std::string>>& rows) {
    // Row order gives the chart number: the first row is chart 1.
    data::DbfWriter writer(folders.target_root / "PATDB.DBF", {{"BIRTH", 'C', 6}, {"SEX", 'C', 1}});
    for (const auto& r : rows) writer.AppendRow({r.first, r.second});
    writer.Finish();
  }

  // Opens the target's OPD.mdb afresh on each call; AddDx and AddMx close it again after their
  // single insert.
  data::JetDatabase Opd() {
    return data::JetDatabase::Open(folders.target_root / "Kestro" / "OPD.mdb");
  }

  void AddDx(const std::string& ref, const std::string& icd, const std::string& sname,
             const std::string& scode = "") {
    data::JetDatabase db = Opd();
    // Only the short name is converted to cp950; refText, ICD10 and Scode are stored as given.
    db.Execute("INSERT INTO DX (refText, ICD10, Sname, Scode) VALUES (?, ?, ?, ?)",
               {ref, icd, common::Utf8ToCp950(sname), scode});
    db.Close();
  }

  // Fields follow the MX columns inserted by AddMx. Numeric fields default to 0 except unit, which
  // defaults to 1.
  struct Mx {
    std::string tname;
    std::string insucode;
    std::string sname;
    std::string mx_class;
    double insuprice = 0;
    int unit = 1;
    int status = 0;
    double selfprice = 0;
    std::string insumark;
    std::string dxtype;
    std::string p2;
    std::string p24;
  };
  void AddMx(const Mx& m) {
    data::JetDatabase db = Opd();
    // cost is always inserted as 0, and only dxtype is converted to cp950.
    db.Execute(
        "INSERT INTO MX (Tname, INSUcode, Sname, class, INSUprice, unit, status, selfprice, "
        "INSUmark, DXtype, p2, p24, cost) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
        {m.tname, m.insucode, m.sname, m.mx_class, m.insuprice, m.unit, m.status, m.selfprice,
         m.insumark, common::Utf8ToCp950(m.dxtype), m.p2, m.p24});
    db.Close();
  }

  TempDir dir;
  common::ConversionFolders folders;
  std::string data_ini;
};

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_CONVERT_CHART_FIXTURE_H_
