#ifndef HISCONV_CONVERT_VISIT_HEADER_H_
#define HISCONV_CONVERT_VISIT_HEADER_H_

// The header of a converted visit (tag 2) and the fixed fields of its link block (tag 1): the
// IC card sequence mark, the NHI case type, the copayment code and class, prescription days and
// refills, the two-stage adult health check, newborn visits under a parent's card, the doctor
// and the pharmacist.

#include <cstdint>
#include <string>

#include "convert/chart_context.h"
#include "store/chart_file.h"

namespace hisconv::convert {

// The visit as the run has placed it.
struct VisitPlace {
  std::string date_text;          // U, the ROC date text "yyymmdd"
  double visit_time = 0;          // V
  std::int32_t source_chart = 0;  // c, the source chart number
  std::int32_t patient = 0;       // p, the patient number (after DUPID)
};

// What the header hands on to the diagnoses and the order lines.
struct HeaderResult {
  std::string hospital;      // referral hospital: empty, its code or its name
  std::string service_code;  // health-check service code ("21") or empty
  bool first_stage = false;  // a second-stage visit took over its first stage's mark
};

// Fills `visit.header` (offset 0 already holding the patient number) and `visit.link` from the
// plut row, its detail row (nullptr when the monthly table has none) and the patient's link
// record, which keeps the pending first-stage mark. Logs the problems of the visit; writes
// IDFIX/DUPID of data.ini for a newborn merged into a parent's chart. Throws Error(kNotFound)/
// Error(kIo) when a referral needs hospbsc.txt and it cannot be read.
HeaderResult BuildVisitHeader(ChartContext& context, const SourceVisit& row,
                              const VisitDetail* detail, const VisitPlace& place, PatientLink& link,
                              store::NewVisit& visit);

// The health-check service code of a final sequence mark: "21" … "28" for the two-stage adult
// check, the NHI preventive-care services by their number, else empty.
std::string ServiceCode(std::string_view mark, bool first_stage);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_VISIT_HEADER_H_
