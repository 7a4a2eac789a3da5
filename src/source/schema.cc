/*
 * Turns the schema tables of source/schema.h into the DBF writer's field specifications, keeping
 * each entry's name, type, width and decimals in schema order, and builds the visit table's full
 * field list from its fixed fields followed by the numbered order series.
 */
#include "source/schema.h"

namespace hisconv::source {

std::vector<data::DbfFieldSpec> FieldSpecs(std::span<const SourceField> fields) {
  std::vector<data::DbfFieldSpec> specs;
  specs.reserve(fields.size());
  for (const SourceField& f : fields) {
    specs.push_back({std::string(f.name), f.type, f.width, f.decimals});
  }
  return specs;
}

namespace plut {

std::string OrderFieldName(const SourceField& series, int j) {
  return std::string(series.name) + std::to_string(j);
}

std::vector<data::DbfFieldSpec> FieldSpecs() {
  std::vector<data::DbfFieldSpec> specs = source::FieldSpecs(kVisitFields);
  // Each series is written in full before the next: DRUG1 … DRUG28, then NO1 … NO28, then PS, then
  // QTY, so 11 + 4 × 28 = 123 fields in all.
  for (const SourceField* series : {&kOrderCode, &kUsage, &kDays, &kQuantity}) {
    for (int j = 1; j <= kOrderFields; ++j) {
      specs.push_back({OrderFieldName(*series, j), series->type, series->width, series->decimals});
    }
  }
  return specs;
}

}  // namespace plut
}  // namespace hisconv::source
