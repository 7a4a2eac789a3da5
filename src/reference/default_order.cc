/*
 * Maps a handful of source order codes to fixed order lines by a linear search of a ten-row table.
 * The matching row becomes a tnoMXset: its name is converted from UTF-8 to cp950, and its code and
 * class texts are copied as they stand.
 */
#include "reference/default_order.h"

#include <array>

#include "common/text.h"

namespace hisconv::reference {

namespace {

// One table row, in the field order of tnoMXset; cost and price are copied unchanged.
struct DefaultOrderRow {
  std::string_view source_code;
  std::string_view name;  // UTF-8 here, cp950 in the record
  std::string_view code;
  std::string_view mx_class;
  float cost;
  float price;
};

// The source codes are all different, so the order of the rows does not change any lookup result.
constexpr std::array<DefaultOrderRow, 10> kDefaultOrders = {{
    {"HSO", "HS cream", "NOUSE00001", "topical", 0.0f, 0.0f},
    {"A303", "Amoxicillin 500mg", "NOUSE00002", "oral", 1.53f, 1.53f},
    {"BES", "BS", "NOUSE00003", "topical", 15.0f, 15.0f},
    {"CBS", "C.B. Strong", "NOUSE00004", "oral", 1.4f, 1.4f},
    {"COS", "Codin-S", "NOUSE00005", "oral", 0.0f, 0.0f},
    {"PIR", "Piroxicam GEL 10MG/G", "A043214345", "topical", 45.6f, 45.6f},
    {"VA3", "三合一(新)+polio", "NOUSE00006", "inj", 0.0f, 0.0f},
    {"VA4", "四合一+polio", "NOUSE00007", "inj", 0.0f, 0.0f},
    {"MEL", "MOBIC TABLETS 7.5MG", "A041913100", "oral", 6.1f, 6.1f},
    {"POLY", "PolyVisol", "NOUSE00008", "oral", 0.0f, 0.0f},
}};

}  // namespace

std::optional<tnoMXset> DefaultOrder(std::string_view source_code) {
  for (const auto& row : kDefaultOrders) {
    if (row.source_code == source_code) {
      // The name is converted on every call; no converted copy is kept between calls.
      return tnoMXset{common::Utf8ToCp950(row.name), std::string(row.code),
                      std::string(row.mx_class), row.cost, row.price};
    }
  }
  return std::nullopt;
}

}  // namespace hisconv::reference
