/*
 * Builds a three-patient store in a folder with the store's own writers and returns the visit
 * references in write order. WriteSmallStore saves the patient records first, then appends the
 * planned visits through one ChartWriter. Along the way a DayLinkImage threads each visit into its
 * day's chain, and a map keeps each patient's latest visit as the head of a backwards chain. Only
 * after the writer is closed and the day-link file saved are those heads written back into the
 * patient records. SmallStoreVisit gives every visit the same header, diagnosis and single order,
 * varying only patient, time and whether the order has a text.
 */
#ifndef HISCONV_TESTS_STORE_SMALL_STORE_H_
#define HISCONV_TESTS_STORE_SMALL_STORE_H_

// A small clinic folder written with the store's own writers, linked as the chart conversion
// links visits: patients 1, 2 and 3 (3 without visits), four visits over three days from day
// 45000 (2023-03-15), patient 2 with a long note, one order line with a text.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"

namespace hisconv::testing {

struct SmallStore {
  std::vector<store::VisitRef> visits;  // in the order written
};

inline store::NewVisit SmallStoreVisit(std::int32_t patient, double time, bool with_text) {
  using namespace hisconv::literals;
  store::NewVisit v;
  v.link.set_patient_number(patient);
  v.link.set_visit_time(time);
  v.header.set_patient_number(patient);
  v.header.set_sequence_mark("0001");
  v.header.set_doctor_name("李醫師"_b5);
  v.header.set_visit_time(time);
  v.header.set_copay_code("D10");
  v.header.set_visit_flags(0x1001);
  v.header.set_case_type("01");
  v.complaint = "<主訴>咳嗽</主訴>"_b5;
  store::DiagnosisEntry d;
  d.set_name("急性鼻咽炎"_b5);
  d.set_code("J00");
  d.set_origin(6);
  v.diagnoses.push_back(d);
  store::OrderEntry o;
  o.set_code("A012345100");
  o.set_short_name("Panadol");
  o.set_dose(100);
  o.set_rate_index(3000.0f);
  o.set_usage("TID");
  o.set_quantity(9.0f);
  o.set_unit_price(0.5f);
  // The class word and the order text switch together on with_text, so a texted order always
  // carries 0x202 and an untexted one 0x002.
  o.set_class_word(with_text ? 0x202 : 0x002);
  o.set_visit_time(time);
  v.orders.push_back({o, with_text ? "<醫院>台大</醫院>"_b5 : ""});
  return v;
}

inline SmallStore WriteSmallStore(const std::filesystem::path& folder) {
  using namespace hisconv::literals;
  SmallStore out;
  store::PatientFileSet patients(folder);
  const char* names[] = {"王小明", "陳大文", "林一"};
  for (std::int32_t n = 1; n <= 3; ++n) {
    store::PatientRecord r;
    r.set_number(n);
    r.set_name(common::Utf8ToCp950(names[n - 1]));
    r.set_national_id("A12345678" + std::to_string(n));
    r.set_sex(n == 2 ? 'F' : 'M');
    r.set_birth_date(30000 + n);
    patients.Save(r, n == 2 ? std::string(150, 'x') : "note");
  }
  // The image's range 45000..45002 covers exactly the days the plan below uses.
  store::DayLinkImage days = store::DayLinkImage::ForConversion(45000, 45002);
  store::ChartWriter writer = store::ChartWriter::CreateNew(folder, 0, 6'000'000);
  std::map<std::int32_t, store::VisitRef> heads;
  struct Plan {
    std::int32_t patient;
    double time;
  } plan[] = {{1, 45000.375}, {2, 45000.5}, {1, 45001.25}, {2, 45002.75}};
  for (const Plan& p : plan) {
    store::NewVisit v = SmallStoreVisit(p.patient, p.time, p.time > 45002);
    // The position is taken before Append so the back links can name where this visit is about to
    // start.
    store::VisitRef at = writer.position();
    // For a patient's first visit, operator[] inserts an empty VisitRef, which ends that patient's
    // chain.
    v.link.set_previous_visit(heads[p.patient]);
    v.link.set_previous_same_day(*days.LinkVisit(p.time, at));
    heads[p.patient] = at;
    out.visits.push_back(writer.Append(v));
  }
  writer.Close();
  // Set after Close so the day-link file records the chart's final end.
  days.set_end_of_store(writer.position());
  days.Save(folder / "DayLink.Dat");
  // Only patients 1 and 2 appear in heads; patient 3's record stays as first saved.
  for (const auto& [n, head] : heads) {
    // As the conversion finishes: the chain head goes into the record in place.
    store::PatientRecord r;
    patients.Load(n, r);
    r.set_last_visit(head);
    // The checksum is recomputed after the head changes; the stored record would otherwise fail
    // its checksum.
    r.set_checksum(store::PatientChecksum(r));
    patients.File(0)->PutRecord(n, r);
  }
  patients.Flush();
  return out;
}

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_STORE_SMALL_STORE_H_
