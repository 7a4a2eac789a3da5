// mkfiles: builds the program files that stand beside the executables from resources/.
//
//   mkfiles RESOURCES_DIR OUTPUT_DIR
//
// Databases are created from schema/<stem>.sql and, when present, seed/<stem>.sql (UTF-8 SQL, run
// in one transaction), then compacted; text files are templates/<name> in UTF-8, written as cp950
// with CRLF line ends. Every file is written under a temporary name and renamed, so a failed run
// leaves no half file. The same inputs give the same bytes.
//
// Text that has no cp950 character (a file or a database text) stops the build: the clinic system
// reads every text as cp950, and such a character would reach it as "?".

#include <sqlite3.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/program_files.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace {

namespace fs = std::filesystem;
using hisconv::Error;
using hisconv::ErrorKind;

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

class Database {
 public:
  // `shown_as` names the database in messages (the final name, not the temporary one).
  Database(const fs::path& path, const fs::path& shown_as) : name_(shown_as) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw Error(ErrorKind::kIo, Where(path) + ": " + message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Execute(const std::string& sql, const fs::path& from) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw Error(ErrorKind::kDatabase, Where(from) + ": " + text);
    }
  }

  // Every text value of every table must have a cp950 spelling.
  void CheckTextsFitCp950() {
    std::vector<std::string> tables;
    ForEachRow("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
               [&](sqlite3_stmt* row) { tables.push_back(ColumnText(row, 0)); });
    for (const std::string& table : tables) {
      ForEachRow("SELECT * FROM \"" + table + "\"", [&](sqlite3_stmt* row) {
        for (int i = 0; i < sqlite3_column_count(row); ++i) {
          if (sqlite3_column_type(row, i) != SQLITE_TEXT) continue;
          std::string value = ColumnText(row, i);
          if (!FitsCp950(value)) {
            throw Error(ErrorKind::kFormat, Where(name_) + ": table " + table + ", column " +
                                                sqlite3_column_name(row, i) + ": \"" + value +
                                                "\" has a character without a cp950 code");
          }
        }
      });
    }
  }

 private:
  static std::string ColumnText(sqlite3_stmt* row, int i) {
    const unsigned char* text = sqlite3_column_text(row, i);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(row, i)))
                : std::string();
  }

  template <typename Visit>
  void ForEachRow(const std::string& sql, Visit visit) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw Error(ErrorKind::kDatabase, Where(name_) + ": " + sqlite3_errmsg(db_));
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) visit(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
      throw Error(ErrorKind::kDatabase, Where(name_) + ": " + sqlite3_errmsg(db_));
  }

  fs::path name_;
  sqlite3* db_ = nullptr;
};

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

// schema/<stem>.sql and, when present, seed/<stem>.sql, where <stem> is the file name without its
// extension.
void WriteDatabase(const fs::path& resources, const fs::path& target) {
  const std::string stem = target.stem().string();
  const fs::path schema = resources / "schema" / (stem + ".sql");
  const fs::path seed = resources / "seed" / (stem + ".sql");
  TemporaryFile temporary(target.parent_path() / (target.filename().string() + ".tmp"));
  {
    Database db(temporary.path(), target);
    // No journal: a failed run throws the temporary file away anyway.
    db.Execute("PRAGMA journal_mode=OFF; PRAGMA page_size=4096;", schema);
    db.Execute("BEGIN", schema);
    db.Execute(ReadUtf8(schema), schema);
    if (fs::exists(seed)) db.Execute(ReadUtf8(seed), seed);
    db.Execute("COMMIT", schema);
    db.CheckTextsFitCp950();
    db.Execute("VACUUM", schema);
  }
  temporary.RenameTo(target);
}

void Run(const fs::path& resources, const fs::path& output) {
  fs::create_directories(output);
  for (const hisconv::app::ProgramFile& file : hisconv::app::kProgramFiles) {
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
