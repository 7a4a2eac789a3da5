// mkfiles: builds the program files that stand beside the executables from resources/.
//
//   mkfiles RESOURCES_DIR OUTPUT_DIR
//
// Databases are created from schema/<stem>.sql and, when present, seed/<stem>.sql (UTF-8 SQL, run
// through the clinic database layer in one transaction), <stem> being the file name without its
// extension unless kSharedSources names another; text files are templates/<name> in UTF-8,
// written as cp950 with CRLF line ends. Every file is written under a temporary name and renamed,
// so a failed run leaves no half file. The same inputs give the same bytes.
//
// Text that has no cp950 character (a file or a database text) stops the build: the clinic system
// reads every text as cp950, and such a character would reach it as "?".

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "reference/program_file_list.h"

namespace {

namespace fs = std::filesystem;
using hisconv::Error;
using hisconv::ErrorKind;

// Databases made from another database's sources, so that the layouts they must share are written
// once.
constexpr std::pair<std::string_view, std::string_view> kSharedSources[] = {
    {"personal.mdb", "PERSONALbak"},  // the item window's order sets, laid out as a data set's
};

// The stem of the schema and seed files that `target` is made from.
std::string SourceStem(const fs::path& target) {
  const std::string name = target.filename().string();
  for (const auto& [database, stem] : kSharedSources) {
    if (name == database) return std::string(stem);
  }
  return target.stem().string();
}

std::string Where(const fs::path& path) { return hisconv::common::PathForMessage(path); }

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    if (lead < 0x80) {
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// True when the UTF-8 text survives the trip through cp950 unchanged.
bool FitsCp950(std::string_view utf8) {
  return hisconv::common::Cp950ToUtf8(hisconv::common::Utf8ToCp950(utf8)) == utf8;
}

// The first line of `text` that does not fit cp950, 1-based; 0 when all fit.
std::size_t FirstLineOutsideCp950(std::string_view text) {
  std::size_t line = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!FitsCp950(text.substr(start, end - start))) return line;
    start = end + 1;
    ++line;
  }
  return 0;
}

std::string ReadUtf8(const fs::path& path) {
  std::string text = hisconv::common::ReadFileText(path);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (!IsValidUtf8(text)) throw Error(ErrorKind::kFormat, Where(path) + ": not UTF-8 text");
  return text;
}

// Lines end in CRLF whatever the source file used; the last line is ended too.
std::string WithCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.append(line);
    out.append("\r\n");
    start = end + 1;
  }
  return out;
}

void WriteTextFile(const fs::path& source, const fs::path& target) {
  std::string text = ReadUtf8(source);
  if (std::size_t line = FirstLineOutsideCp950(text); line != 0) {
    throw Error(ErrorKind::kFormat,
                Where(source) + ":" + std::to_string(line) + ": a character without a cp950 code");
  }
  hisconv::common::WriteFileAtomically(target, hisconv::common::Utf8ToCp950(WithCrlf(text)));
}

void RemoveIfPresent(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) throw Error(ErrorKind::kIo, Where(path) + ": " + ec.message());
}

// Removes the temporary database when the run that writes it fails.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) { RemoveIfPresent(path_); }
  ~TemporaryFile() {
    std::error_code ec;
    if (!kept_) fs::remove(path_, ec);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& path() const { return path_; }
  void RenameTo(const fs::path& target) {
    std::error_code ec;
    fs::rename(path_, target, ec);
    if (ec) throw Error(ErrorKind::kIo, Where(target) + ": " + ec.message());
    kept_ = true;
  }

 private:
  fs::path path_;
  bool kept_ = false;
};

// Reads a UTF-8 resource for a database as cp950, refusing a character that has no cp950 code.
std::string ReadDatabaseScript(const fs::path& path) {
  std::string text = ReadUtf8(path);
  if (std::size_t line = FirstLineOutsideCp950(text); line != 0) {
    throw Error(ErrorKind::kFormat,
                Where(path) + ":" + std::to_string(line) + ": a character without a cp950 code");
  }
  return hisconv::common::Utf8ToCp950(text);
}

void RunScript(hisconv::data::JetDatabase& db, const fs::path& script) {
  try {
    db.ExecuteScript(ReadDatabaseScript(script));
  } catch (const Error& e) {
    throw Error(e.kind(), Where(script) + ": " + e.what());
  }
}

// schema/<stem>.sql and, when present, seed/<stem>.sql, where <stem> is SourceStem(target). The
// database is made through the clinic database layer, so its tables get the same
// column declarations and collations as every table the program creates.
void WriteDatabase(const fs::path& resources, const fs::path& target) {
  const std::string stem = SourceStem(target);
  const fs::path schema = resources / "schema" / (stem + ".sql");
  const fs::path seed = resources / "seed" / (stem + ".sql");
  TemporaryFile temporary(target.parent_path() / (target.filename().string() + ".tmp"));
  {
    hisconv::data::JetDatabase db = hisconv::data::JetDatabase::Create(temporary.path());
    RunScript(db, schema);
    if (fs::exists(seed)) RunScript(db, seed);
    db.Close();
  }
  temporary.RenameTo(target);
}

void Run(const fs::path& resources, const fs::path& output) {
  fs::create_directories(output);
  for (const hisconv::reference::ProgramFile& file : hisconv::reference::kProgramFiles) {
    const fs::path target = output / std::string(file.name);
    if (file.is_database) {
      WriteDatabase(resources, target);
    } else {
      WriteTextFile(resources / "templates" / std::string(file.name), target);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkfiles RESOURCES_DIR OUTPUT_DIR\n");
    return 2;
  }
  try {
    Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkfiles: %s\n", e.what());
    return 1;
  }
  return 0;
}
