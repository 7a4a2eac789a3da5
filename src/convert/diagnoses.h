#ifndef HISCONV_CONVERT_DIAGNOSES_H_
#define HISCONV_CONVERT_DIAGNOSES_H_

// The chief complaint (tag 21) and the diagnoses (tag 17) of a converted visit: the source's
// free-text fields as complaint markup, and its three diagnosis codes resolved against the
// clinic's DX table, the hand-made DXfix translations, the source's SICK table and a fixed list
// of old source codes. A visit always leaves with at least one diagnosis.

#include <string>
#include <string_view>
#include <vector>

#include "convert/chart_context.h"
#include "store/chart_file.h"

namespace hisconv::convert {

// "<CC><name>" + text + "</name></CC>" for DESC1, DESC2 and DESC3 in turn, with the source's
// trailing code tokens removed; empty when 轉換主訴 is "N" or nothing is left (cp950).
std::string BuildComplaint(const SourceVisit& row, bool convert_complaint);

// The diagnoses of a visit with sequence mark `mark` of patient `patient`: the preventive-care
// diagnosis of an "IC" mark or SICK_CODE, then SIC2 and SIC3; the placeholder "NOCODE" /
// "[No Diagnosis]" when none resolves. Logs each unknown source code once per run and each
// DXfix target missing from DX.
std::vector<store::DiagnosisEntry> BuildDiagnoses(ChartContext& context, const SourceVisit& row,
                                                  std::string_view mark, std::int32_t patient);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_DIAGNOSES_H_
