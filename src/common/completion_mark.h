#ifndef HISCONV_COMMON_COMPLETION_MARK_H_
#define HISCONV_COMMON_COMPLETION_MARK_H_

// A folder that the tool builds in several steps (a conversion's output, the snapshot taken after
// the patient conversion, a merged data set) counts as complete only while its completion mark
// says so. The mark is the file kCompletionMarkName in the folder, written last and atomically; it
// names what finished (its kind), when, and every file of the folder below it with its size. A
// run that starts rewriting such a folder removes the mark first, so a failed, stopped or killed
// run leaves a folder without one, and whatever later reads the folder (install, restore, merge)
// refuses it. The mark is the tool's own file: the clinic system never reads it, and it is never
// copied along with the data it describes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::common {

class Clock;

inline constexpr std::string_view kCompletionMarkName = "hisconv-complete.txt";

struct MarkedFile {
  std::string path;  // relative to the marked folder, "/" between parts, UTF-8 as on disk
  std::uint64_t size = 0;
};

struct CompletionMark {
  std::string kind;               // what finished: "one-shot", "snapshot", "merge", ...
  std::string written_at;         // "2026-12-12 10:00:00.000" from the run's clock
  std::vector<MarkedFile> files;  // sorted by path
};

// Lists every regular file below `folder` (the mark itself and leftovers of interrupted atomic
// writes excluded) and writes the mark atomically. Throws Error(kIo) when a file cannot be listed
// or the mark cannot be written; a folder that is not there is Error(kNotFound).
CompletionMark WriteCompletionMark(const std::filesystem::path& folder, std::string_view kind,
                                   const Clock& clock);

// Removes the mark of `folder`, when there is one, before a run changes the folder. Throws
// Error(kIo) when it stays.
void RemoveCompletionMark(const std::filesystem::path& folder);

// The mark of `folder` as written; nullopt when there is none. Throws Error(kCorrupt) naming the
// file and line when it is no mark of ours or is damaged.
std::optional<CompletionMark> ReadCompletionMark(const std::filesystem::path& folder);

struct MarkCheck {
  bool complete = false;
  // Why the folder is not complete (UTF-8, one line): no mark, another kind, a listed file
  // missing or of another size. Empty when complete.
  std::string problem;
  std::optional<CompletionMark> mark;
  // Files present below the folder that the mark does not list (written after it). They do not
  // make the folder incomplete; the caller decides what they mean.
  std::vector<std::string> unlisted;
};

// Whether `folder` holds a mark of `kind` whose every listed file is there with its size. Never
// throws for a damaged or missing mark (that is a problem of the folder, reported in the result).
MarkCheck CheckCompletionMark(const std::filesystem::path& folder, std::string_view kind);

// Whether `name` (a file name, any case) is one of the tool's own bookkeeping files that copies of
// a data set leave out: the completion mark, lock files and the temporary files of atomic writes.
bool IsBookkeepingFile(std::string_view name);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_COMPLETION_MARK_H_
