#ifndef HISCONV_STORE_VISIT_REF_H_
#define HISCONV_STORE_VISIT_REF_H_

// The address of a visit in the chart files. Patient records, visit link blocks and the date
// index all store it as two little-endian int32 fields, so the values are kept as read: a
// damaged file may hold any int32, and readers check them before use.

#include <cstdint>

namespace hisconv::store {

// Number of one chart file (0 … 65535 name a file; see ChartFilePath).
using FileCode = std::int32_t;
// 1-based byte position of a visit's first tag inside its chart file; 0 (or less) means none.
using ChartPosition = std::int32_t;

inline constexpr FileCode kMaxFileCode = 0xFFFF;

struct VisitRef {
  FileCode file_code = 0;
  ChartPosition position = 0;

  // True when the reference names no visit (how every chain ends).
  bool empty() const { return position <= 0; }
  friend bool operator==(const VisitRef&, const VisitRef&) = default;
};

}  // namespace hisconv::store

#endif  // HISCONV_STORE_VISIT_REF_H_
