/*
 * Writes, reads and checks a text mark stating that a run finished in a folder. The mark holds the
 * run's kind, the time and every regular file below the folder with its byte size, sorted by path.
 * CheckCompletionMark compares the mark against a fresh listing by walking the two sorted lists
 * together. Missing or resized files become the problem; extra files become unlisted. Bookkeeping
 * files (the mark, the lock file, temporary files) are left out of every listing, so writing the
 * mark does not change what it lists.
 */
#include "common/completion_mark.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/exclusive_lock.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::common {
namespace fs = std::filesystem;

namespace {

// ReadCompletionMark refuses any file whose first line is not exactly this text.
constexpr std::string_view kFirstLine = "hisconv completion mark 1";
constexpr std::string_view kTempSuffix = ".tmp-hisconv";
// A mark lists file names and sizes; anything near this size is no mark of ours.
constexpr std::uintmax_t kMaxMarkBytes = 64u << 20;

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Symlinks and non-regular entries are skipped. An iteration error ends the loop and is thrown
// after it, so a partly listed folder never yields a list. Paths are relative with forward
// slashes, sorted by byte order; the walk in CheckCompletionMark relies on that order.
std::vector<MarkedFile> ListFiles(const fs::path& folder) {
  std::vector<MarkedFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec)
    throw Error(ErrorKind::kIo, "Cannot list folder \"" + folder.string() + "\": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    if (IsBookkeepingFile(entry.path().filename().string())) continue;
    std::uintmax_t size = entry.file_size(type_ec);
    if (type_ec) {
      throw Error(ErrorKind::kIo, "Cannot read the size of \"" + entry.path().string() +
                                      "\": " + type_ec.message());
    }
    files.push_back({fs::relative(entry.path(), folder).generic_string(), size});
  }
  if (ec)
    throw Error(ErrorKind::kIo, "Cannot list folder \"" + folder.string() + "\": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const MarkedFile& a, const MarkedFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace

bool IsBookkeepingFile(std::string_view name) {
  return EqualsIgnoreCase(name, kCompletionMarkName) || EqualsIgnoreCase(name, kLockFileName) ||
         EndsWith(name, kTempSuffix);
}

CompletionMark WriteCompletionMark(const fs::path& folder, std::string_view kind,
                                   const Clock& clock) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw Error(ErrorKind::kNotFound, "Cannot mark folder \"" + folder.string() + "\": not found");
  }
  CompletionMark mark{std::string(kind), FormatIsoDateTime(clock.Now()), ListFiles(folder)};
  std::string text(kFirstLine);
  text += "\nkind=" + mark.kind + "\nwritten=" + mark.written_at + "\n";
  for (const MarkedFile& file : mark.files) {
    // Each line holds the size, one blank, then the path, so a path may contain blanks; the reader
    // splits at the first blank only.
    text += "file=" + std::to_string(file.size) + " " + file.path + "\n";
  }
  text += "end\n";
  WriteFileAtomically(folder / std::string(kCompletionMarkName), text);
  return mark;
}

void RemoveCompletionMark(const fs::path& folder) {
  DeleteFileRetrying(folder / std::string(kCompletionMarkName), RetryPolicy{});
}

std::optional<CompletionMark> ReadCompletionMark(const fs::path& folder) {
  const fs::path path = folder / std::string(kCompletionMarkName);
  std::error_code ec;
  // A missing mark gives nullopt. Anything present, even a link whose target is gone, goes on, and
  // a size that cannot be read is reported as corrupt.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  const std::uintmax_t bytes = fs::file_size(path, ec);
  // kMaxMarkBytes is 64 MiB; a larger file is refused before its text is read.
  if (ec || bytes > kMaxMarkBytes) {
    throw Error(ErrorKind::kCorrupt, "\"" + path.string() + "\" is no completion mark");
  }
  const std::string text = ReadFileText(path);
  CompletionMark mark;
  std::size_t line_number = 0;
  bool ended = false;
  std::size_t start = 0;
  auto fail = [&](std::string_view what) {
    throw Error(ErrorKind::kCorrupt, "Completion mark \"" + path.string() + "\", line " +
                                         std::to_string(line_number) + ": " + std::string(what));
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The writer ends every line with '\n', so a last line without one means the file was cut off.
    if (end == std::string::npos) {
      ++line_number;
      fail("the mark is cut short");
    }
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_number;
    // Any line after "end", even an empty one, is refused.
    if (ended) fail("text after the end");
    if (line_number == 1) {
      if (line != kFirstLine) fail("not a completion mark");
    } else if (line.starts_with("kind=")) {
      mark.kind = line.substr(5);
    } else if (line.starts_with("written=")) {
      mark.written_at = line.substr(8);
    } else if (line.starts_with("file=")) {
      std::string_view rest = line.substr(5);
      std::size_t blank = rest.find(' ');
      // A size has at most 20 digits, as many as UINT64_MAX has, and a blank at the very end means
      // an empty name.
      if (blank == 0 || blank == std::string_view::npos || blank > 20 || blank + 1 == rest.size())
        fail("a file line without size and name");
      std::uint64_t size = 0;
      for (char c : rest.substr(0, blank)) {
        // The bound is tested before multiplying, so no value above 2^64-1 can build up from
        // further digits.
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) fail("a size that is no number");
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      std::string name(rest.substr(blank + 1));
      fs::path relative(name);
      // Absolute names, names with a root name and names containing a ".." part are refused, so a
      // listed file always lies inside the folder.
      if (relative.is_absolute() || relative.has_root_name() ||
          std::find(relative.begin(), relative.end(), fs::path("..")) != relative.end()) {
        fail("a file outside the folder");
      }
      mark.files.push_back({std::move(name), size});
    } else if (line == "end") {
      ended = true;
    } else {
      fail("a line of unknown meaning");
    }
  }
  // An empty file has no lines and is refused; one with lines but no "end" is treated as cut
  // short.
  if (line_number == 0) fail("the mark is empty");
  if (!ended) fail("the mark is cut short");
  return mark;
}

MarkCheck CheckCompletionMark(const fs::path& folder, std::string_view kind) {
  MarkCheck check;
  try {
    // Read and listing errors become the problem text instead of propagating, so the caller always
    // gets a MarkCheck.
    check.mark = ReadCompletionMark(folder);
  } catch (const Error& e) {
    check.problem = e.what();
    return check;
  }
  if (!check.mark) {
    check.problem = "\"" + folder.string() + "\" holds no completion mark: the run that made it " +
                    "did not finish";
    return check;
  }
  if (check.mark->kind != kind) {
    check.problem = "\"" + folder.string() + "\" was completed by \"" + check.mark->kind +
                    "\", not by \"" + std::string(kind) + "\"";
    return check;
  }
  std::vector<MarkedFile> present;
  try {
    present = ListFiles(folder);
  } catch (const Error& e) {
    check.problem = e.what();
    return check;
  }
  // Example: the mark lists a and c, the folder holds a, b and d. a matches, b is unlisted, c is
  // missing and becomes the problem, and d is added after the loop. Only the first problem is
  // kept, but the walk still collects every unlisted file.
  std::size_t p = 0;
  for (const MarkedFile& listed : check.mark->files) {
    while (p < present.size() && present[p].path < listed.path) {
      check.unlisted.push_back(present[p++].path);
    }
    if (p == present.size() || present[p].path != listed.path) {
      if (check.problem.empty()) {
        check.problem = "\"" + listed.path + "\" of \"" + folder.string() + "\" is missing";
      }
      continue;
    }
    if (present[p].size != listed.size && check.problem.empty()) {
      check.problem = "\"" + listed.path + "\" of \"" + folder.string() + "\" has " +
                      std::to_string(present[p].size) + " bytes, " + std::to_string(listed.size) +
                      " when the run finished";
    }
    ++p;
  }
  for (; p < present.size(); ++p) check.unlisted.push_back(present[p].path);
  // Unlisted files alone do not make a folder incomplete; only a problem does.
  check.complete = check.problem.empty();
  return check;
}

}  // namespace hisconv::common
