#ifndef HISCONV_STORE_STORE_CHECK_H_
#define HISCONV_STORE_STORE_CHECK_H_

// Consistency check of a clinic folder's record store: the walk over every chart file (block
// grammar, each visit opening with its signed link block), every patient's visit chain, every
// day chain of DayLink.Dat and the patient records. Reads only; every damage is reported as a
// problem, none ends the check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "store/chart_file.h"

namespace hisconv::store {

// Problem kinds, stable names for scripts and tests.
inline constexpr const char* kProblemBlockGrammar = "block_grammar";
inline constexpr const char* kProblemVisitMissingBlock = "visit_missing_block";
inline constexpr const char* kProblemVisitStartNotLink = "visit_start_not_link";
inline constexpr const char* kProblemLinkSignature = "link_signature";
inline constexpr const char* kProblemLinkNotVisitStart = "link_not_visit_start";
inline constexpr const char* kProblemChainLoop = "chain_loop";
inline constexpr const char* kProblemPatientChainOrder = "patient_chain_order";
inline constexpr const char* kProblemPatientChainForeignVisit = "patient_chain_foreign_visit";
inline constexpr const char* kProblemDayChainOrder = "day_chain_order";
inline constexpr const char* kProblemDayChainCrossesDay = "day_chain_crosses_day";
inline constexpr const char* kProblemDayLinkCount = "daylink_count";
inline constexpr const char* kProblemDayLinkUnreadable = "daylink_unreadable";
inline constexpr const char* kProblemPatientChecksum = "patient_checksum";
inline constexpr const char* kProblemPatientSlotMismatch = "patient_slot_mismatch";
inline constexpr const char* kProblemPatientFileUnreadable = "patient_file_unreadable";
inline constexpr const char* kProblemVisitWithoutPatient = "visit_without_patient";

struct StoreProblem {
  std::string kind;
  std::string file;           // UTF-8 path relative to the folder, or empty
  std::int64_t position = 0;  // ChartPosition, patient number or day record, as `detail` says
  std::string detail;         // UTF-8
};

struct StoreCheckReport {
  std::size_t patient_files = 0;
  std::size_t patients = 0;
  std::size_t chart_files = 0;
  std::size_t visits = 0;
  std::size_t patient_chains = 0;
  std::size_t day_chains = 0;
  std::map<std::string, std::size_t> problem_counts;  // by kind
  std::vector<StoreProblem> problems;                 // the first kMaxListedProblems
  static constexpr std::size_t kMaxListedProblems = 1000;

  bool clean() const { return problem_counts.empty(); }
  void Add(StoreProblem problem);
};

// One visit met by WalkChartFile.
struct ChartWalkStep {
  ChartPosition position = 0;   // of the visit's first byte
  std::uint16_t first_tag = 0;  // the tag the visit starts with (0 when the file ends inside it)
  const VisitBlock* visit = nullptr;  // as read; incomplete after a grammar fault
  // The walk's rule that the visit breaks, nullptr when it keeps them all:
  // kProblemBlockGrammar (a tag outside the grammar, a block past the end of the file or a
  // negative text length; the next visit's start is then unknown and the walk ends),
  // kProblemVisitStartNotLink (the first block is not the link block, tag 1),
  // kProblemLinkSignature (the link block lacks the 12 signature bytes).
  const char* problem = nullptr;
  std::string detail;  // UTF-8 words for the problem, naming the position; empty without one
};

// The walk over one whole chart file held in `bytes`, as every reader of whole chart files
// makes it (the store check, the anonymiser): visits back to back from the first byte, each up
// to its end tag. `step` is called for every visit in file order; returning false ends the
// walk. Never throws and never reads outside `bytes`.
void WalkChartFile(common::ByteSpan bytes, const std::function<bool(const ChartWalkStep&)>& step);

// Checks the store of `folder` (a Vornelo clinic folder). Throws Error(kIo) only when a file
// that exists cannot be read at all; damaged contents are problems of the report.
StoreCheckReport CheckStore(const std::filesystem::path& folder);

}  // namespace hisconv::store

#endif  // HISCONV_STORE_STORE_CHECK_H_
