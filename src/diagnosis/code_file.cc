#include "diagnosis/code_file.h"

#include <array>
#include <fstream>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/xls_workbook.h"
#include "data/xlsx_workbook.h"
#include "data/zip_archive.h"
#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

namespace fs = std::filesystem;

namespace {

// A CSV code list is a few megabytes; anything far larger is not one.
constexpr std::uintmax_t kMaxCsvBytes = std::uintmax_t{256} << 20;

template <typename Workbook>
void ReadSheets(const Workbook& book, const std::function<void(const std::string&)>& sheet,
                const std::function<void(const std::vector<data::Cell>&)>& row) {
  for (std::size_t s = 0; s < book.SheetNames().size(); ++s) {
    sheet(book.SheetNames()[s]);
    book.ReadSheet(s, row);
  }
}

}  // namespace

CodeFileKind SniffCodeFile(const fs::path& path) {
  if (data::LooksLikeXls(path)) return CodeFileKind::kXls;
  if (data::IsZipArchive(path)) return CodeFileKind::kXlsx;
  return CodeFileKind::kCsv;
}

std::string TextAsUtf8(std::string_view bytes, const std::string& where) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    throw Error(ErrorKind::kFormat,
                where + ": UTF-16 text; save it as UTF-8 or Big5 (ANSI) and load it again");
  }
  if (IsUtf8(bytes)) return std::string(bytes);
  return common::Cp950ToUtf8(bytes);
}

void ReadCsvRows(std::string_view text,
                 const std::function<void(const std::vector<data::Cell>&)>& row) {
  std::vector<data::Cell> cells;
  std::string field;
  bool quoted = false;
  bool any = false;  // the record has begun
  auto end_field = [&] {
    cells.emplace_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    end_field();
    row(cells);
    cells.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    any = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n') {
      end_record();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // the LF ends the record
    } else {
      field += c;
    }
  }
  if (any || quoted || !field.empty()) end_record();
}

void ReadCodeFile(const fs::path& path, const std::function<void(const std::string&)>& sheet,
                  const std::function<void(const std::vector<data::Cell>&)>& row) {
  std::string where = "\"" + common::PathForMessage(path) + "\"";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw Error(ErrorKind::kNotFound, where + ": no such file");
  }
  switch (SniffCodeFile(path)) {
    case CodeFileKind::kXls:
      ReadSheets(data::XlsWorkbook(path), sheet, row);
      return;
    case CodeFileKind::kXlsx:
      ReadSheets(data::XlsxWorkbook(path), sheet, row);
      return;
    case CodeFileKind::kCsv:
      break;
  }
  if (fs::file_size(path, ec) > kMaxCsvBytes) {
    throw Error(ErrorKind::kLimit, where + ": larger than 256 MiB, not a code list");
  }
  std::string text = TextAsUtf8(common::ReadFileText(path), where);
  if (text.find('\0') != std::string::npos) {
    throw Error(ErrorKind::kFormat, where + ": binary data, not a code list");
  }
  sheet(path.filename().string());
  ReadCsvRows(text, row);
}

}  // namespace hisconv::diagnosis
