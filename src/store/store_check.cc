/*
 * Checks a clinic folder's record store in four passes that Run calls in a fixed order. The
 * patient files come first and fill heads_ with each valid patient's newest visit. The chart scan
 * then fills visits_ with every visit that has a link block. Only after both can the patient
 * chains and the date index's day chains be walked against those maps. Each fault becomes a
 * StoreProblem in the report; only Errors of other kinds than kCorrupt, such as I/O failures,
 * leave the check. WalkChartFile is the per-visit walk over one chart file's bytes that both this
 * check and its other callers use.
 */
#include "store/store_check.h"

#include <cmath>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"

namespace hisconv::store {

namespace fs = std::filesystem;

// Every problem raises its kind's count, but only the first kMaxListedProblems are kept; the
// 1001st raises its count and is dropped from the list.
void StoreCheckReport::Add(StoreProblem problem) {
  ++problem_counts[problem.kind];
  if (problems.size() < kMaxListedProblems) problems.push_back(std::move(problem));
}

namespace {

// The file code goes into the high 32 bits and the position into the low 32, both cast to unsigned
// first so a negative value cannot spread its sign into the other half; {3, 17} gives
// 0x0000000300000011.
std::uint64_t Key(VisitRef ref) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ref.file_code)) << 32) |
         static_cast<std::uint32_t>(ref.position);
}

// For example, {3, 17} reads "3/17" in problem texts.
std::string RefText(VisitRef ref) {
  return std::to_string(ref.file_code) + "/" + std::to_string(ref.position);
}

// What the chain checks need of one visit.
struct VisitInfo {
  std::int32_t patient = 0;
  double time = 0;
  VisitRef previous;
  VisitRef same_day;
};

// True when `older`, reached from `newer` along a chain, is later than it. A visit written at
// exactly midnight carries no time of day (no card reading gave one): within its day it cannot
// be out of order, so such a pair is compared by day only.
bool LaterThan(const VisitInfo& older, const VisitInfo& newer) {
  // Visit times count days in the integer part and the time of day in the fraction, so floor gives
  // the day.
  double older_day = std::floor(older.time);
  double newer_day = std::floor(newer.time);
  if (older_day != newer_day) return older_day > newer_day;
  // A time equal to its floor has no fraction, which marks a midnight visit. For example, older
  // 100.0 and newer 100.3 give false, older 100.5 and newer 100.3 give true, and older 101.0 and
  // newer 100.9 differ in day and give true.
  bool untimed = older.time == older_day || newer.time == newer_day;
  return !untimed && older.time > newer.time;
}

class StoreChecker {
 public:
  explicit StoreChecker(const fs::path& folder) : folder_(folder) {}

  // The order is required: CheckPatientFiles fills heads_, which NoteVisit and CheckPatientChains
  // read, and ScanChartFiles fills visits_ and report_.visits, which both chain checks use.
  StoreCheckReport Run() {
    CheckPatientFiles();
    ScanChartFiles();
    CheckPatientChains();
    CheckDayChains();
    return std::move(report_);
  }

 private:
  std::string Relative(const fs::path& path) const {
    return path.lexically_relative(folder_).generic_string();
  }
  std::string ChartName(FileCode code) const {
    // A code outside 0 to kMaxFileCode names no file, so its problem carries an empty file name.
    return code >= 0 && code <= kMaxFileCode ? "CHART/" + ChartFileName(code) : "";
  }

  void CheckPatientFiles() {
    for (const auto& [number, path] : PatientFiles(folder_)) {
      ++report_.patient_files;
      std::optional<PatientFileImage> image;
      try {
        image = PatientFileImage::Load(path, number);
      } catch (const Error& e) {
        // Only damaged contents become a problem; any other Error leaves the check.
        if (e.kind() != ErrorKind::kCorrupt) throw;
        report_.Add({kProblemPatientFileUnreadable, Relative(path), 0, e.what()});
        continue;
      }
      for (int slot = 0; slot < kPatientsPerFile; ++slot) {
        PatientRecord r = image->Record(slot);
        // Number 0 marks an empty slot.
        if (r.number() == 0) continue;
        // Slot s of patient file n belongs to patient n * kPatientsPerFile + s, computed in int64
        // so a large file number cannot overflow int.
        std::int64_t expected = std::int64_t{number} * kPatientsPerFile + slot;
        if (r.number() != expected) {
          report_.Add({kProblemPatientSlotMismatch, Relative(path), expected,
                       "slot of patient " + std::to_string(expected) + " holds number " +
                           std::to_string(r.number())});
          // A mismatched record is neither counted nor given a chain head.
          continue;
        }
        ++report_.patients;
        // The head is stored even when the checksum check below fails, so the chain is still
        // walked.
        heads_[r.number()] = r.last_visit();
        if (r.checksum() != PatientChecksum(r)) {
          report_.Add({kProblemPatientChecksum, Relative(path), r.number(),
                       "patient " + std::to_string(r.number()) + ": stored checksum " +
                           std::to_string(r.checksum()) + ", computed " +
                           std::to_string(PatientChecksum(r))});
        }
      }
    }
  }

  void ScanChartFiles() {
    for (const auto& [code, path] : ChartFiles(folder_)) {
      ++report_.chart_files;
      // The whole chart file is held in memory for the walk.
      std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
      WalkChartFile(bytes, [&](const ChartWalkStep& step) {
        if (step.problem != nullptr) {
          report_.Add({step.problem, Relative(path), step.position, step.detail});
        }
        // Returning false for an incomplete visit ends the walk; WalkChartFile would also stop
        // after it.
        if (!step.visit->complete()) return false;
        ++report_.visits;
        // step.position is the 1-based position that link blocks and chains use, so it matches
        // their references.
        NoteVisit({code, step.position}, *step.visit, path);
        return true;
      });
    }
  }

  void NoteVisit(VisitRef ref, const VisitBlock& visit, const fs::path& path) {
    const VisitLinkBlock* link = visit.link();
    // A visit without a header is reported but is still indexed when it has a link block.
    if (visit.header() == nullptr) {
      report_.Add({kProblemVisitMissingBlock, Relative(path), ref.position,
                   "visit at position " + std::to_string(ref.position) + " has no header (tag 2)"});
    }
    // A visit without a link block stays out of visits_, so any chain that points to it reports
    // link_not_visit_start.
    if (link == nullptr) return;
    visits_[Key(ref)] = {link->patient_number(), link->visit_time(), link->previous_visit(),
                         link->previous_same_day()};
    // heads_ is already complete here because CheckPatientFiles ran first.
    if (!heads_.count(link->patient_number())) {
      report_.Add({kProblemVisitWithoutPatient, Relative(path), ref.position,
                   "visit at position " + std::to_string(ref.position) + " of patient " +
                       std::to_string(link->patient_number()) + ", who has no patient record"});
    }
  }

  // Walks a chain over the scanned visits; `step` checks each pair (newer, older).
  template <typename Step>
  std::size_t WalkIndex(VisitRef head, bool same_day, const std::string& chain_name, Step&& step) {
    // `seen` holds every visit reached, so a chain that returns to one is reported once and the
    // walk stops.
    std::set<std::uint64_t> seen;
    VisitRef ref = head;
    const VisitInfo* newer = nullptr;
    std::size_t count = 0;
    // Position 0 ends a chain normally.
    while (ref.position != 0) {
      // A negative position is never looked up and is reported as not a visit start.
      auto it = ref.position > 0 ? visits_.find(Key(ref)) : visits_.end();
      if (it == visits_.end()) {
        report_.Add({kProblemLinkNotVisitStart, ChartName(ref.file_code), ref.position,
                     chain_name + " links to " + RefText(ref) + ", which is not a visit start"});
        break;
      }
      if (!seen.insert(Key(ref)).second) {
        report_.Add({kProblemChainLoop, ChartName(ref.file_code), ref.position,
                     chain_name + " comes back to visit " + RefText(ref)});
        break;
      }
      ++count;
      // `newer` is null for the head, so the first visit has no order check.
      step(newer, it->second, ref);
      newer = &it->second;
      // Day chains follow the same-day links; patient chains follow the links to the previous
      // visit.
      ref = same_day ? it->second.same_day : it->second.previous;
    }
    // The count stops at the first fault, so a cut-short chain counts only the visits reached;
    // CheckDayChains compares it with the stored count.
    return count;
  }

  void CheckPatientChains() {
    for (const auto& [patient, head] : heads_) {
      // A patient without visits has head position 0 and no chain to walk.
      if (head.position == 0) continue;
      // A copy, since clang 14 cannot capture a structured binding in a lambda.
      const auto number = patient;
      ++report_.patient_chains;
      std::string name = "chain of patient " + std::to_string(number);
      WalkIndex(head, false, name, [&](const VisitInfo* newer, const VisitInfo& v, VisitRef ref) {
        if (v.patient != number) {
          report_.Add({kProblemPatientChainForeignVisit, ChartName(ref.file_code), ref.position,
                       name + " passes visit " + RefText(ref) + " of patient " +
                           std::to_string(v.patient)});
        }
        if (newer != nullptr && LaterThan(v, *newer)) {
          report_.Add({kProblemPatientChainOrder, ChartName(ref.file_code), ref.position,
                       name + ": visit " + RefText(ref) + " is later than the one before it"});
        }
      });
    }
  }

  void CheckDayChains() {
    fs::path path = DayLinkPath(folder_);
    std::error_code ec;
    // Passing an error_code keeps exists from throwing; a failed query counts as a missing file. A
    // missing index is a problem only when visits exist.
    if (!fs::exists(path, ec)) {
      if (report_.visits > 0) {
        report_.Add({kProblemDayLinkUnreadable, kDayLinkFileName, 0,
                     "the folder has visits but no date index"});
      }
      return;
    }
    std::optional<DayLinkImage> image;
    try {
      image = DayLinkImage::Load(path);
    } catch (const Error& e) {
      if (e.kind() != ErrorKind::kCorrupt) throw;
      report_.Add({kProblemDayLinkUnreadable, Relative(path), 0, e.what()});
      return;
    }
    // Record k stands for day base_day + k - 1, and record 0 is skipped. With base day 700, record
    // 1 is day 700 and record 3 is day 702.
    for (std::size_t k = 1; k < image->size(); ++k) {
      const DayLinkRecord& r = image->record(k);
      std::int64_t day = std::int64_t{image->base_day()} + static_cast<std::int64_t>(k) - 1;
      std::string name = "day chain of record " + std::to_string(k);
      std::size_t walked = 0;
      // An empty head leaves `walked` at 0, so a record that counts visits without a chain is
      // reported below.
      if (r.visit().position != 0) {
        ++report_.day_chains;
        walked = WalkIndex(
            r.visit(), true, name, [&](const VisitInfo* newer, const VisitInfo& v, VisitRef ref) {
              // A visit's day is the integer part of its time, and a time that is not finite
              // counts as another day. For day 702, a time of 702.4 passes and 703.0 is reported.
              if (!std::isfinite(v.time) || static_cast<std::int64_t>(std::trunc(v.time)) != day) {
                report_.Add({kProblemDayChainCrossesDay, ChartName(ref.file_code), ref.position,
                             name + " (day " + std::to_string(day) + ") reaches visit " +
                                 RefText(ref) + " of another day"});
              }
              if (newer != nullptr && LaterThan(v, *newer)) {
                report_.Add(
                    {kProblemDayChainOrder, ChartName(ref.file_code), ref.position,
                     name + ": visit " + RefText(ref) + " is later than the one before it"});
              }
            });
      }
      // The stored count is compared with the visits actually reached, so a chain broken by a loop
      // or a bad link also shows here.
      if (r.count() != static_cast<std::int64_t>(walked)) {
        report_.Add({kProblemDayLinkCount, Relative(path), static_cast<std::int64_t>(k),
                     name + " (day " + std::to_string(day) + ") counts " +
                         std::to_string(r.count()) + " visits, its chain holds " +
                         std::to_string(walked)});
      }
    }
  }

  fs::path folder_;
  StoreCheckReport report_;
  std::map<std::int32_t, VisitRef> heads_;  // patients with a record, and their chain heads
  std::unordered_map<std::uint64_t, VisitInfo> visits_;
};

}  // namespace

void WalkChartFile(common::ByteSpan bytes, const std::function<bool(const ChartWalkStep&)>& step) {
  // offset is 0-based; positions handed to `step` are offset + 1.
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    // ReadVisitBlock reads from offset up to the visit's end tag, or up to the first fault.
    VisitBlock visit = ReadVisitBlock(bytes, offset);
    ChartWalkStep s;
    s.position = static_cast<ChartPosition>(offset + 1);
    s.visit = &visit;
    // With fewer than two bytes left, first_tag stays 0.
    if (offset + 2 <= bytes.size()) s.first_tag = common::GetU16Le(bytes, offset);
    auto at = [&] { return "visit at position " + std::to_string(s.position); };
    // Only the first broken rule is reported, checked in order: grammar, then start tag, then
    // signature.
    if (!visit.complete()) {
      s.problem = kProblemBlockGrammar;
      s.detail = at() + ": " + visit.FaultText() + "; the rest of the file is not checked";
    } else if (s.first_tag != kTagLink) {
      s.problem = kProblemVisitStartNotLink;
      s.detail = at() + " starts with tag " + std::to_string(s.first_tag) + ", not its link block";
    } else if (!visit.link()->has_signature()) {
      s.problem = kProblemLinkSignature;
      s.detail = at() + ": its link block lacks the signature";
    }
    // An incomplete visit ends the walk even when `step` returns true, because its end offset, and
    // so the next start, is unknown.
    if (!step(s) || !visit.complete()) return;
    // The next visit starts right after this one's end tag.
    offset = visit.end_offset;
  }
}

// A new checker for each call, so no map carries over between folders.
StoreCheckReport CheckStore(const fs::path& folder) { return StoreChecker(folder).Run(); }

}  // namespace hisconv::store
