/*
 * Builds the order lines of a converted visit from the source row's drug, usage, days and quantity
 * columns, then totals the visit's points. Each code is looked up in the MX catalogue, first by
 * tname, then by the DUPMX alias or the code as an insurance code; failing that, by the
 * default-order table. Unknown codes are logged once per run through `context.reported_orders`.
 * Each line gets its usage, class, units, route, payment rate, price, flags and drug kind in that
 * order. The visit's service code is then appended when no line carries it. SumPoints runs last
 * and writes drug, treatment and material points into the header.
 */
#include "convert/order_lines.h"

#include <cmath>
#include <limits>
#include <optional>

#include "common/date_time.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "reference/default_order.h"
#include "reference/normalize.h"

namespace hisconv::convert {

using namespace hisconv::literals;

namespace {

using store::OrderEntry;
using store::OrderLine;

// Once this many lines exist, the drug loop stops and the service-code line is not added.
constexpr std::size_t kMaxOrderLines = 100;

// The class word of an order line (what kind of order it is); kOrderHasText (store) is its bit
// 0x200.
constexpr std::uint16_t kClassDrops = 1;  // eye or ear drops
constexpr std::uint16_t kClassOral = 2;
constexpr std::uint16_t kClassInjection = 4;
constexpr std::uint16_t kClassTopical = 8;
// The union of the four drug bits (15). Any one of them makes a line count as a drug in
// PaymentRate and SumPoints.
constexpr std::uint16_t kClassDrugs = kClassDrops | kClassOral | kClassInjection | kClassTopical;
constexpr std::uint16_t kClassProcedure = 16;  // "OPD" and unknown classes
constexpr std::uint16_t kClassSpecial = 32;
constexpr std::uint16_t kClassOperation = 64;
constexpr std::uint16_t kClassMaterial = 128;

// The flags of an order line.
constexpr std::uint16_t kFlagSelfPrice = 0x0002;  // priced at the self-pay price, not claimed
constexpr std::uint16_t kFlagFree = 0x0008;       // no charge, not claimed
constexpr std::uint16_t kFlagNotClaimed40 = 0x0040;
constexpr std::uint16_t kFlagNoPoints = 0x0200;  // left out of the treatment and material points
constexpr std::uint16_t kFlagNonDrug = 0x0400;
constexpr std::uint16_t kFlagNotClaimed800 = 0x0800;
// A line with any of these bits (together 0x084A) adds no points in SumPoints.
constexpr std::uint16_t kFlagsNotClaimed =
    kFlagSelfPrice | kFlagFree | kFlagNotClaimed40 | kFlagNotClaimed800;

// The status bits of a catalogue row (MX.status).
constexpr std::int64_t kStatusSelfPrice = 2;
constexpr std::int64_t kStatusFree = 8;
constexpr std::int64_t kStatusBottle = 0x20;

// Payment rates × 10000.
constexpr std::int32_t kRateFull = 10000;
constexpr std::int32_t kRateMaterial = 10500;
// A payment rate below this is a percentage and is stored × 100.
constexpr std::int32_t kRatePercentLimit = 500;

bool IsReferralFee(std::string_view code) {
  return code == "01036C" || code == "01037C" || code == "01038C";
}

bool IsFeeCode(std::string_view code) {
  for (std::string_view fee :
       {"DRFREE", "R001", "R002", "R003", "R004", "R005", "R006", "R007", "R008"}) {
    if (code == fee) return true;
  }
  return false;
}

bool IsExemptOperation(std::string_view code) {
  for (std::string_view op : {"96002C", "96003C", "96023B", "96025B", "96026B"}) {
    if (code == op) return true;
  }
  return false;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         common::EqualsIgnoreCase(text.substr(text.size() - tail.size()), tail);
}

// Fields too narrow for a value keep the nearest value they can hold; the visit notes it.
template <typename T>
T Clamp(ChartContext& context, std::int64_t value, std::string_view field, std::int32_t patient) {
  // Out-of-range values saturate and are logged; for example, days = 70000 is stored as 65535 in a
  // uint16 field.
  constexpr std::int64_t low = std::numeric_limits<T>::min();
  constexpr std::int64_t high = std::numeric_limits<T>::max();
  if (value >= low && value <= high) return static_cast<T>(value);
  context.ui.Log("欄位數值超出範圍:"_b5 + std::string(field) + "=" + std::to_string(value) +
                 " 病歷號:"_b5 + std::to_string(patient));
  return static_cast<T>(value < low ? low : high);
}

struct Usage {
  std::string text;
  int rate = 0;
  bool self_paid = false;
  bool ground = false;
};

// The trailing markers are removed in this order: "X" (self-paid), then "S" (ground) unless the
// text ends in "HS". For example, "TIDSX" gives "TID", self-paid and ground, while "QHS" keeps its
// S. A UseMethodFix entry then replaces the text, and a usage_rates hit ends the search.
Usage ReadUsage(ChartContext& context, std::string_view source) {
  Usage usage;
  std::string u(common::Trim(source));
  if (!u.empty() && (u.back() == 'X' || u.back() == 'x')) {
    usage.self_paid = true;
    u = std::string(common::Trim(std::string_view(u).substr(0, u.size() - 1)));
  }
  if (!EndsWithIgnoreCase(u, "HS") && !u.empty() && (u.back() == 'S' || u.back() == 's')) {
    usage.ground = true;
    u = std::string(common::Trim(std::string_view(u).substr(0, u.size() - 1)));
  }
  if (const std::string* fixed = context.settings.use_method_fix.Find(u)) u = *fixed;
  if (std::optional<int> rate = context.settings.usage_rates.Find(u)) {
    usage.text = u;
    usage.rate = *rate;
    return usage;
  }
  reference::NormalizedUsage normalized = reference::NormalizeUsage(u);
  usage.text = normalized.usage;
  usage.rate = normalized.rate_index;
  // Any part the normaliser could not read is passed to WriteDataIni under "UseMethodFix" with the
  // value "X" and is logged on every occurrence.
  if (!normalized.unrecognised.empty()) {
    WriteDataIni(context, "UseMethodFix", normalized.unrecognised, "X");
    context.ui.Log("不明使用頻率語法:["_b5 + normalized.unrecognised + "]");
  }
  return usage;
}

// The fields every line shares: dose 100, the usage, visit times, department.
void StartLine(ChartContext& context, const VisitPlace& place, const Usage& usage,
               OrderEntry& entry) {
  // Dose 100 is only a default; ApplyClass or the STAT branch may overwrite it.
  entry.set_dose(100);
  entry.set_usage(usage.text);
  entry.set_rate_index(static_cast<float>(usage.rate));
  if (usage.ground) entry.set_preparation("磨粉"_b5);
  entry.set_visit_time(place.visit_time);
  entry.set_entered_at(context.clock.Now());
  entry.SetChar(OrderEntry::kBlank187, " ");
  entry.SetChar(OrderEntry::kBlank187 + 1, " ");
  entry.set_department(common::CutBytes(context.settings.clinic_type_no, 2));
}

// Class word, units and route by the catalogue class; returns the flags to add.
std::uint16_t ApplyClass(ChartContext& context, std::string_view k, const MxRow* row, double rate,
                         std::int32_t patient, OrderEntry& entry) {
  // `row` is null for default-order lines. Only catalogue lines of a non-drug class get
  // kFlagNonDrug back.
  const bool from_catalogue = row != nullptr;
  auto tablet_dose = [&]() {
    double days = entry.days();
    // The dose is quantity × 100000 / days / rate, rounded half up. For example, quantity 6, days
    // 3 and rate 1000 give 200. A zero days or rate value keeps 100 and avoids dividing by zero.
    if (days != 0 && rate != 0) {
      entry.set_dose(Clamp<std::int16_t>(
          context, common::RoundHalfUp(entry.quantity() * 100000.0 / days / rate), "dose",
          patient));
    } else {
      entry.set_dose(100);
    }
  };
  if (k == "drop") {
    entry.set_class_word(kClassDrops);
    entry.set_dose_unit("gtt");
    entry.set_quantity_unit("drop");
    entry.set_route("OU");
    return 0;
  }
  if (k == "oral") {
    entry.set_class_word(kClassOral);
    // For bottled oral drugs, the quantity is forced to 1, replacing the per-day quantity already
    // set, before the dose is computed.
    if (from_catalogue && (row->status & kStatusBottle) != 0) {
      entry.set_dose_unit("ml");
      entry.set_quantity_unit("bot");
      entry.set_quantity(1);
    } else {
      entry.set_dose_unit("tab");
      entry.set_quantity_unit("tab");
    }
    tablet_dose();
    entry.set_route("PO");
    return 0;
  }
  if (k == "inj") {
    entry.set_class_word(kClassInjection);
    entry.set_dose_unit("ml");
    entry.set_quantity_unit("amp");
    entry.set_route("IM");
    return 0;
  }
  if (k == "topical") {
    entry.set_class_word(kClassTopical);
    // Topical catalogue items counted per unit are dosed like tablets; their route comes from the
    // dosage-form name.
    if (from_catalogue && row->unit == 1) {
      tablet_dose();
      entry.set_dose_unit("tab");
      entry.set_quantity_unit("tab");
      entry.set_route(row->dxtype == "陰道錠"_b5 ? "VAG"
                      : row->dxtype == "栓劑"_b5 ? "RECT"
                                                 : "XX");
    } else {
      entry.set_dose_unit("gtt");
      entry.set_quantity_unit("tube");
      entry.set_route("SKIN");
    }
    return 0;
  }
  // Any class not named here, including "OPD", keeps the procedure word.
  std::uint16_t word = kClassProcedure;
  if (k == "special") word = kClassSpecial;
  if (k == "operate") word = kClassOperation;
  if (k == "material") word = kClassMaterial;
  entry.set_class_word(word);
  entry.set_quantity_unit("次(個)"_b5);
  entry.set_route("XX");
  return from_catalogue ? kFlagNonDrug : 0;
}

void SetDrugKind(OrderEntry& entry, std::string_view p2, std::string_view p24, bool fee_code,
                 bool p24_always) {
  std::uint8_t kind = p2.empty() ? ' ' : static_cast<std::uint8_t>(p2[0]);
  entry.set_drug_kind(kind);
  std::uint8_t mark = (kind >= 'a' && kind <= 'e') ? '4' : ' ';
  if (fee_code) mark = 'G';
  entry.SetU8(OrderEntry::kKindMark, mark);
  if (p24_always || kind != '0') entry.set_p24(common::CutBytes(p24, 10));
}

}  // namespace

// Drug classes always get 10000. Otherwise, age is measured as the difference of year*100+month
// values and of years; for example, birth 2020-01 and visit 2020-08 give 7, which is more than 5.
std::int32_t PaymentRate(std::uint16_t class_word, std::string_view code, std::string_view mark,
                         bool emergency, double birth_date, double visit_time) {
  if ((class_word & kClassDrugs) != 0) return kRateFull;
  common::DateTimeParts v = common::DecodeDateTime(visit_time);
  common::DateTimeParts b = common::DecodeDateTime(birth_date);
  const int months = (v.year * 100 + v.month) - (b.year * 100 + b.month);
  const int years = v.year - b.year;
  if ((class_word & (kClassProcedure | kClassSpecial)) != 0) {
    std::int32_t r = kRateFull;
    // 'F' is tested before 'E', so a mark holding both uses the F table. For example, an F mark
    // with more than 5 by the month measure and a year difference of 4 gives 16000.
    if (mark.find('F') != std::string_view::npos) {
      r = 20000;
      if (months > 5) {
        r = 18000;
        if (years > 2) r = years > 6 ? 10000 : 16000;
      }
    } else if (mark.find('E') != std::string_view::npos) {
      r = 16000;
      if (months > 5) {
        r = 13000;
        if (years > 2) r = years > 6 ? 10000 : 12000;
      }
    }
    // A "(U<n>)" part adds 100 × n, so "(U5)" adds 500. Without ")", all text after "(U" is read.
    // A value above 1000000 is ignored.
    std::size_t u = mark.find("(U");
    if (u != std::string_view::npos) {
      std::string_view rest = mark.substr(u + 2);
      rest = rest.substr(0, rest.find(')'));
      std::optional<std::int32_t> n = DigitsValue(rest);
      if (n && *n <= 1000000) r += 100 * *n;
    }
    return r;
  }
  // Lines that are neither operation nor material take 10000 only when they carry text, and 0
  // otherwise.
  if ((class_word & kClassOperation) == 0) {
    if ((class_word & kClassMaterial) != 0) return kRateMaterial;
    if ((class_word & store::kOrderHasText) != 0) return kRateFull;
    return 0;
  }
  if (code.substr(0, 3) != "960") {
    std::int32_t r = 25300;
    if (months > 5) {
      r = 23300;
      if (years > 2) r = years > 6 ? 15300 : 21300;
    }
    return emergency ? r + 3000 : r;
  }
  // For 960 codes: a year difference of 4, an emergency, and a code not in the exempt list give
  // 12000 + 2000 + 5000 = 19000.
  std::int32_t r = 16000;
  if (months > 5) {
    r = 13000;
    if (years > 2) r = years > 6 ? 10000 : 12000;
  }
  if (emergency) r += 2000;
  if (!IsExemptOperation(code)) r += 5000;
  return r;
}

void BuildOrderLines(ChartContext& context, const SourceVisit& row, const VisitPlace& place,
                     const HeaderResult& header_result, store::NewVisit& visit) {
  const std::int32_t p = place.patient;
  const std::string case_type = visit.header.case_type();
  const bool emergency = case_type == "02";
  // Copay class '0' makes every line start with the self-price flag.
  const bool copay_free = visit.header.copay_class() == '0';
  double birth = 0;
  // `birth` stays 0 when there is no patient store or the record fails to load.
  if (context.patients != nullptr) {
    store::PatientRecord record;
    if (context.patients->Load(p, record)) birth = record.birth_date();
  }
  for (int j = 0; j < kOrderFields; ++j) {
    std::string x(common::Trim(row.drug[j]));
    // The first blank drug column ends the list, and later columns are never read.
    if (x.empty()) break;
    const MxRow* mx = context.mx.ByTname(x);
    if (mx == nullptr) {
      const std::string* dup = context.settings.dupmx.Find(x);
      if (dup != nullptr && !common::Trim(*dup).empty()) {
        mx = context.mx.ByInsuCode(common::Trim(*dup));
      } else {
        mx = context.mx.ByInsuCode(x);
      }
    }
    std::optional<reference::tnoMXset> fallback;
    if (mx == nullptr) fallback = reference::DefaultOrder(x);
    if (mx == nullptr && !fallback) {
      // An unresolved code produces no line and is logged only the first time it appears in the
      // run.
      if (context.reported_orders.emplace(x).second) {
        context.ui.Log("OPD.mdb找不到處置:["_b5 + x + "] " + std::to_string(p));
      }
      continue;
    }
    // The cap is checked after the lookup, so unknown codes past the hundredth line are still
    // logged.
    if (visit.orders.size() >= kMaxOrderLines) break;
    OrderLine line;
    OrderEntry& entry = line.entry;
    const Usage usage = ReadUsage(context, row.usage[j]);
    StartLine(context, place, usage, entry);
    entry.set_route("PO");
    entry.set_days(Clamp<std::uint16_t>(context, row.days[j], "days", p));
    const double days = entry.days();
    // A STAT line keeps the quantity as given and sets the dose to quantity × 100; for example,
    // 1.5 gives 150.
    const bool stat = common::EqualsIgnoreCase(usage.text, "STAT");
    const std::string k = mx != nullptr ? mx->mx_class : fallback->mx_class;
    if (stat) {
      entry.set_quantity(static_cast<float>(row.quantity[j]));
      entry.set_dose(
          Clamp<std::int16_t>(context, common::RoundHalfUp(row.quantity[j] * 100), "dose", p));
    } else {
      // Per-day items (catalogue unit 1, or an oral default order) multiply by days; for example,
      // 2 a day for 3 days gives 6.
      bool per_day = mx != nullptr ? mx->unit == 1 : k == "oral";
      entry.set_quantity(static_cast<float>(per_day ? row.quantity[j] * days : row.quantity[j]));
    }
    if (mx != nullptr) {
      const std::string code = mx->insucode;
      entry.set_code(code);
      entry.set_short_code(mx->scode);
      entry.set_own_code(mx->ocode);
      entry.set_short_name(mx->sname);
      // Flag precedence, from lowest to highest: copay class '0' sets self-price; catalogue
      // self-price status replaces that, or free status does; a self-paid usage sets free over all
      // of them.
      std::uint16_t flags = copay_free ? kFlagSelfPrice : 0;
      if ((mx->status & kStatusSelfPrice) != 0) {
        flags = kFlagSelfPrice;
      } else if ((mx->status & kStatusFree) != 0) {
        flags = kFlagFree;
      }
      if (usage.self_paid) flags = kFlagFree;
      flags |= ApplyClass(context, k, mx, usage.rate, p, entry);
      entry.set_payment_rate(Clamp<std::int16_t>(
          context,
          PaymentRate(entry.class_word(), code, mx->insumark, emergency, birth, place.visit_time),
          "payment rate", p));
      entry.set_cost_price(static_cast<float>(mx->cost));
      // The price is the insurance price, 0 for referral codes, the self-pay price under
      // kFlagSelfPrice, and 0 under kFlagFree. Free is checked last, so it wins.
      float price = IsReferralFee(code) ? 0.0F : static_cast<float>(mx->insuprice);
      if ((flags & kFlagSelfPrice) != 0) price = static_cast<float>(mx->selfprice);
      if ((flags & kFlagFree) != 0) price = 0;
      entry.set_unit_price(price);
      SetDrugKind(entry, mx->p2, mx->p24, IsFeeCode(code), false);
      // Zero-priced lines outside case type "D2", other than referral and fee codes, are marked
      // free and so earn no points.
      if (price == 0 && case_type != "D2" && !IsReferralFee(code) && !IsFeeCode(code)) {
        flags |= kFlagFree;
      }
      entry.set_flags(flags);
      // Referral codes carry the referring hospital as line text only when the header found one,
      // and their class word then gains the text bit.
      if (!header_result.hospital.empty()) {
        if (code == "01036C" || code == "01037C") {
          entry.set_class_word(entry.class_word() | store::kOrderHasText);
          line.text = "<醫院><"_b5 + header_result.hospital + "><科別><醫師>< >< >< >< >"_b5;
        } else if (code == "01038C") {
          entry.set_class_word(entry.class_word() | store::kOrderHasText);
          line.text = "<1234567890123456><" + header_result.hospital + ">< >< >< >< >< >";
        }
      }
    } else {
      entry.set_code(fallback->code);
      entry.set_short_name(fallback->name);
      // A default-order line's flags come only from the copay class and the usage, since
      // ApplyClass's return value is not used here.
      ApplyClass(context, k, nullptr, usage.rate, p, entry);
      entry.set_payment_rate(Clamp<std::int16_t>(
          context,
          PaymentRate(entry.class_word(), fallback->code, "", emergency, birth, place.visit_time),
          "payment rate", p));
      entry.set_cost_price(fallback->cost);
      entry.set_unit_price(fallback->price);
      std::uint16_t flags = copay_free ? kFlagSelfPrice : 0;
      if (usage.self_paid) flags = kFlagFree;
      entry.set_flags(flags);
      SetDrugKind(entry, "", "", false, false);
    }
    visit.orders.push_back(std::move(line));
  }

  // The service line is skipped when any line's code equals `s` or `t`. `t` is "NOitemX" unless
  // `s` is 21, 25 or 27, in which case it is `s` + "+L1001C".
  const std::string& s = header_result.service_code;
  if (!s.empty()) {
    std::string t = "NOitemX";
    if (s == "21" || s == "25" || s == "27") t = s + "+L1001C";
    bool listed = false;
    for (const OrderLine& line : visit.orders) {
      std::string code = line.entry.code();
      listed = listed || code == s || code == t;
    }
    if (!listed) {
      if (const MxRow* mx = context.mx.ByInsuCode(s); mx != nullptr) {
        if (visit.orders.size() < kMaxOrderLines) {
          OrderLine line;
          OrderEntry& entry = line.entry;
          // A payment rate of 100 is below kRatePercentLimit, so SumPoints rewrites it as 10000.
          Usage usage{"ASORDER", 1000, false, false};
          StartLine(context, place, usage, entry);
          entry.set_code(mx->insucode);
          entry.set_short_code(mx->scode);
          entry.set_own_code(mx->ocode);
          entry.set_short_name(mx->sname);
          entry.set_payment_rate(100);
          entry.set_days(1);
          entry.set_quantity(1);
          entry.set_class_word(kClassProcedure);
          entry.set_quantity_unit("次(個)"_b5);
          entry.set_route("XX");
          entry.set_cost_price(static_cast<float>(mx->cost));
          entry.set_unit_price(static_cast<float>(mx->insuprice));
          entry.set_flags(kFlagNonDrug);
          SetDrugKind(entry, mx->p2, mx->p24, false, true);
          visit.orders.push_back(std::move(line));
        }
      } else {
        // A service code missing from MX is logged on every visit, not once per run.
        context.ui.Log("OPD.mdb找不到處置:["_b5 + s + "] " + std::to_string(p));
      }
    }
  }
  // SumPoints must run after every line exists, because it reads the final flags and may rewrite
  // payment rates.
  SumPoints(visit);
}

void SumPoints(store::NewVisit& visit) {
  std::int64_t drug = 0;
  std::int64_t treatment = 0;
  std::int64_t material = 0;
  // A rate under 500 is a percentage and is stored × 100 back into the entry, saturating at the
  // int16 range; for example, 100 becomes 10000 and 400 would become 32767. A rate of 500 or more
  // is kept, so a second pass changes nothing.
  auto percent_to_rate = [](OrderEntry& entry) {
    std::int32_t r = entry.payment_rate();
    if (r < kRatePercentLimit) {
      r *= 100;
      r = std::max<std::int32_t>(
          std::numeric_limits<std::int16_t>::min(),
          std::min<std::int32_t>(r, std::numeric_limits<std::int16_t>::max()));
      entry.set_payment_rate(static_cast<std::int16_t>(r));
    }
    return static_cast<double>(entry.payment_rate());
  };
  for (OrderLine& line : visit.orders) {
    OrderEntry& entry = line.entry;
    const std::uint16_t c = entry.class_word();
    const std::uint16_t f = entry.flags();
    const bool claimed = (f & kFlagsNotClaimed) == 0;
    const double u = entry.unit_price();
    const double q = entry.quantity();
    // Drug points are the rounded price × quantity, with no rate. Only claimed drug lines have
    // their rate converted.
    if ((c & kClassDrugs) != 0) {
      if (claimed) {
        percent_to_rate(entry);
        drug += common::RoundHalfUp(u * q);
      }
    } else if ((f & kFlagNoPoints) == 0) {
      const double r = percent_to_rate(entry);
      const std::uint8_t kind = entry.drug_kind();
      if (claimed && !(kind >= 'a' && kind <= 'e')) {
        std::int64_t amount = common::RoundHalfUp(u * q * r / 10000);
        if ((c & kClassMaterial) != 0) {
          material += amount;
        } else {
          treatment += amount;
        }
      }
    }
  }
  // Totals beyond the int32 range saturate instead of wrapping.
  auto to_i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  visit.header.set_drug_points(to_i32(drug));
  visit.header.set_treatment_points(to_i32(treatment));
  visit.header.set_material_points(to_i32(material));
}

}  // namespace hisconv::convert
