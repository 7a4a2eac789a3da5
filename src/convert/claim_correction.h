#ifndef HISCONV_CONVERT_CLAIM_CORRECTION_H_
#define HISCONV_CONVERT_CLAIM_CORRECTION_H_

// The correction of converted charts from the clinic's NHI claim files: each month's TOTFA.XML
// (in the source's 02\<yyymm>XML.zip) is read as text, every claimed case is found on its
// patient's visit chain by visit sequence number and date, and the visit's billing fields and
// orders are overwritten with the claimed values in place. Each case's copayment code goes
// into the patient record on the way.
//
// The claim reader is textual on purpose: it finds the tags the clinic's claim files were
// checked against by plain text search, takes values as the raw text between tags (no entity
// decoding) and does not depend on line breaks. Positions in its interface are 1-based; 0
// means "not found". Texts are cp950.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"
#include "store/chart_file.h"

namespace hisconv::convert {

// Finds the first "<" + name + ">" (exact text) at or after 1-based position `from` and puts
// one line per direct child element into `list`, cleared first: the child's tag + "=" + the raw
// text between its tags (nested elements included). Tags inside the element are matched
// without regard to case. Returns the 1-based position just after the element's closing tag,
// or 0 when the element is absent, the text is empty, `from` is 0, or the element is malformed
// (a child without its closing tag, a "<" without ">", no closing tag).
std::size_t ReadChildValues(std::string_view text, std::size_t from, std::string_view name,
                            std::vector<std::string>& list);

// The 1-based position of the "<" of the closing tag that matches an element `tag` (trimmed)
// opened just before 1-based position `from`, counting nested elements of the same tag without
// regard to case; 0 when there is none.
std::size_t FindClosingTag(std::string_view tag, std::string_view text, std::size_t from);

// The value of the first line of `tag` (compared without regard to case) in a list made by
// ReadChildValues; empty when the tag is absent.
std::string ChildValue(const std::vector<std::string>& list, std::string_view tag);

// Overwrites the claimed fields of `entry` from the first <pdata> element of `pdata_text` whose
// trimmed p4 equals the entry's trimmed order code. The entry stays unchanged when its code
// does not occur in the text or no element lists it. The unit price is kept for case type
// "01". Returns true when the entry was changed.
bool ApplyClaimOrder(store::OrderEntry& entry, std::string_view pdata_text,
                     std::string_view case_type);

// One direct child of an element: its tag and the raw text between its tags, both viewing the
// text that was read.
struct ClaimChild {
  std::string_view tag;
  std::string_view value;
};

// As ReadChildValues, with each child as views into `text` (nothing copied).
std::size_t ReadChildViews(std::string_view text, std::size_t from, std::string_view name,
                           std::vector<ClaimChild>& list);

// The children of one element, looked up as ChildValue looks up the lines of ReadChildValues
// (the first child of the tag, letter case ignored, a child's tag being its text up to a first
// "="); the fields "d1" … "d99" and "p1" … "p99" are found without a search. The views must
// outlive the element.
class ClaimElement {
 public:
  ClaimElement() { slots_.fill(0); }
  explicit ClaimElement(std::vector<ClaimChild> children);
  // The value of `tag`; empty when absent.
  std::string Value(std::string_view tag) const;

 private:
  std::vector<ClaimChild> children_;
  std::array<std::uint32_t, 200> slots_;  // d<n> at n, p<n> at 100 + n: child index + 1, or 0
};

// The <pdata> elements of a case, read once per case: the elements up to the first that cannot
// be read, with each one's trimmed p4. Views into the text read, which must outlive them.
struct ClaimOrders {
  std::string_view text;  // the <pdata> elements as they stand
  std::vector<ClaimElement> elements;
  std::vector<std::string> codes;  // trimmed p4 of each element
};

// Reads the elements of `pdata_text`.
ClaimOrders ReadClaimOrders(std::string_view pdata_text);

// As ApplyClaimOrder on elements already read.
bool ApplyClaimOrder(store::OrderEntry& entry, const ClaimOrders& orders,
                     std::string_view case_type);

// The claim values of one case that a matched visit header receives. Not to be moved once read:
// `body` may view `fields_text`.
struct ClaimCase {
  std::string fields_text;  // the case fields before its orders, when it has orders
  ClaimElement head;        // children of <dhead>
  ClaimElement body;        // children of <dbody> before its <pdata> elements
  ClaimOrders orders;       // the <pdata> elements of the case; empty when none
  std::string case_type;    // d1, as it stands
  std::int32_t patient_number = 0;
  char copay_class = '0';
  std::string copay_code;  // d15, or "000" when unknown
};

// Writes the claimed billing fields of `claim` into `header`; every byte not named keeps its
// value. The drug points are kept when the visit's pharmacist name reads "釋出處方箋".
void ApplyClaimHeader(store::VisitHeader& header, const ClaimCase& claim);

struct ClaimCorrectionSettings {
  double split_date = 0;   // the cut date (a valid date)
  int date_mode = 0;       // 0 "之後(含)日期": from the cut date's month; 1: from 101/08
  std::string start_date;  // CstartDate, ROC yyymmdd; months before its month are skipped
};

enum class ClaimCorrectionEnd {
  kCompleted,         // every month was read
  kStopped,           // the stop flag ended the run
  kMissingChartFile,  // a chain pointed at a chart file that does not exist
};

struct ClaimCorrectionResult {
  ClaimCorrectionEnd end = ClaimCorrectionEnd::kCompleted;
  std::int64_t months = 0;            // archives read
  std::int64_t cases = 0;             // cases read
  std::int64_t unknown_patients = 0;  // cases whose ID is not in the patient index
  std::int64_t visits_changed = 0;    // visit headers rewritten
  std::int64_t orders_changed = 0;    // order entries rewritten
};

// The month key "yyymm" of ROC year `roc_year` and `month`, e.g. "10708".
std::string ClaimMonthKey(int roc_year, int month);

// Corrects the charts of folders.vornelo_folder from the claim archives under
// folders.source_folder/02 (names found without regard to case): rebuilds the patient index
// (folders.target_root/Vornelo/PTdata.ind), logs "用健保申報檔修正病歷", empties
// Vornelo/<clinic>/INSUdata and stores each month's claim there as M<yyymm>.XML, then reads the
// months from the first one of the settings up to today's month. Claims are read into memory
// from the archive; nothing is extracted.
//
// Per-case problems are log lines and the run goes on: "病人資料庫內找不到ID:" + ID skips the
// case, "不明部分負擔碼:" + code uses "000"/"0", "病歷讀取錯誤" + code + ":" + position ends that
// visit's reading. A case without "</dbody>" shows the archive name + "內XML格式錯誤" and skips
// the rest of its month. A chain that names a missing chart file logs "沒有fileCode[" … and ends
// the run (kMissingChartFile); a visit lacking its link or header block shows its file code and
// ends that case's walk. `stop` is tested before each month with an archive and before each
// case. Throws Error for damaged chart or patient files, unreadable archives and file-system
// failures; what was written before stays written (chart blocks and patient slots are rewritten
// in place, not atomically).
ClaimCorrectionResult CorrectChartsFromClaims(const common::ConversionFolders& folders,
                                              const ClaimCorrectionSettings& settings,
                                              const common::Clock& clock, common::UiPort& ui,
                                              const std::atomic<bool>& stop);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_CLAIM_CORRECTION_H_
