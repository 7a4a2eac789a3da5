#ifndef HISCONV_TOOLS_ANONYMISER_H_
#define HISCONV_TOOLS_ANONYMISER_H_

// The anonymiser: replaces every patient's name, national ID, telephone numbers, address and
// note in one clinic folder (Vornelo/<code>) with made-up values, and the doctor's and
// pharmacist's names and IDs of every visit with fixed sample staff, so that the set can be
// handed to someone outside the clinic.
//
// The live folder is never edited in place. Every file is read once, patched in memory and
// written once into a staging folder beside it; the chart walk of the store check runs over each
// chart file on the way, and a damaged set is refused before anything outside the staging is
// touched. Only a whole, written staging replaces the folder, by renames recorded first in a
// journal (folder_swap.h): the original becomes a new dated backup folder beside it, which holds
// the real data and is never reused or deleted by the tool.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/ui_port.h"
#include "store/patient_file.h"

namespace hisconv::tools {

// The sample staff written into every visit (cp950).
const std::string& DoctorPseudonymName();      // 秦立言
const std::string& DoctorPseudonymId();        // U100000001
const std::string& PharmacistPseudonymName();  // 秦守真
const std::string& PharmacistPseudonymId();    // U100000002

struct AnonymiseOptions {
  // Mixed with the clinic code (MixClinicSeed); without one a seed is drawn from the operating
  // system and written to the report, so the run can be repeated.
  std::optional<std::uint64_t> seed;
  // Writes the result as copy_to/<code>/ (and copy_to/PTdata.ind when the set has an index) and
  // leaves the folder as it is. Neither may exist yet.
  std::optional<std::filesystem::path> copy_to;
  // Checks and reports, writes nothing.
  bool dry_run = false;
  // The clock's now (a day count): names the backup folder.
  double now = 0;
  // Free bytes of the file system holding a folder; unset: std::filesystem::space. Tests give a
  // smaller figure.
  std::function<std::uintmax_t(const std::filesystem::path&)> free_space;
  // Called at named points of the run ("staging:<file>", "staged", and the swap's points of
  // folder_swap.h), so that tests can end the process there.
  std::function<void(std::string_view point)> checkpoint;
};

// A place where identifying data stays after the run, for the report and the CLI's warning.
struct LeftIdentifying {
  std::string what;  // stable key, e.g. "birth_date", "newborn_parent", "staff_file"
  std::string file;  // UTF-8: relative to the clinic folder ("CHART/D000000.000",
                     // "../PTdata.ind"), or an absolute path outside it
  std::int64_t count = 0;
  std::string detail;  // UTF-8
};

struct AnonymiseReport {
  std::filesystem::path folder;  // the clinic folder given
  std::string clinic_code;       // cp950: the folder's name
  bool refused = false;          // a precondition failed; its message was shown, nothing changed
  bool dry_run = false;
  // An interrupted run's swap was finished and nothing was anonymised anew.
  bool finished_earlier_run = false;
  std::uint64_t seed = 0;  // given or drawn, before it is mixed with the clinic code
  bool seed_from_system = false;
  std::filesystem::path result_folder;  // the anonymised set; empty for a dry run or a refusal
  std::filesystem::path result_index;   // its PTdata.ind; empty when none was written
  std::filesystem::path backup_folder;  // holds the real data; empty when none was made

  std::int64_t patient_files = 0;
  std::int64_t patients = 0;       // records anonymised
  std::int64_t ids_redrawn = 0;    // draws repeated for an ID taken or real
  std::int64_t names_redrawn = 0;  // draws repeated for a name equal to a real one
  std::int64_t notes_removed = 0;  // non-empty notes emptied
  std::int64_t bytes_cut = 0;      // long notes and stale copies cut off the patient files
  std::int64_t chart_files = 0;
  std::int64_t visits = 0;
  std::int64_t headers_rewritten = 0;
  std::int64_t pharmacists_kept = 0;  // "釋出…" fields left as they were
  std::int64_t index_patients = 0;    // records filed in the rebuilt PTdata.ind
  std::vector<LeftIdentifying> left_identifying;
};

// Anonymises the clinic folder `folder` (PtData.NNN, CHART/, …; its PTdata.ind lies beside it).
// Asks `ui.Confirm` before replacing the folder (not for a dry run or a copy). Shows the
// progress in the label "CinputNo" and ends with "霧化完成,請修改member.scr內資料,醫師(秦立言,
// U100000001),藥師(秦守真,U100000002))" and a message naming the backup.
//
// Refusals (report.refused, their message shown, nothing changed and no staging left): a
// folder that does not exist or is no clinic folder, a name that cannot be a clinic code, a
// damaged chart file (the chart walk's message for it first), a question answered no, too
// little free space, an existing copy target, a stop request before the swap, a rename that
// fails (the client holding files open) with every completed rename undone. A journal of an
// interrupted run beside the folder is finished first (report.finished_earlier_run) or, when it
// cannot be, named in the refusal. Throws Error(kIo) when a file cannot be read or written
// before the swap (the staging is then removed and the folder untouched), Error(kCorrupt) for a
// patient file shorter than its records.
AnonymiseReport AnonymiseClinicFolder(const std::filesystem::path& folder,
                                      const AnonymiseOptions& options,
                                      const std::atomic<bool>& stop, common::UiPort& ui);

// One visit header whose staff fields are rewritten.
struct StaffRewrite {
  std::size_t header = 0;        // file offset of the header's payload (after its tag)
  bool keep_pharmacist = false;  // the pharmacist field starts with "釋出"
};

// What the chart pass met in one chart file, and the rewrite it plans.
struct StaffPassResult {
  std::int64_t visits = 0;
  std::int64_t pharmacists_kept = 0;   // "釋出…" fields left as they were
  std::int64_t newborn_parents = 0;    // headers naming a parent (offsets 14, 25)
  std::int64_t order_staff_ids = 0;    // order entries with a staff ID (offset 176)
  std::int64_t order_texts = 0;        // texts after order entries (referrals)
  std::int64_t complaints = 0;         // non-empty tag 21 texts
  std::int64_t free_texts = 0;         // tags 16, 20 and 60
  std::set<std::string> real_ids;      // staff and parent IDs met (cp950, trimmed)
  std::set<std::string> real_names;    // staff and parent names met (cp950, trimmed)
  std::vector<StaffRewrite> rewrites;  // every header of the file, in file order
  // The chart walk's rule broken first (a store_check problem kind), nullptr when none; nothing
  // is then planned and `message` holds the system's text for it (cp950).
  const char* problem = nullptr;
  std::string message;
};

// Walks one chart file held in `bytes` and plans the rewrite of the staff fields of every visit
// header: doctor "秦立言"/"U100000001", and pharmacist "秦守真"/"U100000002" unless the
// pharmacist field starts with "釋出". `file_name` (cp950) goes into the messages: file name +
// " 開頭IDcode錯誤" + the tag for a visit that does not start with its link block, + " 欄位錯誤"
// for a block outside the grammar or past the end of the file, + " 簽章錯誤" for a link block
// without the signature.
StaffPassResult PlanStaffPseudonyms(common::ByteSpan bytes, std::string_view file_name);

// Applies the plan to `bytes` in memory: offsets 36-79 of each header (doctor's name and ID,
// pharmacist's name and ID; only the first two for a kept pharmacist) are rewritten over each
// field's whole width (length byte, text, zeros), so no byte of a longer old value stays.
void ApplyStaffPseudonyms(common::MutableByteSpan bytes, const StaffPassResult& plan);

// PlanStaffPseudonyms, then ApplyStaffPseudonyms unless a rule is broken (the bytes then stay).
StaffPassResult StaffPseudonymPass(common::MutableByteSpan bytes, std::string_view file_name);

}  // namespace hisconv::tools

#endif  // HISCONV_TOOLS_ANONYMISER_H_
