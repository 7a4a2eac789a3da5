#include "sample/sample_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/zip_archive.h"
#include "sample/claim_xml.h"
#include "sample/dbf_out.h"
#include "sample/nhi_lists_writer.h"
#include "sample/sample_text.h"

namespace hisconv::sample {

namespace {

using common::Utf8ToCp950;

std::string Fmt(const char* format, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// ---- Field widths of every table (the source states none; these are the generator's choice) --

const std::vector<data::DbfFieldSpec> kTitleFields = {
    {"H_NAME", 'C', 40},   {"H_NO", 'C', 10},  {"H_TEL", 'C', 15},   {"H_ADDR", 'C', 60},
    {"H_DEPT", 'C', 20},   {"H_TYPE", 'C', 2}, {"DR_NAME", 'C', 10}, {"DR_ID", 'C', 10},
    {"DR_NAME1", 'C', 10}, {"DR_ID1", 'C', 10}};
const std::vector<data::DbfFieldSpec> kPatientFields = {
    {"NAME", 'C', 20}, {"ID", 'C', 10},   {"BIRTH", 'C', 6}, {"SEX", 'C', 1},
    {"TEL", 'C', 30},  {"ADDR", 'C', 60}, {"WARN", 'C', 40}, {"PASS", 'C', 40}};
const std::vector<data::DbfFieldSpec> kDrugFields = {
    {"DRUG_NO", 'C', 10},  {"DRUG_NAME", 'C', 40},  {"DRUG_1AME", 'C', 12}, {"DRUG_NO1", 'C', 20},
    {"DRUG_TYPE", 'C', 1}, {"DATE3", 'C', 7},       {"UNIT", 'C', 6},       {"COST", 'N', 10, 2},
    {"SALE", 'N', 10, 2},  {"C_PRICE", 'N', 10, 2}, {"WARN", 'C', 30},      {"ATC_CODE", 'C', 8},
    {"NO", 'C', 8}};
const std::vector<data::DbfFieldSpec> kSickFields = {{"CODE", 'C', 8},
                                                     {"ENG_NAME", 'C', 60},
                                                     {"ICD", 'C', 8},
                                                     {"ICD10", 'C', 8},
                                                     {"S_CODE", 'C', 2}};
const std::vector<data::DbfFieldSpec> kTreatFields = {
    {"SICK_CODE", 'C', 8}, {"SEQ", 'N', 2},    {"DRUG_NO", 'C', 10}, {"NO", 'C', 8},
    {"PS", 'N', 3},        {"QTY", 'N', 7, 2}, {"MEMO", 'C', 30}};
std::vector<data::DbfFieldSpec> XpFields(bool with_card1) {
  std::vector<data::DbfFieldSpec> f = {
      {"CODE", 'C', 6},   {"REQ", 'C', 3},      {"DATE", 'C', 6},   {"TRANSOUT", 'C', 1},
      {"BACK6", 'C', 10}, {"DAYS", 'N', 3},     {"H_TYPE", 'C', 2}, {"KIND", 'C', 2},
      {"CARD", 'C', 4},   {"PAY_CODE", 'C', 3}, {"TYPE", 'C', 1},   {"DATE_SERNO", 'C', 6},
      {"S_DAYS", 'N', 3}};
  if (with_card1) f.push_back({"CARD1", 'C', 4});
  return f;
}
constexpr int kOrderFields = 28;
std::vector<data::DbfFieldSpec> PlutFields() {
  std::vector<data::DbfFieldSpec> f = {
      {"CODE_F", 'C', 9},    {"DATE", 'C', 6},   {"TYPE", 'C', 1},   {"BP", 'C', 7},
      {"DORNAME", 'C', 10},  {"DESC1", 'C', 40}, {"DESC2", 'C', 40}, {"DESC3", 'C', 40},
      {"SICK_CODE", 'C', 8}, {"SIC2", 'C', 8},   {"SIC3", 'C', 8}};
  for (int j = 1; j <= kOrderFields; ++j) f.push_back({"DRUG" + std::to_string(j), 'C', 10});
  for (int j = 1; j <= kOrderFields; ++j) f.push_back({"NO" + std::to_string(j), 'C', 8});
  for (int j = 1; j <= kOrderFields; ++j) f.push_back({"PS" + std::to_string(j), 'N', 3});
  for (int j = 1; j <= kOrderFields; ++j) f.push_back({"QTY" + std::to_string(j), 'N', 6, 1});
  return f;
}
const std::vector<data::DbfFieldSpec> kIcFields = {
    {"CODE_F", 'C', 9},    {"DATE", 'C', 7},    {"TIME", 'C', 6},  {"DATETIME", 'C', 13},
    {"ID", 'C', 10},       {"NEWB", 'C', 1},    {"NEWBD", 'C', 7}, {"NO", 'C', 4},
    {"PARENT_N", 'C', 10}, {"PARENT_B", 'C', 7}};
// Rows per visit table: the source starts a new plut table when one grows this large.
constexpr std::size_t kPlutRowsPerTable = 200000;

// Copayment codes free of copayment (the claim's d57/d58 are 0).
bool ExemptCopay(const std::string& code) {
  static const char* const kExempt[] = {"000", "001", "002", "003", "004", "005", "006", "007",
                                        "008", "009", "801", "901", "902", "903", "904", "905",
                                        "906", "907", "K00", "K20", "L00", "Z00"};
  return std::find(std::begin(kExempt), std::end(kExempt), code) != std::end(kExempt);
}

std::string MonthKey(int roc_month) {
  // The detail tables of the years before 100 carry two year digits (xp9912), later ones three.
  return roc_month < 10000 ? ZeroPad(roc_month % 10000, 4) : ZeroPad(roc_month, 5);
}

std::string TimeText(double when) {
  auto t = common::DecodeDateTime(when);
  return ZeroPad(t.hour, 2) + ZeroPad(t.minute, 2) + ZeroPad(t.second, 2);
}

class Writer {
 public:
  Writer(SampleClinic& c, const std::filesystem::path& out) : c_(c), out_(out) {}

  void Write() {
    std::filesystem::create_directories(out_);
    stamp_ = c_.today;
    if (c_.options.system == SampleSystem::kZhanWang) return WriteZhanWang();
    if (c_.options.system == SampleSystem::kChangCheng) return WriteChangCheng();
    for (const char* d : {"S", "Z", "IC", "02"}) std::filesystem::create_directories(out_ / d);
    Title();
    Patients();
    Drugs();
    Sick();
    Treat();
    Visits();
    WriteNhiLists(c_, out_);
  }

 private:
  void Count(const std::string& key, long long n = 1) { c_.summary.counts[key] += n; }
  void List(const std::string& key, const std::string& v) { c_.summary.lists[key].push_back(v); }

  void WriteZhanWang() {
    DbfOut t(out_ / "VISPARA.DBF", {{"CNAME", 'C', 40}, {"CCO_NO0", 'C', 10}, {"CTEL", 'C', 15}},
             stamp_);
    t.Begin();
    t.Set("CNAME", c_.clinic_name);
    t.Set("CCO_NO0", c_.clinic_code);
    t.Set("CTEL", c_.clinic_tel);
    t.End();
    t.Close();
    List("files", "VISPARA.DBF");
  }

  void WriteChangCheng() {
    std::filesystem::create_directories(out_ / "MAINDATA");
    DbfOut t(out_ / "MAINDATA" / "BASICSET.DBF", {{"MEMO", 'C', 20}, {"C_FIELD", 'C', 60}}, stamp_);
    const std::pair<const char*, std::string> rows[] = {{"診所電話", c_.clinic_tel},
                                                        {"診所名稱", c_.clinic_name},
                                                        {"診所地址", c_.clinic_addr},
                                                        {"診所健保代號", c_.clinic_code},
                                                        {"負責醫師", c_.doctors[0].name}};
    for (const auto& [memo, value] : rows) {
      t.Begin();
      t.Set("MEMO", Utf8ToCp950(memo));
      t.Set("C_FIELD", value);
      t.End();
    }
    t.Close();
    List("files", "MAINDATA/BASICSET.DBF");
  }

  void Title() {
    DbfOut t(out_ / "S" / "TITLE.DBF", kTitleFields, stamp_);
    t.Begin();
    t.Set("H_NAME", c_.clinic_name);
    t.Set("H_NO", c_.clinic_code);
    t.Set("H_TEL", c_.clinic_tel);
    t.Set("H_ADDR", c_.clinic_addr);
    t.Set("H_DEPT", c_.clinic_dept);
    t.Set("H_TYPE", c_.clinic_type);
    t.Set("DR_NAME", c_.doctors[0].name);
    t.Set("DR_ID", c_.doctors[0].id);
    t.Set("DR_NAME1", c_.doctors[1].name);
    t.Set("DR_ID1", c_.doctors[1].id);
    t.End();
    t.Close();
    List("files", "S/TITLE.DBF");
  }

  void Patients() {
    DbfOut t(out_ / "S" / "PATDB.DBF", kPatientFields, stamp_);
    for (const SamplePatient& p : c_.patients) {
      t.Begin(p.deleted);
      t.Set("NAME", p.name);
      t.Set("ID", p.id);
      t.Set("BIRTH", p.birth);
      t.Set("SEX", p.sex);
      t.Set("TEL", p.tel);
      t.Set("ADDR", p.addr);
      t.Set("WARN", p.warn);
      t.Set("PASS", p.pass);
      t.End();
    }
    t.Close();
    List("files", "S/PATDB.DBF");
  }

  void Drugs() {
    DbfOut t(out_ / "Z" / "DRUG.DBF", kDrugFields, stamp_);
    for (const CatalogueItem& it : c_.catalogue) {
      t.Begin(it.deleted);
      t.Set("DRUG_NO", it.drug_no);
      t.Set("DRUG_NAME", it.name);
      t.Set("DRUG_1AME", it.nhi_code);
      t.Set("DRUG_NO1", it.no1);
      t.Set("DRUG_TYPE", it.type);
      t.Set("DATE3", it.date3);
      t.Set("UNIT", it.unit);
      t.SetNumber("COST", it.cost);
      t.SetNumber("SALE", it.sale);
      t.SetNumber("C_PRICE", it.price);
      t.Set("WARN", it.warn);
      t.Set("ATC_CODE", it.atc);
      t.Set("NO", it.usage);
      t.End();
    }
    t.Close();
    List("files", "Z/DRUG.DBF");
  }

  void Sick() {
    DbfOut t(out_ / "Z" / "SICK.DBF", kSickFields, stamp_);
    for (const DiagnosisItem& d : c_.sick) {
      t.Begin(d.deleted);
      t.Set("CODE", d.code);
      t.Set("ENG_NAME", d.eng_name);
      t.Set("ICD", d.icd10);
      t.Set("ICD10", d.icd10);
      t.Set("S_CODE", d.s_code);
      t.End();
    }
    t.Close();
    List("files", "Z/SICK.DBF");
  }

  void Treat() {
    DbfOut t(out_ / "Z" / "TREAT.DBF", kTreatFields, stamp_);
    for (const TreatLine& l : c_.treat) {
      t.Begin(l.deleted);
      t.Set("SICK_CODE", l.sick_code);
      t.SetNumber("SEQ", l.seq);
      t.Set("DRUG_NO", l.drug_no);
      t.Set("NO", l.usage);
      t.SetNumber("PS", l.days);
      t.SetNumber("QTY", l.qty);
      t.Set("MEMO", l.memo);
      t.End();
    }
    t.Close();
    List("files", "Z/TREAT.DBF");
  }

  const SamplePatient& PatientOf(int chart) const {
    return c_.patients[static_cast<std::size_t>(chart - 1)];
  }

  std::string OrderCode(const OrderLine& o) const {
    return o.item >= 0 ? c_.catalogue[static_cast<std::size_t>(o.item)].drug_no
                       : c_.unknown_orders[static_cast<std::size_t>(-1 - o.item)];
  }

  // The visit tables: plut rows in date order over several tables, the month's detail and IC
  // tables, and the month's claim.
  void Visits() {
    const std::vector<data::DbfFieldSpec> plut_fields = PlutFields();
    std::unique_ptr<DbfOut> plut, xp, ic;
    int plut_no = 0, xp_month = -1, ic_month = -1, claim_month = -1;
    std::vector<ClaimCase> cases;
    // Detail tables of the first year lack CARD1, as tables made by older versions do.
    int card1_from = c_.from_month + 100;
    int f_drug[kOrderFields], f_no[kOrderFields], f_ps[kOrderFields], f_qty[kOrderFields];
    std::size_t rows_in_table = 0;
    // Two tables at least, so that readers walk more than one; then tables of a fixed size.
    std::size_t per_table = c_.visits.size() > 2 * kPlutRowsPerTable
                                ? kPlutRowsPerTable
                                : std::max<std::size_t>(1, (c_.visits.size() + 1) / 2);
    for (std::size_t i = 0; i < c_.visits.size(); ++i) {
      const Visit& v = c_.visits[i];
      if (plut == nullptr || rows_in_table >= per_table) {
        if (plut) {
          plut->Close();
          List("plut_rows", std::to_string(plut->rows()));
        }
        ++plut_no;
        std::string name = "plut" + std::to_string(plut_no) + ".dbf";
        plut = std::make_unique<DbfOut>(out_ / "Z" / name, plut_fields, stamp_);
        for (int j = 0; j < kOrderFields; ++j) {
          f_drug[j] = plut->Index("DRUG" + std::to_string(j + 1));
          f_no[j] = plut->Index("NO" + std::to_string(j + 1));
          f_ps[j] = plut->Index("PS" + std::to_string(j + 1));
          f_qty[j] = plut->Index("QTY" + std::to_string(j + 1));
        }
        List("files", "Z/" + name);
        rows_in_table = 0;
      }
      ++rows_in_table;
      const SamplePatient& p = PatientOf(v.chart);
      double day = std::floor(v.when);
      int month = RocMonthOf(day);
      std::string code_f = ZeroPad(v.chart, 6) + ZeroPad(v.req, 3);
      // plut row.
      plut->Begin(v.deleted);
      plut->Set(0, code_f);
      plut->Set(1, SourceDateText(day));
      plut->Set(2, std::string(1, v.plut_type));
      plut->Set(4, c_.doctors[static_cast<std::size_t>(v.doctor)].name);
      auto k_desc = static_cast<std::size_t>(v.complaint);
      if (k_desc >= complaints_.size()) complaints_.resize(k_desc + 1);
      std::string(&desc)[3] = complaints_[k_desc].text;
      if (!complaints_[k_desc].made) {
        ComplaintTexts(v.complaint, desc);
        complaints_[k_desc].made = true;
      }
      for (int k = 0; k < 3; ++k) {
        plut->Set(5 + k, desc[k]);
        if (v.dx[k] >= 0) plut->Set(8 + k, c_.diagnosis_codes[static_cast<std::size_t>(v.dx[k])]);
      }
      for (std::size_t j = 0; j < v.orders.size() && j < kOrderFields; ++j) {
        const OrderLine& o = v.orders[j];
        plut->Set(f_drug[j], OrderCode(o));
        std::string usage = c_.usage_texts[o.usage];
        if (o.mark != 0) usage += o.mark;
        plut->Set(f_no[j], usage);
        plut->SetNumber(f_ps[j], o.days);
        plut->SetNumber(f_qty[j], o.qty);
        if (o.mark == 'X') Count("plut_lines_X");
        if (o.mark == 'S') Count("plut_lines_S");
      }
      plut->End();
      Count(v.deleted ? "plut_rows_deleted" : "plut_rows_live");

      // Detail row.
      if (v.has_xp) {
        if (month != xp_month) {
          if (xp) xp->Close();
          bool card1 = month >= card1_from;
          std::string name = "xp" + MonthKey(month) + ".DBF";
          xp = std::make_unique<DbfOut>(out_ / "S" / name, XpFields(card1), stamp_);
          xp_month = month;
          List("files", "S/" + name);
          Count("xp_tables");
          if (!card1) List("xp_tables_without_card1", name);
        }
        xp->Begin(v.deleted);
        xp->Set("CODE", code_f.substr(0, 6));
        xp->Set("REQ", code_f.substr(6, 3));
        xp->Set("DATE", SourceDateText(day));
        if (v.hospital >= 0) {
          xp->Set("TRANSOUT", "Y");
          xp->Set("BACK6", c_.hospitals[static_cast<std::size_t>(v.hospital)]);
        } else {
          xp->Set("TRANSOUT", "N");
        }
        xp->SetNumber("DAYS", v.days);
        xp->Set("H_TYPE", c_.clinic_type);
        xp->Set("KIND", v.kind);
        xp->Set("CARD", v.card);
        xp->Set("PAY_CODE", v.pay_code);
        xp->Set("TYPE", std::string(1, v.xp_type));
        if (v.kind == "08") {
          xp->Set("DATE_SERNO", SourceDateText(v.serno_day));
          if (xp->Has("CARD1")) {
            xp->Set("CARD1", v.card1);
          } else {
            Count("visits_08_without_card1_field");
          }
        }
        xp->SetNumber("S_DAYS", v.s_days);
        xp->End();
        Count("xp_rows");
      }

      // IC card record.
      if (v.has_ic && !v.deleted && v.plut_type == '0') {
        if (month != ic_month) {
          if (ic) ic->Close();
          // The year as a plain number (ic9912.dbf before ROC 100, ic11301.dbf after), as the
          // system names these tables.
          std::string name = "ic" + std::to_string(month / 100) + ZeroPad(month % 100, 2) + ".dbf";
          ic = std::make_unique<DbfOut>(out_ / "IC" / name, kIcFields, stamp_);
          ic_month = month;
          List("files", "IC/" + name);
          Count("ic_tables");
        }
        ic->Begin();
        ic->Set("CODE_F", code_f);
        double read = v.ic_time == 'O' ? v.when - 1 : v.when;
        std::string date = common::DateToRoc(std::floor(read)), time = TimeText(read);
        if (v.ic_time == 'D') {
          ic->Set("DATE", date);
          ic->Set("TIME", time);
        } else {
          ic->Set("DATETIME", date + time);
          ic->Set("DATE", date);
        }
        ic->Set("ID", p.id);
        ic->Set("NEWB", "0");
        if (v.newborn >= 0) {
          const Newborn& nb = c_.newborns[static_cast<std::size_t>(v.newborn)];
          const SamplePatient& parent = PatientOf(nb.parent_chart);
          ic->Set("NEWB", std::to_string(nb.order));
          ic->Set("NEWBD", common::DateToRoc(nb.birth_day));
          ic->Set("NO", "0001");
          ic->Set("ID", parent.id);
          ic->Set("PARENT_N", parent.name);
          ic->Set("PARENT_B", common::DateToRoc(parent.birth_day));
          Count("ic_rows_newborn");
        }
        ic->End();
        Count("ic_rows");
      }

      // Claim case.
      if (month != claim_month) {
        FlushClaims(claim_month, cases);
        claim_month = month;
      }
      if (Claimed(v, p, month)) cases.push_back(Case(v, p));
    }
    FlushClaims(claim_month, cases);
    if (plut) {
      plut->Close();
      List("plut_rows", std::to_string(plut->rows()));
    }
    if (xp) xp->Close();
    if (ic) ic->Close();
    Count("plut_tables", plut_no);
  }

  bool Claimed(const Visit& v, const SamplePatient& p, int month) const {
    if (!v.has_xp || v.plut_type != '0' || v.deleted) return false;
    // Claims end with today's visits; the time of day of the run does not matter.
    if (v.when >= c_.today + 1 || v.when < c_.opening_day) return false;
    if (month == c_.missing_claim_month) return false;
    return p.id.size() == 10 && p.id[0] != '@';
  }

  ClaimCase Case(const Visit& v, const SamplePatient& p) {
    ClaimCase c;
    double day = std::floor(v.when);
    c.d1 = v.kind == "10" ? "A3" : v.kind;
    const SamplePatient& holder =
        v.newborn >= 0 ? PatientOf(c_.newborns[static_cast<std::size_t>(v.newborn)].parent_chart)
                       : p;
    std::string start = common::DateToRoc(day) + TimeText(v.when).substr(0, 4);
    const SampleDoctor& dr = c_.doctors[static_cast<std::size_t>(v.doctor)];
    std::string copay = v.pay_code.empty() ? "D10" : v.pay_code;
    if (c.d1 == "A3" || c.d1 == "D2") copay = "009";
    std::string seq = v.card;
    if (seq.size() == 2 && (seq[0] == 'X' || seq[0] == 'x')) seq = "C001";
    if (v.kind == "E1" && !seq.empty() && seq[0] == 'X') seq = "F000";
    if (seq.empty()) seq = "A000";
    auto& f = c.fields;
    f.push_back({"d3", holder.id});
    f.push_back({"d8", c_.clinic_type});
    if (v.kind == "08") {
      f.push_back({"d9", common::DateToRoc(v.serno_day)});
      f.push_back({"d10", common::DateToRoc(day)});
    } else {
      f.push_back({"d9", common::DateToRoc(day)});
    }
    f.push_back({"d11", common::DateToRoc(p.birth_day)});
    f.push_back({"d14", "4"});
    f.push_back({"d15", copay});
    f.push_back({"d18", "N"});
    static const char* const kDxTags[] = {"d19", "d20", "d21"};
    int n = 0;
    for (int k : v.dx) {
      if (k < 0 || c_.diagnosis_icd[static_cast<std::size_t>(k)].empty()) continue;
      f.push_back({kDxTags[n++], c_.diagnosis_icd[static_cast<std::size_t>(k)]});
    }
    f.push_back({"d27", std::to_string(v.days)});
    f.push_back({"d28", "1"});
    f.push_back({"d29", seq});
    f.push_back({"d30", dr.id});
    if (v.s_days > 0) f.push_back({"d44", std::to_string(v.s_days)});
    if (v.newborn >= 0) {
      f.push_back(
          {"d45", common::DateToRoc(c_.newborns[static_cast<std::size_t>(v.newborn)].birth_day)});
    }
    f.push_back({"d49", p.name});
    c.copayment_exempt = ExemptCopay(copay) || v.kind == "08";
    c.emergency = v.kind == "02";
    c.drug_copayment_exempt = v.kind == "04" || v.kind == "E1" || v.kind == "08";
    if (!v.preventive && v.kind != "08") {
      ClaimOrder fee;
      fee.kind = '0';
      fee.code = "00109C";
      fee.price = 364;
      fee.start = start;
      fee.staff = dr.id;
      c.orders.push_back(fee);
    }
    if (v.preventive) {
      ClaimOrder svc;
      svc.kind = '2';
      svc.code = v.card.size() == 4 ? v.card.substr(2) : "21";
      svc.price = 500;
      svc.start = start;
      svc.staff = dr.id;
      c.orders.push_back(svc);
    }
    for (const OrderLine& o : v.orders) {
      if (o.item < 0 || o.mark == 'X') continue;
      const CatalogueItem& it = c_.catalogue[static_cast<std::size_t>(o.item)];
      if (it.claim_kind == 0 || it.nhi_code.empty() || it.nhi_code == "E2") continue;
      ClaimOrder co;
      co.kind = it.claim_kind;
      co.code = it.nhi_code;
      co.days = o.days;
      co.quantity = it.per_day ? static_cast<double>(o.qty) * o.days : o.qty;
      co.price = it.price;
      co.start = start;
      if (co.kind == '1') {
        co.usage = c_.usage_texts[o.usage];
        co.route = it.route == 'E' ? "EXT" : it.route == 'I' ? "IM" : it.route == 'Y' ? "OU" : "PO";
      } else {
        co.staff = dr.id;
        co.department = c_.clinic_type;
        if (co.kind == '3') co.percent = 105;
      }
      if (c.drug_copayment_exempt && co.kind == '1') co.series = "1";
      c.orders.push_back(co);
    }
    return c;
  }

  void FlushClaims(int month, std::vector<ClaimCase>& cases) {
    if (month < 0) return;
    if (month == c_.unknown_id_month) {
      ClaimCase u;
      u.d1 = "01";
      u.fields = {{"d3", c_.unknown_id},
                  {"d8", c_.clinic_type},
                  {"d9", ZeroPad(month, 5) + "15"},
                  {"d11", "0650101"},
                  {"d14", "4"},
                  {"d15", "D10"},
                  {"d18", "N"},
                  {"d19", "J069"},
                  {"d27", "3"},
                  {"d28", "1"},
                  {"d29", "0001"},
                  {"d30", c_.doctors[0].id},
                  {"d49", Utf8ToCp950("無名氏")}};
      ClaimOrder fee;
      fee.kind = '0';
      fee.code = "00109C";
      fee.price = 364;
      fee.start = ZeroPad(month, 5) + "150900";
      u.orders.push_back(fee);
      cases.push_back(std::move(u));
      Count("claim_cases_unknown_id");
    }
    if (cases.empty()) return;
    // Submitted on the 10th of the next month.
    int next = month % 100 == 12 ? month + 89 : month + 1;
    std::string report = ZeroPad(next, 5) + "10";
    std::string xml = BuildClaimXml(c_.clinic_code, month, report, cases);
    std::string name = ZeroPad(month, 5) + "XML.zip";
    double report_day = common::TryEncodeDate(next / 100 + 1911, next % 100, 10).value_or(c_.today);
    // A fixed time stamp, so that one seed gives the same bytes; speed over size.
    data::ZipWriter zip(out_ / "02" / name);
    zip.AddBytes("TOTFA.XML", xml, {std::min(report_day, c_.today) + 0.5, 1});
    zip.Close();
    List("files", "02/" + name);
    Count("claim_archives");
    Count("claim_cases", static_cast<long long>(cases.size()));
    Count("claim_bytes", static_cast<long long>(xml.size()));
    cases.clear();
  }

  struct Complaint {
    bool made = false;
    std::string text[3];
  };

  SampleClinic& c_;
  std::filesystem::path out_;
  double stamp_ = 0;
  std::vector<Complaint> complaints_;  // the texts of each complaint number, made once
};

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      out += Fmt("\\u%04llx", static_cast<unsigned char>(ch));
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

void WriteSampleFolder(SampleClinic& clinic, const std::filesystem::path& out) {
  Writer(clinic, out).Write();
}

std::string SummaryJson(const SampleClinic& c) {
  auto u = [](const std::string& cp950) { return JsonString(common::Cp950ToUtf8(cp950)); };
  std::string s = "{\n";
  s += "  \"seed\": " + std::to_string(c.options.seed) + ",\n";
  s += "  \"system\": " +
       JsonString(c.options.system == SampleSystem::kYaoSheng   ? "耀聖"
                  : c.options.system == SampleSystem::kZhanWang ? "展望"
                                                                : "常誠") +
       ",\n";
  s += "  \"from_month\": " + std::to_string(c.from_month) + ",\n";
  s += "  \"to_month\": " + std::to_string(c.to_month) + ",\n";
  s += "  \"today\": " + JsonString(common::DateToRoc(c.today)) + ",\n";
  s += "  \"opening_date\": " + JsonString(common::DateToRoc(c.opening_day)) + ",\n";
  s += "  \"clinic_code\": " + JsonString(c.clinic_code) + ",\n";
  s += "  \"clinic_name\": " + u(c.clinic_name) + ",\n";
  s += "  \"clinic_type\": " + JsonString(c.clinic_type) + ",\n";
  s += "  \"codes_from_program_files\": " +
       std::string(c.codes_from_program_files ? "true" : "false") + ",\n";
  s += "  \"missing_claim_month\": " + std::to_string(c.missing_claim_month) + ",\n";
  s += "  \"unknown_id_month\": " + std::to_string(c.unknown_id_month) + ",\n";
  s += "  \"unknown_id\": " + JsonString(c.unknown_id) + ",\n";
  s += "  \"doctor_ids\": [" + JsonString(c.doctors[0].id) + ", " + JsonString(c.doctors[1].id) +
       ", " + JsonString(c.doctors[2].id) + "],\n";
  s += "  \"counts\": {\n";
  std::size_t i = 0;
  for (const auto& [k, v] : c.summary.counts) {
    s += "    " + JsonString(k) + ": " + std::to_string(v) +
         (++i < c.summary.counts.size() ? ",\n" : "\n");
  }
  s += "  },\n  \"lists\": {\n";
  i = 0;
  for (const auto& [k, v] : c.summary.lists) {
    s += "    " + JsonString(k) + ": [";
    for (std::size_t j = 0; j < v.size(); ++j) s += (j ? ", " : "") + JsonString(v[j]);
    s += ++i < c.summary.lists.size() ? "],\n" : "]\n";
  }
  s += "  }\n}\n";
  return s;
}

SampleSummary GenerateSample(const SampleOptions& options, const std::filesystem::path& out) {
  SampleClinic clinic = BuildSampleClinic(options);
  WriteSampleFolder(clinic, out);
  common::WriteFileAtomically(out / "sample.json", SummaryJson(clinic));
  return clinic.summary;
}

}  // namespace hisconv::sample
