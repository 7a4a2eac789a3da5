/*
 * DbfOut collects one row of field texts between Begin and End, filled by Set or SetNumber, then
 * hands views of them to the DBF writer with the update day as the header date. FixedText renders
 * numbers with integer rounding, so the bytes do not depend on printf.
 */
#include "source/mirror_writer.h"

#include <cassert>
#include <cmath>

#include "common/date_time.h"

namespace hisconv::source {

namespace {

data::DbfWriterOptions OptionsFor(double update_day) {
  data::DbfWriterOptions o;
  auto d = common::DecodeDateTime(update_day);
  o.year = d.year;
  o.month = d.month;
  o.day = d.day;
  return o;
}

}  // namespace

// Rounds by scaling, adding 0.5 and flooring the magnitude: 1.0625 to 2 places gives 106, written
// "1.06". A negative value that rounds to 0 loses its minus sign.
std::string FixedText(double value, int decimals) {
  static const long long kScale[] = {1, 10, 100, 1000, 10000};
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  long long scale = kScale[decimals];
  bool negative = value < 0;
  long long units =
      static_cast<long long>(std::floor(std::fabs(value) * static_cast<double>(scale) + 0.5));
  std::string out = negative && units != 0 ? "-" : "";
  out += std::to_string(units / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(units % scale);
    out += "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return out;
}

// `fields` is copied into fields_ and sizes values_ and views_ before writer_ takes it by move;
// this works only if those members are declared before writer_.
DbfOut::DbfOut(const std::filesystem::path& path, std::vector<data::DbfFieldSpec> fields,
               double update_day)
    : fields_(fields),
      values_(fields.size()),
      views_(fields.size()),
      writer_(path, std::move(fields), OptionsFor(update_day)) {}

// Linear search by name; an unknown name asserts, and without asserts it returns column 0.
int DbfOut::Index(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<int>(i);
  }
  assert(false && "no such field");
  return 0;
}

bool DbfOut::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (f.name == name) return true;
  }
  return false;
}

// Clearing every value first makes any field not set in this row write as empty.
void DbfOut::Begin(bool deleted) {
  for (std::string& v : values_) v.clear();
  deleted_ = deleted;
}

void DbfOut::SetNumber(int field, double value) {
  values_[static_cast<std::size_t>(field)] =
      FixedText(value, fields_[static_cast<std::size_t>(field)].decimals);
}

// The views point into values_, so values_ must stay unchanged until AppendRow returns.
void DbfOut::End() {
  for (std::size_t i = 0; i < values_.size(); ++i) views_[i] = values_[i];
  writer_.AppendRow(views_, deleted_);
}

}  // namespace hisconv::source
