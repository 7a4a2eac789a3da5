/*
 * Counts how often each diagnosis and order code was used in the converted visits of the last two
 * years and marks the most used ones in OPD.MDB. UseCountList keeps codes in the order first met,
 * with an upper-case index for lookups. CountUses steps back one day at a time from now, follows
 * each day's chain of same-day visit links, and sorts each order line into one of three lists by
 * its class word. ScreenCommonUse changes the database only after counting has finished.
 */
#include "convert/screening.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "store/chart_file.h"
#include "store/day_link.h"

namespace hisconv::convert {

namespace fs = std::filesystem;
using namespace hisconv::literals;

void UseCountList::Add(std::string_view code) {
  // The index holds each code's position in entries_: adding "abc" and then "ABC" leaves one entry
  // "abc" with count 2.
  auto [it, added] = index_.try_emplace(common::ToUpperAscii(code), entries_.size());
  if (added) {
    entries_.push_back({std::string(code), 1});
  } else {
    ++entries_[it->second].count;
  }
}

std::vector<std::string> UseCountList::MostUsed(std::size_t limit) const {
  std::vector<const Entry*> ranked;
  ranked.reserve(entries_.size());
  for (const Entry& e : entries_) ranked.push_back(&e);
  // Ranked by the count itself: a count past 999999 still ranks above smaller ones.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Entry* a, const Entry* b) { return a->count > b->count; });
  std::vector<std::string> codes;
  for (std::size_t k = 0; k < ranked.size() && k < limit; ++k) codes.push_back(ranked[k]->code);
  return codes;
}

namespace {

// The same moment two years before `now`; 29 February falls back to the 28th.
double TwoYearsBefore(double now) {
  common::DateTimeParts parts = common::DecodeDateTime(now);
  int year = parts.year - 2;
  // 29 February falls on the 28th when the earlier year has only 28 days in February.
  int day = std::min(parts.day, common::DaysInMonth(year, parts.month));
  // A date that cannot be encoded gives 0.
  double date = common::TryEncodeDate(year, parts.month, day).value_or(0);
  // The time of day of `now` is added back, so the start is the same moment two years earlier.
  return date + (now - static_cast<double>(static_cast<std::int64_t>(now)));
}

std::string ChartText(const fs::path& folder, store::FileCode code) {
  // A code outside the file range has no file path, so the message names the folder's CHART and
  // the number.
  if (code < 0 || code > store::kMaxFileCode) {
    return common::PathForMessage(folder / "CHART") + " file code " + std::to_string(code);
  }
  return common::PathForMessage(store::ChartFilePath(folder, code));
}

void CountVisitBlocks(const store::VisitBlock& visit, UseCounts& counts,
                      std::int32_t& last_patient) {
  for (const store::VisitBlockEntry& block : visit.blocks) {
    if (block.tag == store::kTagHeader) {
      // last_patient carries over between visits, so an error message names the last header read,
      // even if it came from an earlier visit.
      last_patient = std::get<store::VisitHeader>(block.payload).patient_number();
    } else if (block.tag == store::kTagDiagnosis) {
      counts.diagnoses.Add(std::get<store::DiagnosisEntry>(block.payload).code());
    } else if (block.tag == store::kTagOrder) {
      const store::OrderEntry& order = std::get<store::OrderLine>(block.payload).entry;
      std::uint16_t cls = order.class_word();
      // Bit 1 is tested first, so class word 3 counts as a drop order.
      if (cls & 1) {
        counts.drop_orders.Add(order.code());
      } else if (cls & 2) {
        counts.oral_orders.Add(order.code());
      } else {
        counts.other_orders.Add(order.code());
      }
    }
  }
}

}  // namespace

UseCounts CountUses(const common::ConversionFolders& folders, const common::Clock& clock,
                    common::UiPort& ui) {
  UseCounts counts;
  store::DayLinkImage days = store::DayLinkImage::Load(store::DayLinkPath(folders.vornelo_folder));
  store::ChartReader reader(folders.vornelo_folder);
  std::int32_t last_patient = 0;
  double now = clock.Now();
  double start = TwoYearsBefore(now);
  // The day exactly two years back is not counted.
  for (double day = now; day > start; day -= 1) {
    // A fresh seen set for each day stops a chain that loops back to a visit already read.
    std::set<std::pair<store::FileCode, store::ChartPosition>> seen;
    store::VisitRef ref = days.Lookup(day);
    // Position 0 ends the day's chain.
    while (ref.position > 0 && seen.insert({ref.file_code, ref.position}).second) {
      store::VisitBlock visit = reader.ReadVisit(ref);
      switch (visit.fault) {
        // A visit with an unknown tag is still counted with the blocks read before the fault;
        // every other fault throws.
        case store::VisitFault::kNone:
        case store::VisitFault::kUnknownTag:
          break;
        case store::VisitFault::kNoFile:
          throw Error(
              ErrorKind::kNotFound,
              "Chart file " + ChartText(folders.vornelo_folder, ref.file_code) + " does not exist");
        default:
          throw Error(ErrorKind::kCorrupt, "Chart file " +
                                               ChartText(folders.vornelo_folder, ref.file_code) +
                                               ": " + visit.FaultText());
      }
      ++counts.visits;
      CountVisitBlocks(visit, counts, last_patient);
      if (visit.fault == store::VisitFault::kUnknownTag) {
        ui.ShowMessage("chart readerror:" + std::to_string(last_patient));
      }
      const store::VisitLinkBlock* link = visit.link();
      // A visit with no link block ends the chain for that day.
      if (link == nullptr) break;
      ref = link->previous_same_day();
    }
  }
  return counts;
}

ScreeningResult ScreenCommonUse(const common::ConversionFolders& folders,
                                const common::Clock& clock, common::UiPort& ui) {
  ScreeningResult result;
  fs::path day_link = store::DayLinkPath(folders.vornelo_folder);
  std::error_code ec;
  // Without DayLink.Dat the result stays unscreened and the database is never opened.
  if (!fs::is_regular_file(day_link, ec)) {
    ui.ShowMessage("沒有"_b5 + common::TextFromPath(day_link));
    return result;
  }
  result.counts = CountUses(folders, clock, ui);

  fs::path opd = common::ResolveForWrite(folders.target_root, "Kestro/OPD.MDB");
  data::JetDatabase db = data::JetDatabase::Open(opd);
  // Every flag is cleared before marking; DX takes booleans and MX takes 0 and -1.
  db.Execute("UPDATE DX SET common=False");
  db.Execute("UPDATE MX SET common=0");
  for (const std::string& code : result.counts.diagnoses.MostUsed(kCommonDiagnosisLimit)) {
    db.Execute("UPDATE DX SET common=True WHERE ICD10=?", {code});
  }
  auto mark_order = [&](const std::string& code) {
    db.Execute("UPDATE MX SET common=-1 WHERE INSUcode=?", {code});
  };
  for (const std::string& code : result.counts.drop_orders.MostUsed(kCommonDropLimit)) {
    mark_order(code);
  }
  for (const std::string& code : result.counts.oral_orders.MostUsed(kCommonOralLimit)) {
    mark_order(code);
  }
  // Injections, topical drugs, procedures and materials are few: every one used is common.
  for (const UseCountList::Entry& e : result.counts.other_orders.entries()) mark_order(e.code);
  db.Close();
  result.screened = true;
  return result;
}

}  // namespace hisconv::convert
