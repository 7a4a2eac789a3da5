#ifndef HISCONV_CONVERT_ORDER_LINES_H_
#define HISCONV_CONVERT_ORDER_LINES_H_

// The order lines (tag 24) of a converted visit: each source order code resolved against the
// clinic's order catalogue MX or the fixed default orders, its usage frequency normalised, dose,
// quantity, units, route and prices derived by the catalogue's class; the NHI preventive-care
// service line of a health-check visit; and the drug, treatment and material points summed into
// the visit header.

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/chart_context.h"
#include "convert/visit_header.h"
#include "store/chart_file.h"

namespace hisconv::convert {

// Payment rate × 10000 of an order line: class word `class_word`, order code, the catalogue's
// NHI mark, an emergency case, the patient's birth date and the visit date-time.
std::int32_t PaymentRate(std::uint16_t class_word, std::string_view code, std::string_view mark,
                         bool emergency, double birth_date, double visit_time);

// Appends the visit's order lines to `visit.orders` (its header already built) and stores the
// point totals in the header. Logs unknown order codes once per run, unknown usage texts (and
// records them in UseMethodFix of data.ini), and values clamped to their fields.
void BuildOrderLines(ChartContext& context, const SourceVisit& row, const VisitPlace& place,
                     const HeaderResult& header_result, store::NewVisit& visit);

// The drug, treatment and material points of the lines, stored in the header (payment rates
// below 500 are read as percent and stored × 100 in the line).
void SumPoints(store::NewVisit& visit);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_ORDER_LINES_H_
