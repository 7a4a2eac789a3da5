/*
 * Turns the in-memory sample clinic into a source folder of DBF tables, zipped monthly claim XML
 * and NHI lists, and counts everything it writes into the clinic's summary. Writer::Write chooses
 * the layout by system: two systems get a single settings table, and the third gets the title,
 * patient, drug, diagnosis and treatment tables, then Visits. Visits walks the visits once and
 * sends each one to the plut tables, a detail table per month, an IC table per month and a claim
 * case list that is flushed whenever the month changes. SummaryJson renders the collected counts
 * and lists, and GenerateSample runs build, write and summary in that order.
 */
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
#include "sample/nhi_lists_writer.h"
#include "sample/sample_text.h"
#include "source/mirror_writer.h"
#include "source/schema.h"
#include "source/source_files.h"

namespace hisconv::sample {

namespace {

using common::Utf8ToCp950;

std::string Fmt(const char* format, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

using source::DbfOut;
namespace schema = source;

// Rows per visit table: the source starts a new plut table when one grows this large.
constexpr std::size_t kPlutRowsPerTable = 200000;

// Copayment codes free of copayment (the claim's d57/d58 are 0).
bool ExemptCopay(const std::string& code) {
  // Exact, case-sensitive match by linear search, so a code with a different case or with spaces
  // counts as not exempt.
  static const char* const kExempt[] = {"000", "001", "002", "003", "004", "005", "006", "007",
                                        "008", "009", "801", "901", "902", "903", "904", "905",
                                        "906", "907", "K00", "K20", "L00", "Z00"};
  return std::find(std::begin(kExempt), std::end(kExempt), code) != std::end(kExempt);
}

// Six digits HHMMSS from the time-of-day part of a date-time number, each part padded to two
// digits, so 9:05:03 gives "090503".
std::string TimeText(double when) {
  auto t = common::DecodeDateTime(when);
  return ZeroPad(t.hour, 2) + ZeroPad(t.minute, 2) + ZeroPad(t.second, 2);
}

// Holds the clinic by reference because writing adds to its summary; `stamp_` is the update date
// written into every DBF header.
class Writer {
 public:
  Writer(SampleClinic& c, const std::filesystem::path& out) : c_(c), out_(out) {}

  // The two alternative systems return after their single table, without the detail, visit, IC and
  // claim subfolders.
  void Write() {
    std::filesystem::create_directories(out_);
    stamp_ = c_.today;
    if (c_.options.system == SampleSystem::kZhanWang) return WriteZhanWang();
    if (c_.options.system == SampleSystem::kChangCheng) return WriteChangCheng();
    for (std::string_view d :
         {source::kDetailFolder, source::kVisitFolder, source::kIcFolder, source::kClaimFolder}) {
      std::filesystem::create_directories(out_ / d);
    }
    Title();
    Patients();
    Drugs();
    Sick();
    Treat();
    Visits();
    WriteNhiLists(c_, out_);
  }

 private:
  // Counts add `n` (1 by default) to a key that starts at 0; lists keep values in the order the
  // calls were made.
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
    // The labels are UTF-8 literals converted to CP950 before writing, while the values are
    // written as the model holds them; the last row needs at least one doctor.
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

  // A single row that reads doctors[0] and doctors[1], so the model must have at least two
  // doctors.
  void Title() {
    DbfOut t(out_ / source::kTitleTable, schema::title::kFields, stamp_);
    t.Begin();
    t.Set(schema::title::kClinicName, c_.clinic_name);
    t.Set(schema::title::kClinicCode, c_.clinic_code);
    t.Set(schema::title::kTel, c_.clinic_tel);
    t.Set(schema::title::kAddress, c_.clinic_addr);
    t.Set(schema::title::kDepartment, c_.clinic_dept);
    t.Set(schema::title::kClinicType, c_.clinic_type);
    t.Set(schema::title::kDoctorName, c_.doctors[0].name);
    t.Set(schema::title::kDoctorId, c_.doctors[0].id);
    t.Set(schema::title::kSecondDoctorName, c_.doctors[1].name);
    t.Set(schema::title::kSecondDoctorId, c_.doctors[1].id);
    t.End();
    t.Close();
    List("files", "S/TITLE.DBF");
  }

  // Rows follow the order of `c_.patients`, which is what makes chart N the Nth row and lets
  // PatientOf index with chart - 1.
  void Patients() {
    DbfOut t(out_ / source::kPatientTable, schema::patdb::kFields, stamp_);
    for (const SamplePatient& p : c_.patients) {
      t.Begin(p.deleted);
      t.Set(schema::patdb::kName, p.name);
      t.Set(schema::patdb::kId, p.id);
      t.Set(schema::patdb::kBirth, p.birth);
      t.Set(schema::patdb::kSex, p.sex);
      t.Set(schema::patdb::kTel, p.tel);
      t.Set(schema::patdb::kAddress, p.addr);
      t.Set(schema::patdb::kWarning, p.warn);
      t.Set(schema::patdb::kHistory, p.pass);
      t.End();
    }
    t.Close();
    List("files", "S/PATDB.DBF");
  }

  void Drugs() {
    DbfOut t(out_ / source::kDrugTable, schema::drug::kFields, stamp_);
    for (const CatalogueItem& it : c_.catalogue) {
      t.Begin(it.deleted);
      t.Set(schema::drug::kCode, it.drug_no);
      t.Set(schema::drug::kName, it.name);
      t.Set(schema::drug::kNhiCode, it.nhi_code);
      t.Set(schema::drug::kSecondName, it.no1);
      t.Set(schema::drug::kType, it.type);
      t.Set(schema::drug::kDate3, it.date3);
      t.Set(schema::drug::kUnit, it.unit);
      t.SetNumber(schema::drug::kCost, it.cost);
      t.SetNumber(schema::drug::kSale, it.sale);
      t.SetNumber(schema::drug::kNhiPrice, it.price);
      t.Set(schema::drug::kWarning, it.warn);
      t.Set(schema::drug::kAtcCode, it.atc);
      t.Set(schema::drug::kUsage, it.usage);
      t.End();
    }
    t.Close();
    List("files", "Z/DRUG.DBF");
  }

  void Sick() {
    DbfOut t(out_ / source::kSickTable, schema::sick::kFields, stamp_);
    for (const DiagnosisItem& d : c_.sick) {
      t.Begin(d.deleted);
      t.Set(schema::sick::kCode, d.code);
      t.Set(schema::sick::kEnglishName, d.eng_name);
      t.Set(schema::sick::kIcd, d.icd10);
      // The same ICD-10 text is written to both diagnosis code fields.
      t.Set(schema::sick::kIcd10, d.icd10);
      t.Set(schema::sick::kChronicCode, d.s_code);
      t.End();
    }
    t.Close();
    List("files", "Z/SICK.DBF");
  }

  void Treat() {
    DbfOut t(out_ / source::kTreatTable, schema::treat::kFields, stamp_);
    for (const TreatLine& l : c_.treat) {
      t.Begin(l.deleted);
      t.Set(schema::treat::kDiagnosis, l.sick_code);
      t.SetNumber(schema::treat::kSequence, l.seq);
      t.Set(schema::treat::kOrderCode, l.drug_no);
      t.Set(schema::treat::kUsage, l.usage);
      t.SetNumber(schema::treat::kDays, l.days);
      t.SetNumber(schema::treat::kQuantity, l.qty);
      t.Set(schema::treat::kMemo, l.memo);
      t.End();
    }
    t.Close();
    List("files", "Z/TREAT.DBF");
  }

  // Charts start at 1, so chart 1 is patients[0]; there is no bounds check, and the chart must lie
  // between 1 and the number of patients.
  const SamplePatient& PatientOf(int chart) const {
    return c_.patients[static_cast<std::size_t>(chart - 1)];
  }

  // A negative item encodes an index into unknown_orders as -1 - item, so -1 maps to entry 0 and
  // -2 maps to entry 1.
  std::string OrderCode(const OrderLine& o) const {
    return o.item >= 0 ? c_.catalogue[static_cast<std::size_t>(o.item)].drug_no
                       : c_.unknown_orders[static_cast<std::size_t>(-1 - o.item)];
  }

  // The visit tables: plut rows in date order over several tables, the month's detail and IC
  // tables, and the month's claim.
  void Visits() {
    // The field specs are built once and shared by every plut table the loop opens.
    const std::vector<data::DbfFieldSpec> plut_fields = schema::plut::FieldSpecs();
    std::unique_ptr<DbfOut> plut, xp, ic;
    // -1 means no table is open and no month has been seen yet; FlushClaims ignores a negative
    // month.
    int plut_no = 0, xp_month = -1, ic_month = -1, claim_month = -1;
    std::vector<ClaimCase> cases;
    // Detail tables of the first year lack CARD1, as tables made by older versions do.
    int card1_from = c_.from_month + 100;
    constexpr int kOrderFields = schema::plut::kOrderFields;
    // Column indices for order slot j, looked up again for each new plut table.
    int f_drug[kOrderFields], f_no[kOrderFields], f_ps[kOrderFields], f_qty[kOrderFields];
    std::size_t rows_in_table = 0;
    // Two tables at least, so that readers walk more than one; then tables of a fixed size.
    std::size_t per_table = c_.visits.size() > 2 * kPlutRowsPerTable
                                ? kPlutRowsPerTable
                                : std::max<std::size_t>(1, (c_.visits.size() + 1) / 2);
    for (std::size_t i = 0; i < c_.visits.size(); ++i) {
      const Visit& v = c_.visits[i];
      // Rotation closes the full table and records its row count in the "plut_rows" list before
      // the next numbered table opens.
      if (plut == nullptr || rows_in_table >= per_table) {
        if (plut) {
          plut->Close();
          List("plut_rows", std::to_string(plut->rows()));
        }
        ++plut_no;
        std::string name = source::VisitTableName(plut_no);
        plut = std::make_unique<DbfOut>(out_ / source::kVisitFolder / name, plut_fields, stamp_);
        for (int j = 0; j < kOrderFields; ++j) {
          f_drug[j] = plut->Index(schema::plut::OrderFieldName(schema::plut::kOrderCode, j + 1));
          f_no[j] = plut->Index(schema::plut::OrderFieldName(schema::plut::kUsage, j + 1));
          f_ps[j] = plut->Index(schema::plut::OrderFieldName(schema::plut::kDays, j + 1));
          f_qty[j] = plut->Index(schema::plut::OrderFieldName(schema::plut::kQuantity, j + 1));
        }
        List("files", "Z/" + name);
        rows_in_table = 0;
      }
      ++rows_in_table;
      const SamplePatient& p = PatientOf(v.chart);
      double day = std::floor(v.when);
      int month = RocMonthOf(day);
      // Six chart digits followed by three visit digits: chart 42, visit 3 gives "000042003",
      // which the detail row splits again at 6.
      std::string code_f = ZeroPad(v.chart, 6) + ZeroPad(v.req, 3);
      // plut row.
      plut->Begin(v.deleted);
      plut->Set(schema::plut::kCodeF, code_f);
      plut->Set(schema::plut::kDate, SourceDateText(day));
      plut->Set(schema::plut::kType, std::string(1, v.plut_type));
      plut->Set(schema::plut::kDoctorName, c_.doctors[static_cast<std::size_t>(v.doctor)].name);
      // Complaint texts are made once per complaint number and cached, with the cache grown on
      // demand; `desc` refers into complaints_, so it must be used before the vector grows again.
      auto k_desc = static_cast<std::size_t>(v.complaint);
      if (k_desc >= complaints_.size()) complaints_.resize(k_desc + 1);
      std::string(&desc)[3] = complaints_[k_desc].text;
      if (!complaints_[k_desc].made) {
        ComplaintTexts(v.complaint, desc);
        complaints_[k_desc].made = true;
      }
      // A diagnosis field is left empty when its dx index is negative, while all three complaint
      // fields are always set.
      for (int k = 0; k < 3; ++k) {
        static constexpr const source::SourceField* kComplaints[] = {
            &schema::plut::kComplaint1, &schema::plut::kComplaint2, &schema::plut::kComplaint3};
        static constexpr const source::SourceField* kDiagnoses[] = {
            &schema::plut::kDiagnosis1, &schema::plut::kDiagnosis2, &schema::plut::kDiagnosis3};
        plut->Set(*kComplaints[k], desc[k]);
        if (v.dx[k] >= 0) {
          plut->Set(*kDiagnoses[k], c_.diagnosis_codes[static_cast<std::size_t>(v.dx[k])]);
        }
      }
      // Only the first kOrderFields orders go into the plut row; Case still reads every order of
      // the visit.
      for (std::size_t j = 0; j < v.orders.size() && j < kOrderFields; ++j) {
        const OrderLine& o = v.orders[j];
        plut->Set(f_drug[j], OrderCode(o));
        std::string usage = c_.usage_texts[o.usage];
        // The mark character is appended to the usage text as a single extra character.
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
        // A new detail table opens whenever the month differs from that of the last detail row, so
        // the order of the visits decides how many tables there are.
        if (month != xp_month) {
          if (xp) xp->Close();
          bool card1 = month >= card1_from;
          std::string name = source::DetailTableName(source::DetailMonthKey(month));
          std::span<const source::SourceField> fields(schema::xp::kFields);
          // Without CARD1, the last field, as tables made by older versions are.
          if (!card1) fields = fields.first(fields.size() - 1);
          xp = std::make_unique<DbfOut>(out_ / source::kDetailFolder / name, fields, stamp_);
          xp_month = month;
          List("files", "S/" + name);
          Count("xp_tables");
          if (!card1) List("xp_tables_without_card1", name);
        }
        xp->Begin(v.deleted);
        xp->Set(schema::xp::kChart, code_f.substr(0, 6));
        xp->Set(schema::xp::kVisit, code_f.substr(6, 3));
        xp->Set(schema::xp::kDate, SourceDateText(day));
        if (v.hospital >= 0) {
          xp->Set(schema::xp::kTransferOut, "Y");
          xp->Set(schema::xp::kHospital, c_.hospitals[static_cast<std::size_t>(v.hospital)]);
        } else {
          xp->Set(schema::xp::kTransferOut, "N");
        }
        xp->SetNumber(schema::xp::kDays, v.days);
        xp->Set(schema::xp::kDepartment, c_.clinic_type);
        xp->Set(schema::xp::kCaseType, v.kind);
        xp->Set(schema::xp::kCard, v.card);
        xp->Set(schema::xp::kCopayCode, v.pay_code);
        xp->Set(schema::xp::kType, std::string(1, v.xp_type));
        // Case type "08" carries the serial date, and CARD1 only when the open table has that
        // field; otherwise the miss is counted.
        if (v.kind == "08") {
          xp->Set(schema::xp::kSerialDate, SourceDateText(v.serno_day));
          if (xp->Has(schema::xp::kCard1)) {
            xp->Set(schema::xp::kCard1, v.card1);
          } else {
            Count("visits_08_without_card1_field");
          }
        }
        xp->SetNumber(schema::xp::kRefillDays, v.s_days);
        xp->End();
        Count("xp_rows");
      }

      // IC card record.
      if (v.has_ic && !v.deleted && v.plut_type == '0') {
        if (month != ic_month) {
          if (ic) ic->Close();
          // The year as a plain number (ic9912.dbf before ROC 100, ic11301.dbf after), as the
          // system names these tables.
          std::string name = source::IcTableName(month / 100, month % 100);
          ic = std::make_unique<DbfOut>(out_ / source::kIcFolder / name, schema::ic::kFields,
                                        stamp_);
          ic_month = month;
          List("files", "IC/" + name);
          Count("ic_tables");
        }
        ic->Begin();
        ic->Set(schema::ic::kCodeF, code_f);
        // With 'O' the card read falls one day before the visit. With 'D' the date and time go
        // into separate fields. Any other value writes the joined date+time field together with
        // the date.
        double read = v.ic_time == 'O' ? v.when - 1 : v.when;
        std::string date = common::DateToRoc(std::floor(read)), time = TimeText(read);
        if (v.ic_time == 'D') {
          ic->Set(schema::ic::kDate, date);
          ic->Set(schema::ic::kTime, time);
        } else {
          ic->Set(schema::ic::kDateTime, date + time);
          ic->Set(schema::ic::kDate, date);
        }
        ic->Set(schema::ic::kId, p.id);
        ic->Set(schema::ic::kNewborn, "0");
        // For a newborn, the ID and parent fields are replaced by the parent's, and the newborn's
        // order number and birth date are added.
        if (v.newborn >= 0) {
          const Newborn& nb = c_.newborns[static_cast<std::size_t>(v.newborn)];
          const SamplePatient& parent = PatientOf(nb.parent_chart);
          ic->Set(schema::ic::kNewborn, std::to_string(nb.order));
          ic->Set(schema::ic::kNewbornBirth, common::DateToRoc(nb.birth_day));
          ic->Set(schema::ic::kNumber, "0001");
          ic->Set(schema::ic::kId, parent.id);
          ic->Set(schema::ic::kParentName, parent.name);
          ic->Set(schema::ic::kParentBirth, common::DateToRoc(parent.birth_day));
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
    // The last month is flushed after the loop, then the tables still open are closed.
    FlushClaims(claim_month, cases);
    if (plut) {
      plut->Close();
      List("plut_rows", std::to_string(plut->rows()));
    }
    if (xp) xp->Close();
    if (ic) ic->Close();
    Count("plut_tables", plut_no);
  }

  // Only visits that have a detail row, are live and have plut type '0' qualify. The visit must
  // also fall between the opening day and the end of today, lie outside the month chosen to lack
  // claims, and belong to a patient whose ID has 10 characters and does not start with '@'.
  bool Claimed(const Visit& v, const SamplePatient& p, int month) const {
    if (!v.has_xp || v.plut_type != '0' || v.deleted) return false;
    // Claims end with today's visits; the time of day of the run does not matter.
    if (v.when >= c_.today + 1 || v.when < c_.opening_day) return false;
    if (month == c_.missing_claim_month) return false;
    return p.id.size() == 10 && p.id[0] != '@';
  }

  // Case type "10" is claimed as "A3". A newborn's case is filed under the parent's ID but keeps
  // its own birth date and name. The copayment defaults to "D10" and is forced to "009" for A3 and
  // D2.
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
    // The checks run in order: a two-character card starting with X or x becomes "C001", an E1
    // card still starting with X becomes "F000", and an empty card becomes "A000".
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
    // Diagnoses with a negative index or an empty ICD code are skipped, so the tags stay
    // consecutive: if dx[0] is skipped, dx[1] becomes d19.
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
    // Every visit except preventive and "08" visits gets the consultation fee; a preventive visit
    // gets a service order instead, coded from the card's last two characters when the card has
    // four characters, else "21".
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
    // Unknown codes, 'X' self-paid lines, items without a claim kind and items with an empty or
    // "E2" NHI code are left out. Per-day items multiply the quantity by the days: 3 a day for 7
    // days claims 21.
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
      // Kind '1' lines get the usage text and a route (EXT, IM, OU, or PO otherwise). Other kinds
      // get the staff ID and department instead, with 105 percent for kind '3'.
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

  // Called with the month that has just ended. In the chosen unknown-ID month a fixed case dated
  // the 15th is added first. A month with no cases writes no archive.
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
    std::string name = source::ClaimArchiveName(ZeroPad(month, 5));
    // The next month's 10th is turned into a Gregorian date by adding 1911 to the year, falling
    // back to today when the date does not encode.
    double report_day = common::TryEncodeDate(next / 100 + 1911, next % 100, 10).value_or(c_.today);
    // A fixed time stamp, so that one seed gives the same bytes; speed over size.
    data::ZipWriter zip(out_ / source::kClaimFolder / name);
    // The entry's time uses the earlier of the report day and today, so an archive is never dated
    // after today.
    zip.AddBytes(std::string(source::kClaimEntry), xml, {std::min(report_day, c_.today) + 0.5, 1});
    zip.Close();
    List("files", "02/" + name);
    Count("claim_archives");
    Count("claim_cases", static_cast<long long>(cases.size()));
    Count("claim_bytes", static_cast<long long>(xml.size()));
    // The vector is cleared so that the caller can fill it again for the next month.
    cases.clear();
  }

  // `made` marks whether the three texts have been filled, so an empty text is not taken for an
  // unmade one.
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

// CP950 texts such as the clinic name are converted to UTF-8 before escaping. Each map is written
// in its own iteration order, with no comma after its last entry. The doctor list reads three
// doctors.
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

// sample.json is written only after the whole folder has been written, and it replaces the file in
// a single atomic step.
SampleSummary GenerateSample(const SampleOptions& options, const std::filesystem::path& out) {
  SampleClinic clinic = BuildSampleClinic(options);
  WriteSampleFolder(clinic, out);
  common::WriteFileAtomically(out / "sample.json", SummaryJson(clinic));
  return clinic.summary;
}

}  // namespace hisconv::sample
