#include "convert/claim_correction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/roc_date.h"
#include "common/tables.h"
#include "common/text.h"
#include "common/time_left.h"
#include "convert/claim_charts.h"
#include "data/zip_archive.h"
#include "store/patient_file.h"
#include "store/patient_index.h"
#include "store/random_file.h"

namespace hisconv::convert {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// 1-based search: the position of `needle` at or after `from`, 0 when absent or `from` is 0.
std::size_t FindAt(std::string_view text, std::string_view needle, std::size_t from) {
  if (from == 0 || from > text.size()) return 0;
  std::size_t at = text.find(needle, from - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

// Whether `text` holds `needle` at 0-based `at`, without regard to ASCII case.
bool MatchesAt(std::string_view text, std::size_t at, std::string_view needle) {
  return at + needle.size() <= text.size() &&
         common::EqualsIgnoreCase(text.substr(at, needle.size()), needle);
}

std::string Trimmed(std::string_view text) { return std::string(common::Trim(text)); }

// A claim number as a decimal integer; 0 when the trimmed text is not one (or out of range).
std::int64_t ClaimInteger(std::string_view text) {
  std::string_view t = common::Trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 0;
  return value;
}

// A claim decimal held as the system's fixed-point currency (four decimals); `fallback` when the
// trimmed text is not a plain decimal number.
double ClaimDecimal(std::string_view text, double fallback) {
  std::string_view t = common::Trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return fallback;
  for (char c : t) {
    bool plain = (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!plain) return fallback;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return fallback;
  if (std::fabs(value) > 922337203685477.0) return fallback;  // beyond the currency range
  return std::round(value * 10000.0) / 10000.0;
}

// A value in hundredths for an int16 field of an order entry, held to the field's range: a
// claim's number beyond it must not wrap into a different value.
std::int16_t Hundredths(double value) {
  std::int64_t v = common::RoundHalfUp(value * 100);
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// p8 in hundredths. Claim files write the payment rate as a percentage ("100.00", "183.00"); a
// value up to 10 is taken as the fraction form (1 = 100 %) that older files carry.
std::int16_t PaymentRateHundredths(std::string_view text) {
  double value = ClaimDecimal(text, 1);
  return value > 10 ? Hundredths(value / 100) : Hundredths(value);
}

// The first character of the trimmed text, or a blank when it is empty.
std::uint8_t FirstCharOrBlank(std::string_view text) {
  std::string_view t = common::Trim(text);
  return static_cast<std::uint8_t>(t.empty() ? ' ' : t.front());
}

// RocToDateTime of a claim time yyymmddhhnn with its seconds "01" added.
double ClaimTime(std::string_view text) { return common::RocToDateTime(Trimmed(text) + "01"); }

}  // namespace

std::size_t FindClosingTag(std::string_view tag, std::string_view text, std::size_t from) {
  const std::string_view name = common::Trim(tag);
  if (from == 0) return 0;
  // Whether "<" + name + ">" (or "</" + name + ">" when `closing`) stands at `at`, without
  // regard to case; its length, else 0.
  auto tag_at = [&](std::size_t at, bool closing) -> std::size_t {
    std::size_t n = at + 1;
    if (closing) {
      if (n >= text.size() || text[n] != '/') return 0;
      ++n;
    }
    if (!MatchesAt(text, n, name) || n + name.size() >= text.size() ||
        text[n + name.size()] != '>') {
      return 0;
    }
    return n + name.size() + 1 - at;
  };
  int depth = 0;
  std::size_t c = from - 1;
  while (c < text.size()) {
    c = text.find('<', c);
    if (c == std::string_view::npos) break;
    if (std::size_t open = tag_at(c, false)) {
      ++depth;
      c += open;
    } else if (std::size_t close = tag_at(c, true)) {
      if (depth == 0) return c + 1;
      --depth;
      c += close;
    } else {
      ++c;
    }
  }
  return 0;
}

std::size_t ReadChildValues(std::string_view text, std::size_t from, std::string_view name,
                            std::vector<std::string>& list) {
  std::vector<ClaimChild> children;
  std::size_t end = ReadChildViews(text, from, name, children);
  list.clear();
  for (const ClaimChild& child : children) {
    list.push_back(std::string(child.tag) + "=" + std::string(child.value));
  }
  return end;
}

std::size_t ReadChildViews(std::string_view text, std::size_t from, std::string_view name,
                           std::vector<ClaimChild>& list) {
  list.clear();
  if (text.empty()) return 0;
  std::size_t open = FindAt(text, "<" + std::string(name) + ">", from);
  if (open == 0) return 0;
  std::string closing = "/" + std::string(name);
  // 0-based from here on.
  std::size_t c = open - 1 + name.size() + 2;
  int depth = 0;
  while (c + 1 < text.size()) {
    if (text[c] != '<') {
      ++c;
      continue;
    }
    std::size_t gt = text.find('>', c + 1);
    if (gt == std::string_view::npos) return 0;
    std::string_view tag = text.substr(c + 1, gt - c - 1);
    c = gt + 1;
    if (common::EqualsIgnoreCase(tag, name)) {
      ++depth;
    } else if (common::EqualsIgnoreCase(tag, closing)) {
      if (depth == 0) return c + 1;
      --depth;
    } else {
      std::size_t d = FindClosingTag(tag, text, c + 1);
      if (d == 0) return 0;
      list.push_back({tag, text.substr(c, d - 1 - c)});
      c = d - 1 + tag.size() + 3;
    }
  }
  return 0;
}

std::string ChildValue(const std::vector<std::string>& list, std::string_view tag) {
  for (const std::string& line : list) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos &&
        common::EqualsIgnoreCase(std::string_view(line).substr(0, eq), tag)) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

namespace {

// The field number of a tag "d" + n or "p" + n (n from 1 to 99, no leading zero, letter case
// ignored) as an index into ClaimElement's table; -1 for other tags.
int FieldSlot(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[1] < '1' || key[1] > '9') return -1;
  int letter = key[0] == 'd' || key[0] == 'D' ? 0 : key[0] == 'p' || key[0] == 'P' ? 1 : -1;
  if (letter < 0) return -1;
  int n = key[1] - '0';
  if (key.size() == 3) {
    if (key[2] < '0' || key[2] > '9') return -1;
    n = n * 10 + (key[2] - '0');
  }
  return letter * 100 + n;
}

// A child's tag as ChildValue compares it: its text up to a first "=".
std::string_view KeyOf(const ClaimChild& child) { return child.tag.substr(0, child.tag.find('=')); }

}  // namespace

ClaimElement::ClaimElement(std::vector<ClaimChild> children) : children_(std::move(children)) {
  slots_.fill(0);
  for (std::size_t i = 0; i < children_.size(); ++i) {
    int slot = FieldSlot(KeyOf(children_[i]));
    if (slot >= 0 && slots_[static_cast<std::size_t>(slot)] == 0) {
      slots_[static_cast<std::size_t>(slot)] = static_cast<std::uint32_t>(i + 1);
    }
  }
}

std::string ClaimElement::Value(std::string_view tag) const {
  const ClaimChild* child = nullptr;
  if (int slot = FieldSlot(tag); slot >= 0) {
    std::uint32_t at = slots_[static_cast<std::size_t>(slot)];
    if (at != 0) child = &children_[at - 1];
  } else {
    for (const ClaimChild& c : children_) {
      if (common::EqualsIgnoreCase(KeyOf(c), tag)) {
        child = &c;
        break;
      }
    }
  }
  if (child == nullptr) return {};
  // A tag holding "=" gives the rest of its text as the start of the value, as the line
  // tag + "=" + value reads.
  std::size_t eq = child->tag.find('=');
  if (eq == std::string_view::npos) return std::string(child->value);
  return std::string(child->tag.substr(eq + 1)) + "=" + std::string(child->value);
}

ClaimOrders ReadClaimOrders(std::string_view pdata_text) {
  ClaimOrders orders;
  orders.text = pdata_text;
  std::vector<ClaimChild> p;
  for (std::size_t at = ReadChildViews(pdata_text, 1, "pdata", p); at != 0;
       at = ReadChildViews(pdata_text, at, "pdata", p)) {
    orders.elements.emplace_back(p);
    orders.codes.push_back(Trimmed(orders.elements.back().Value("p4")));
  }
  return orders;
}

bool ApplyClaimOrder(store::OrderEntry& entry, std::string_view pdata_text,
                     std::string_view case_type) {
  return ApplyClaimOrder(entry, ReadClaimOrders(pdata_text), case_type);
}

bool ApplyClaimOrder(store::OrderEntry& entry, const ClaimOrders& orders,
                     std::string_view case_type) {
  std::string code = Trimmed(entry.code());
  if (code.empty() || orders.text.find(code) == std::string_view::npos) return false;
  auto found = std::find(orders.codes.begin(), orders.codes.end(), code);
  if (found == orders.codes.end()) return false;
  const ClaimElement& element =
      orders.elements[static_cast<std::size_t>(found - orders.codes.begin())];
  const ClaimElement& p = element;
  using E = store::OrderEntry;
  constexpr std::size_t kImageSource = 188;        // char, p18
  constexpr std::size_t kPriorReviewNumber = 189;  // string[13], p19
  entry.SetI16(E::kDose, Hundredths(ClaimDecimal(p.Value("p5"), 1)));
  entry.SetStr(E::kClaimText, 6, Trimmed(p.Value("p6")));
  entry.SetStr(E::kUsage, 18, Trimmed(p.Value("p7")));
  entry.SetI16(E::kPaymentRate, PaymentRateHundredths(p.Value("p8")));
  entry.SetStr(E::kRoute, 6, Trimmed(p.Value("p9")));
  entry.SetU16(E::kDays, static_cast<std::uint16_t>(ClaimInteger(p.Value("p1"))));
  entry.SetF32(E::kQuantity, static_cast<float>(ClaimDecimal(p.Value("p10"), 0)));
  if (case_type != "01") {
    entry.SetF32(E::kUnitPrice, static_cast<float>(ClaimDecimal(p.Value("p11"), 0)));
  }
  if (std::string p14 = Trimmed(p.Value("p14")); !p14.empty()) {
    entry.SetF64(E::kVisitTime, ClaimTime(p14));
  }
  if (std::string p15 = Trimmed(p.Value("p15")); !p15.empty()) {
    entry.SetF64(E::kVisitTimeCopy, ClaimTime(p15));
  }
  entry.SetU8(E::kDrugKind, FirstCharOrBlank(p.Value("p2")));
  entry.SetU8(E::kKindMark, FirstCharOrBlank(p.Value("p3")));
  entry.SetStr(E::kP24, 10, Trimmed(p.Value("p16")));
  entry.SetU8(E::kBlank187, FirstCharOrBlank(p.Value("p17")));
  entry.SetU8(kImageSource, FirstCharOrBlank(p.Value("p18")));
  entry.SetStr(kPriorReviewNumber, 13, Trimmed(p.Value("p19")));
  if (std::string p20 = Trimmed(p.Value("p20")); p20.size() >= 2) {
    entry.SetRaw(E::kDepartment, 2, p20.substr(0, 2));
  }
  return true;
}

void ApplyClaimHeader(store::VisitHeader& header, const ClaimCase& claim) {
  using H = store::VisitHeader;
  auto body = [&](std::string_view tag) { return claim.body.Value(tag); };
  auto number = [&](std::string_view tag) { return ClaimInteger(body(tag)); };
  header.SetI32(H::kPatientNumber, claim.patient_number);
  header.SetStr(H::kDoctorId, 10, Trimmed(body("d30")));
  header.SetStr(H::kPharmacistId, 10, Trimmed(body("d31")));
  header.SetU8(H::kCopayClass, static_cast<std::uint8_t>(claim.copay_class));
  header.SetStr(H::kCopayCode, 3, claim.copay_code);
  header.SetU16(H::kVisitFlags, 0x1043);
  header.SetI16(H::kCopayAmount, static_cast<std::int16_t>(number("d40")));
  // A released prescription was dispensed elsewhere: its drug points are not this clinic's.
  if (header.pharmacist_name() != "釋出處方箋"_b5) {
    header.SetI32(H::kDrugPoints, static_cast<std::int32_t>(number("d32")));
  }
  header.SetI32(H::kTreatmentPoints, static_cast<std::int32_t>(number("d33")));
  header.SetI32(H::kMaterialPoints, static_cast<std::int32_t>(number("d34")));
  header.SetStr(H::kDepartment, 2, Trimmed(body("d8")));
  std::int64_t days = number("d27");
  std::int64_t refills = days == 0 ? 0 : number("d44") / days;
  header.SetU8(H::kRefillCount,
               refills == 0 ? ' ' : static_cast<std::uint8_t>(std::to_string(refills)[0]));
  header.SetStr(H::kCaseType, 2, claim.case_type);
  for (int k = 0; k < 4; ++k) {
    header.SetStr(H::kSpecialCode1 + 3 * k, 2, Trimmed(body("d" + std::to_string(4 + k))));
  }
  header.SetU8(H::kMark170, FirstCharOrBlank(body("d14")));
  std::string stored_type = header.case_type();
  if (stored_type == "D2" || stored_type == "A3") header.SetStr(H::kMark171, 2, "AC");
  for (int k = 0; k < 3; ++k) {
    header.SetStr(H::kProcedureCode1 + 10 * k, 9, Trimmed(body("d" + std::to_string(24 + k))));
  }
  header.SetU16(H::kPrescriptionDays, static_cast<std::uint16_t>(days));
  header.SetF64(H::kCardDate, claim.case_type == "08" ? common::RocToDate(Trimmed(body("d9"))) : 0);
  header.SetF64(H::kNewbornBirth, common::RocToDate(Trimmed(body("d45"))));
  header.SetU16(H::kClaimWord, static_cast<std::uint16_t>(number("d44")));
  header.SetStr(H::kClaimText, 10, Trimmed(body("d48")));
}

std::string ClaimMonthKey(int roc_year, int month) {
  char key[32];
  std::snprintf(key, sizeof key, "%.3d%.2d", roc_year, month);
  return key;
}

namespace {

// What ended the walk of one case's chain.
enum class WalkEnd { kChainEnd, kMissingFile };

// The run over one data set: chart files held open for reading and writing while it lasts.
class ClaimRun {
 public:
  ClaimRun(const common::ConversionFolders& folders, common::UiPort& ui,
           ClaimCorrectionResult& result)
      : folders_(folders),
        ui_(ui),
        result_(result),
        charts_(folders.vornelo_folder),
        patients_(folders.vornelo_folder) {
    // The index was just rebuilt and nothing changes it during the run: it is read once.
    fs::path index = store::PatientIndexPath(folders.target_root);
    index_ = common::ReadFileBytes(index);
    index_name_ = common::PathForMessage(index);
  }

  // The case loop over one month's claim text. Returns false when the run must end (a missing
  // chart file); `stopped` is set when the stop flag left the month.
  // `progress` receives the share of the month's text behind, now and then.
  bool RunMonth(std::string_view text, std::string_view archive_name, const std::atomic<bool>& stop,
                bool& stopped, const std::function<void(double)>& progress);

  // Writes the changed chart spans and patient files back.
  void Close() {
    charts_.Flush();
    patients_.Flush();
  }

 private:
  // A patient's chain as first walked: per visit its place, the sequence mark and time of its
  // header and what was wrong with it. Chains do not change during a run (the correction writes
  // no link, sequence or time), so each is read once and every later case of the patient looks
  // only at the visits that match.
  struct ChainVisit {
    store::VisitRef ref;
    std::string sequence;
    double time = 0;
    int headers = 0;
    bool link_seen = false;
    bool unknown_tag = false;
  };
  enum class ChainStop { kEnd, kLoop, kMissingFile };
  struct Chain {
    std::vector<ChainVisit> visits;
    ChainStop end = ChainStop::kEnd;
    store::VisitRef end_at;
    // Whether every visit has one header, its link block and no unknown tag: then only the
    // visits of a case's sequence mark need a look, found through `by_sequence`.
    bool plain = true;
    std::vector<std::pair<std::string, std::size_t>> by_sequence;  // sorted
  };

  const Chain& ChainOf(store::VisitRef head);
  // Follows the chain from `head` into `chain`; false when, not remembering the visits passed,
  // it grew longer than the visits the files hold.
  bool WalkChainVisits(store::VisitRef head, Chain& chain, bool remember);
  void CheckReadable(store::VisitRef ref, const store::VisitBlock& visit);
  void ApplyToVisit(const ClaimCase& claim, store::VisitRef ref, const std::string& sequence,
                    double match_day);
  WalkEnd WalkChain(const ClaimCase& claim, store::VisitRef head, const std::string& sequence,
                    double match_day);
  std::string ChartPathText(store::FileCode code);

  const common::ConversionFolders& folders_;
  common::UiPort& ui_;
  ClaimCorrectionResult& result_;
  ClaimCharts charts_;
  store::PatientFileSet patients_;  // each case's copayment, written back at Close
  std::unordered_map<std::uint64_t, Chain> chains_;  // by head (file code, position)
  std::vector<std::uint8_t> index_;  // PTdata.ind
  std::string index_name_;
  std::int64_t gauge_ = 0;
  std::vector<ClaimChild> children_;  // read buffer
};

bool ClaimRun::RunMonth(std::string_view text, std::string_view archive_name,
                        const std::atomic<bool>& stop, bool& stopped,
                        const std::function<void(double)>& progress) {
  constexpr std::int64_t kGaugeMax = 1000;
  gauge_ = 0;
  std::size_t p = FindAt(text, "<ddata>", 1);
  while (p > 0) {
    gauge_ = gauge_ + 1 >= kGaugeMax ? 1 : gauge_ + 1;
    ui_.SetProgress("CRSGauge", gauge_, kGaugeMax);
    if (gauge_ % 64 == 0) progress(static_cast<double>(p) / static_cast<double>(text.size()));
    ui_.ProcessEvents();
    if (stop.load()) {
      stopped = true;
      return true;
    }
    ClaimCase claim;
    p = ReadChildViews(text, p, "dhead", children_);
    claim.head = ClaimElement(children_);
    claim.case_type = claim.head.Value("d1");
    std::size_t b = FindAt(text, "<dbody>", p);
    std::size_t e = FindAt(text, "</dbody>", b);
    std::size_t t = FindAt(text, "<pdata>", b);
    if (e == 0) {
      ui_.ShowMessage(std::string(archive_name) + "內XML格式錯誤"_b5);
      return true;
    }
    if (t > 0 && t < e) {
      // The case fields end where the orders begin, so that no p field is read as a d field.
      claim.fields_text = std::string(text.substr(b - 1, t - b)) + "</dbody>";
      ReadChildViews(claim.fields_text, 1, "dbody", children_);
      claim.body = ClaimElement(children_);
      claim.orders = ReadClaimOrders(text.substr(t - 1, e - t));
      p = e;
    } else {
      p = ReadChildViews(text, b, "dbody", children_);
      claim.body = ClaimElement(children_);
    }
    ++result_.cases;

    std::string id = Trimmed(claim.body.Value("d3"));
    claim.patient_number = store::LookUpPatientId(index_, id, index_name_).patient;
    store::PatientRecord patient;
    std::string note;
    if (claim.patient_number == 0 || !patients_.LoadWithNote(claim.patient_number, patient, note)) {
      // One unknown ID skips its own case only; the month's other cases are still claimed.
      ui_.Log("病人資料庫內找不到ID:"_b5 + id);
      ++result_.unknown_patients;
      p = FindAt(text, "<ddata>", p);
      continue;
    }

    claim.copay_code = Trimmed(claim.body.Value("d15"));
    if (std::optional<char> cls = common::CopayClassOf(claim.copay_code)) {
      claim.copay_class = *cls;
    } else {
      ui_.Log("不明部分負擔碼:"_b5 + claim.copay_code);
      claim.copay_code = "000";
      claim.copay_class = '0';
    }
    if (claim.case_type == "D2" || claim.case_type == "A3") claim.copay_class = '3';
    // A record that already holds the case's copayment is left as it is (saving it again would
    // only append its long note once more).
    store::PatientRecord updated = patient;
    updated.set_copay_class(static_cast<std::uint8_t>(claim.copay_class));
    updated.set_copay_code(claim.copay_code);
    if (updated != patient) patients_.Save(updated, note);

    std::string sequence = Trimmed(claim.body.Value("d29"));
    double match_day =
        common::RocToDate(Trimmed(claim.body.Value(claim.case_type == "08" ? "d10" : "d9")));
    if (WalkChain(claim, updated.last_visit(), sequence, match_day) == WalkEnd::kMissingFile) {
      return false;
    }
    p = FindAt(text, "<ddata>", p);
  }
  return true;
}

std::string ClaimRun::ChartPathText(store::FileCode code) {
  if (code < 0 || code > store::kMaxFileCode) {
    return common::TextFromPath(folders_.vornelo_folder / "CHART" / std::to_string(code));
  }
  return common::TextFromPath(store::ChartFilePath(folders_.vornelo_folder, code));
}

const ClaimRun::Chain& ClaimRun::ChainOf(store::VisitRef head) {
  auto [it, added] = chains_.try_emplace(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(head.file_code)) << 32) |
      static_cast<std::uint32_t>(head.position));
  if (!added) return it->second;
  Chain& chain = it->second;
  // Chains are walked without remembering each visit; one longer than the visits the files hold
  // comes back on itself and is walked again remembering them, to find where it loops.
  if (!WalkChainVisits(head, chain, false)) {
    chain = Chain();
    WalkChainVisits(head, chain, true);
  }
  chain.by_sequence.reserve(chain.visits.size());
  for (std::size_t i = 0; i < chain.visits.size(); ++i) {
    const ChainVisit& v = chain.visits[i];
    chain.plain = chain.plain && v.headers == 1 && v.link_seen && !v.unknown_tag;
    chain.by_sequence.emplace_back(v.sequence, i);
  }
  std::sort(chain.by_sequence.begin(), chain.by_sequence.end());
  return chain;
}

bool ClaimRun::WalkChainVisits(store::VisitRef head, Chain& chain, bool remember) {
  std::set<std::pair<store::FileCode, store::ChartPosition>> seen;
  store::VisitRef ref = head;
  while (ref.position > 0) {
    if (remember && !seen.insert({ref.file_code, ref.position}).second) {
      chain.end = ChainStop::kLoop;
      chain.end_at = ref;
      return true;
    }
    if (!remember && chain.visits.size() > charts_.visits()) return false;
    ChainVisit entry;
    entry.ref = ref;
    store::VisitRef next;
    if (const ClaimCharts::VisitSummary* summary = charts_.Summary(ref)) {
      // A complete visit noted when its file was read.
      entry.sequence = summary->sequence;
      entry.time = summary->time;
      entry.headers = summary->headers;
      entry.link_seen = summary->link_seen;
      next = summary->previous;
    } else {
      store::VisitBlock visit = charts_.ReadVisit(ref);
      if (visit.fault == store::VisitFault::kNoFile) {
        chain.end = ChainStop::kMissingFile;
        chain.end_at = ref;
        return true;
      }
      CheckReadable(ref, visit);
      entry.unknown_tag = visit.fault == store::VisitFault::kUnknownTag;
      for (const store::VisitBlockEntry& block : visit.blocks) {
        if (block.tag == store::kTagLink) {
          entry.link_seen = true;
          next = std::get<store::VisitLinkBlock>(block.payload).previous_visit();
        } else if (block.tag == store::kTagHeader) {
          const auto& header = std::get<store::VisitHeader>(block.payload);
          if (entry.headers++ == 0) {
            entry.sequence = header.sequence_mark();
            entry.time = header.visit_time();
          }
        }
      }
    }
    chain.visits.push_back(entry);
    if (!entry.link_seen || entry.headers == 0) return true;
    ref = next;
  }
  return true;
}

void ClaimRun::CheckReadable(store::VisitRef ref, const store::VisitBlock& visit) {
  if (visit.fault == store::VisitFault::kNone || visit.fault == store::VisitFault::kUnknownTag) {
    return;
  }
  throw Error(ErrorKind::kCorrupt, "Chart file \"" +
                                       common::Cp950ToUtf8(ChartPathText(ref.file_code)) +
                                       "\": " + visit.FaultText());
}

void ClaimRun::ApplyToVisit(const ClaimCase& claim, store::VisitRef ref,
                            const std::string& sequence, double match_day) {
  store::VisitBlock visit = charts_.ReadVisit(ref);
  CheckReadable(ref, visit);
  bool matched = false;
  for (store::VisitBlockEntry& block : visit.blocks) {
    if (block.tag == store::kTagHeader) {
      auto& header = std::get<store::VisitHeader>(block.payload);
      double time = header.visit_time();
      if (header.sequence_mark() == sequence && time >= match_day && time < match_day + 1) {
        ApplyClaimHeader(header, claim);
        charts_.Patch(ref.file_code, block.offset + 2, header.bytes());
        matched = true;
        ++result_.visits_changed;
      }
    } else if (block.tag == store::kTagOrder && matched) {
      auto& line = std::get<store::OrderLine>(block.payload);
      if (ApplyClaimOrder(line.entry, claim.orders, claim.case_type)) {
        charts_.Patch(ref.file_code, block.offset + 2, line.entry.bytes());
        ++result_.orders_changed;
      }
    }
  }
  if (visit.fault == store::VisitFault::kUnknownTag) {
    ui_.Log("病歷讀取錯誤"_b5 + std::to_string(ref.file_code) + ":" + std::to_string(ref.position));
  }
}

WalkEnd ClaimRun::WalkChain(const ClaimCase& claim, store::VisitRef head,
                            const std::string& sequence, double match_day) {
  const Chain& chain = ChainOf(head);
  auto matches = [&](const ChainVisit& v) {
    return v.headers == 1 && v.sequence == sequence && v.time >= match_day &&
           v.time < match_day + 1;
  };
  if (chain.plain) {
    // Every visit reads plainly: only those of the case's sequence mark can match, in chain
    // order.
    auto it = std::lower_bound(chain.by_sequence.begin(), chain.by_sequence.end(),
                               std::pair<std::string, std::size_t>(sequence, 0));
    for (; it != chain.by_sequence.end() && it->first == sequence; ++it) {
      const ChainVisit& v = chain.visits[it->second];
      if (matches(v)) ApplyToVisit(claim, v.ref, sequence, match_day);
    }
  } else {
    for (const ChainVisit& v : chain.visits) {
      // Visits that need more than their first header (a damaged one, several headers) are read
      // whole again, as are the matching ones.
      if (matches(v) || v.unknown_tag || v.headers > 1) {
        ApplyToVisit(claim, v.ref, sequence, match_day);
      }
      if (!v.link_seen || v.headers == 0) {
        ui_.ShowMessage(std::to_string(v.ref.file_code));
        return WalkEnd::kChainEnd;
      }
    }
  }
  std::string where =
      std::to_string(chain.end_at.file_code) + ":" + std::to_string(chain.end_at.position);
  switch (chain.end) {
    case ChainStop::kEnd:
      break;
    case ChainStop::kLoop:
      // A chain that comes back to a visit already walked would never end.
      ui_.Log("病歷讀取錯誤"_b5 + where);
      break;
    case ChainStop::kMissingFile:
      ui_.Log("沒有fileCode["_b5 + std::to_string(chain.end_at.file_code) + "]指定檔案:"_b5 +
              ChartPathText(chain.end_at.file_code));
      return WalkEnd::kMissingFile;
  }
  return WalkEnd::kChainEnd;
}

// The claim archives of the source: its "02" folder, found without regard to case.
std::optional<fs::path> ArchiveOf(const fs::path& source_folder, const std::string& key) {
  return common::ResolveIgnoreCase(source_folder, "02/" + key + "XML.zip");
}

// Empties the INSUdata folder of the clinic, leaving it in the spelling found or "INSUdata".
fs::path ResetClaimCopies(const fs::path& vornelo_folder) {
  fs::path folder = common::ResolveForWrite(vornelo_folder, "INSUdata");
  std::error_code ec;
  if (fs::is_directory(folder, ec) && !common::DeleteFolder(folder)) {
    throw Error(ErrorKind::kIo,
                "Cannot empty the folder \"" + common::PathForMessage(folder) + "\"");
  }
  common::CreateFolders(folder);
  return folder;
}

}  // namespace

ClaimCorrectionResult CorrectChartsFromClaims(const common::ConversionFolders& folders,
                                              const ClaimCorrectionSettings& settings,
                                              const common::Clock& clock, common::UiPort& ui,
                                              const std::atomic<bool>& stop) {
  ClaimCorrectionResult result;
  store::BuildPatientIndex(folders.vornelo_folder, store::PatientIndexPath(folders.target_root),
                           ui);
  ui.Log("用健保申報檔修正病歷"_b5);
  ui.ProcessEvents();
  fs::path copies = ResetClaimCopies(folders.vornelo_folder);

  common::DateTimeParts today = common::DecodeDateTime(clock.Today());
  std::string current = ClaimMonthKey(today.year - 1911, today.month);
  int year = 101;
  int month = 8;
  if (settings.date_mode == 0) {
    common::DateTimeParts split = common::DecodeDateTime(settings.split_date);
    year = split.year - 1911;
    month = split.month;
  }
  std::string opening_month = settings.start_date.substr(0, 5);

  // The months with an archive, from the first month of the settings up to today's.
  struct Month {
    std::string key;
    fs::path archive;
    std::uintmax_t size;
  };
  std::vector<Month> months;
  std::uintmax_t total_bytes = 0;
  for (std::string key = ClaimMonthKey(year, month); key <= current;
       key = ClaimMonthKey(year, month)) {
    if (++month > 12) {
      month = 1;
      ++year;
    }
    if (key < opening_month) continue;
    std::optional<fs::path> archive = ArchiveOf(folders.source_folder, key);
    std::error_code ec;
    if (!archive || !fs::is_regular_file(*archive, ec)) continue;
    std::uintmax_t size = fs::file_size(*archive, ec);
    total_bytes += ec ? 0 : size;
    months.push_back({key, *archive, ec ? 0 : size});
  }

  ClaimRun run(folders, ui, result);
  common::TimeLeftLabel time_left(ui, clock);
  std::uintmax_t bytes_before = 0;
  // Changes wait in the chart images; an error still leaves in the files what was changed.
  auto run_months = [&]() {
    for (const Month& m : months) {
      const std::string& key = m.key;
      const fs::path& archive = m.archive;
      std::error_code ec;
      ui.ProcessEvents();
      if (stop.load()) {
        result.end = ClaimCorrectionEnd::kStopped;
        break;
      }
      std::string archive_name = common::TextFromPath(archive.filename());
      ui.SetLabel("CRSgono", archive_name);
      ui.SetProgress("CRSGauge", 0, 1000);

      data::ZipReader zip(archive);
      const data::ZipEntry* entry = zip.FindEntry("TOTFA.XML");
      if (entry == nullptr) {
        ui.Log(archive_name + "內沒有TOTFA.XML"_b5);
        continue;
      }
      std::string text = zip.ReadEntry(*entry, data::ZipLimits{}.max_entry_size);
      fs::path copy = copies / ("M" + key + ".XML");
      if (!fs::exists(copy, ec)) common::WriteFileAtomically(copy, text);
      ++result.months;

      bool stopped = false;
      auto progress = [&](double share) {
        time_left.Update(static_cast<double>(bytes_before) + share * static_cast<double>(m.size),
                         static_cast<double>(total_bytes));
      };
      bool go_on = run.RunMonth(text, archive_name, stop, stopped, progress);
      bytes_before += m.size;
      if (!go_on) {
        result.end = ClaimCorrectionEnd::kMissingChartFile;
        return;
      }
      // A stop inside a month ends the run at the next month that has an archive.
      if (stopped) result.end = ClaimCorrectionEnd::kStopped;
    }
  };
  try {
    run_months();
  } catch (const Error&) {
    run.Close();
    throw;
  }
  run.Close();
  return result;
}

}  // namespace hisconv::convert
