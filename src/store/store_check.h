#ifndef HISCONV_STORE_STORE_CHECK_H_
#define HISCONV_STORE_STORE_CHECK_H_

// Consistency check of a clinic folder's record store: the block grammar of every chart file,
// every patient's visit chain, every day chain of DayLink.Dat and the patient records. Reads
// only; every damage is reported as a problem, none ends the check.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hisconv::store {

// Problem kinds, stable names for scripts and tests.
inline constexpr const char* kProblemBlockGrammar = "block_grammar";
inline constexpr const char* kProblemVisitMissingBlock = "visit_missing_block";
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

// Checks the store of `folder` (a Vornelo clinic folder). Throws Error(kIo) only when a file
// that exists cannot be read at all; damaged contents are problems of the report.
StoreCheckReport CheckStore(const std::filesystem::path& folder);

}  // namespace hisconv::store

#endif  // HISCONV_STORE_STORE_CHECK_H_
