#ifndef HISCONV_TOOLS_FOLDER_SWAP_H_
#define HISCONV_TOOLS_FOLDER_SWAP_H_

// Replacing a clinic folder (and the PTdata.ind beside it) with a finished staging copy, by
// renames that are written down in a journal before the first of them. The journal lies beside
// the folder; as long as it exists a swap is unfinished, and it says which folders hold what:
//
//   staging/<code>/     the new folder            -> folder
//   staging/PTdata.ind  the new index             -> index
//   folder              the original              -> backup/<code>/
//   index               the original index        -> backup/PTdata.ind
//
// The backup folder thus has the shape of the Vornelo folder the two came from. A swap that
// fails on the way undoes its renames; one whose process ended is finished by the next run
// (each rename is done or not, and the state on disk shows which).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hisconv::tools {

struct SwapPlan {
  std::filesystem::path folder;   // the clinic folder: .../Vornelo/<code>
  std::filesystem::path index;    // .../Vornelo/PTdata.ind
  std::filesystem::path staging;  // holds <code>/ and, when index_staged, PTdata.ind
  std::filesystem::path backup;   // new; receives <code>/ and, when index_present, PTdata.ind
  bool index_present = false;     // the old index exists and goes into the backup
  bool index_staged = false;      // the staging holds a new index
};

// The journal of `folder`: "<code>.anonymise-journal" beside it.
std::filesystem::path SwapJournalPath(const std::filesystem::path& folder);
// The staging folder for the clinic folder named `code` (its last path part): "<code>.anonymise-
// staging" in `parent` (beside the folder, or in a copy target).
std::filesystem::path StagingFolder(const std::filesystem::path& parent,
                                    const std::filesystem::path& code);

// Writes the journal of `plan` beside its folder, through a temporary file, synced. From then
// on the staging belongs to the swap. Throws Error(kIo) (nothing is renamed yet),
// Error(kInvalidArgument) for a folder name holding a line break.
void WriteSwapJournal(const SwapPlan& plan);

// Performs the renames of a plan whose journal is written. When one fails, the renames done are
// undone in reverse, the journal and the staging are removed and the failure's text (UTF-8) is
// returned. nullopt when the swap is complete (journal and staging gone). `checkpoint` is called
// with "swap:1" … "swap:4" after each rename and with "swapped". Throws Error(kIo) when an undo
// fails (the journal then stays, naming the state).
std::optional<std::string> SwapInStaging(const SwapPlan& plan,
                                         const std::function<void(std::string_view)>& checkpoint);

// Reads the journal at `journal`. Throws Error(kCorrupt) naming it when it cannot be understood,
// Error(kIo) when it cannot be read.
SwapPlan ReadSwapJournal(const std::filesystem::path& journal);

// Finishes the swap of an interrupted run from its journal: the renames not yet done are done,
// then the journal and the staging are removed. Returns the plan. Throws Error(kIo) naming the
// journal when a rename fails or the state on disk fits no point of the swap (a folder put back
// by hand); the journal then stays.
SwapPlan FinishSwap(const std::filesystem::path& journal);

}  // namespace hisconv::tools

#endif  // HISCONV_TOOLS_FOLDER_SWAP_H_
