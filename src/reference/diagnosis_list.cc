/*
 * Fills the DX table of OPD.mdb from a fresh copy of SICK.DBF, one record at a time, looking up
 * each record's ICD-10 code in the ICD10CM master. The first record of a code that has a master
 * row and a name not yet used makes a DX row. Later records with an already written code become
 * DXfix and DXcodefix mappings in data.ini instead. Two sets of upper-cased keys, the written
 * codes and the used names, carry this state across the loop. SplitDiagnosisKeywords turns the
 * master's keyword text into the four keyword columns.
 */
#include "reference/diagnosis_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "reference/build_files.h"
#include "source/schema.h"
#include "source/source_files.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;
using common::Trim;

// Progress is shown every this many records (and at the last); window events run every
// kEventEvery records.
constexpr std::uint32_t kProgressEvery = 100;
constexpr std::uint32_t kEventEvery = 1000;

// The cp950 lead-byte range. The byte after a lead byte is a trail byte, so it is skipped and a
// trail byte equal to ']' is never taken as a bracket.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// "[A][B]": pieces ending at "]" (not the trail byte of a double-byte character), each losing
// its "[" and blanks; commas or blanks between the brackets are ignored.
std::vector<std::string> BracketedParts(std::string_view text) {
  std::vector<std::string> parts;
  auto add = [&parts](std::string_view piece) {
    piece = Trim(piece);
    while (!piece.empty() && piece.front() == ',') piece = Trim(piece.substr(1));
    if (!piece.empty() && piece.front() == '[') piece = Trim(piece.substr(1));
    if (!piece.empty()) parts.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end has no trail byte, so it is read as a single byte.
    if (IsLeadByte(c) && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    if (c == ']') {
      add(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // The tail after the last "]" is kept as well, so a text with no "]" at all gives one part.
  add(text.substr(start));
  return parts;
}

// "A,B,C": parts at each comma; a part that starts (after blanks) with a double quote runs to
// the closing one and may hold commas ("" inside stands for one quote). Commas and quotes are never
// trail bytes of cp950 characters.
std::vector<std::string> CommaParts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (true) {
    std::string part;
    std::size_t first = i;
    while (first < text.size() && text[first] == ' ') ++first;
    if (first < text.size() && text[first] == '"') {
      i = first;
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            part.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part.push_back(text[i++]);
      }
    }
    // Text between a closing quote and the next comma is appended to the quoted part.
    std::size_t comma = text.find(',', i);
    std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    part.append(text.substr(i, end - i));
    parts.emplace_back(Trim(part));
    if (comma == std::string_view::npos) break;
    i = comma + 1;
  }
  return parts;
}

// Only ASCII letters change case, so cp950 bytes are left as they are in the keys of the two sets.
std::string UpperKey(std::string_view text) { return common::ToUpperAscii(text); }

// Every single quote (apostrophe) is removed from the name, wherever it occurs.
void RemoveQuotes(std::string& name) { std::erase(name, '\''); }

// The stored value of a master column into the same column of the new row, null kept as null.
void CopyText(data::Recordset& to, std::string_view column, const data::Field& from) {
  if (from.IsNull()) {
    to.SetNull(column);
  } else {
    to.SetText(column, from.AsText());
  }
}

void CopyInteger(data::Recordset& to, std::string_view column, const data::Field& from) {
  if (from.IsNull()) {
    to.SetNull(column);
  } else {
    to.SetInteger(column, from.AsInteger());
  }
}

}  // namespace

DiagnosisKeywords SplitDiagnosisKeywords(std::string_view keyword_text) {
  std::string_view text = Trim(keyword_text);
  std::vector<std::string> parts;
  if (!text.empty()) {
    // The mode is chosen from the first character after trimming; an empty text leaves all four
    // keywords empty.
    parts = text.front() == '[' ? BracketedParts(text) : CommaParts(text);
  }
  DiagnosisKeywords keywords;
  if (parts.size() > 0) keywords.keyword1 = parts[0];
  if (parts.size() > 1) keywords.keyword2 = parts[1];
  if (parts.size() > 2) keywords.keyword3 = parts[2];
  // For example, parts A to F give keyword4 "D\r\nE\r\nF".
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (i > 3) keywords.keyword4 += "\r\n";
    keywords.keyword4 += parts[i];
  }
  return keywords;
}

void BuildDiagnosisList(const common::ConversionFolders& folders, data::JetDatabase& opd,
                        common::IniFile& data_ini, common::UiPort& ui) {
  ui.Log("轉換診斷OPD.mdb資料庫中"_b5);
  // The master is found in any letter case. When it is absent, the plain name is opened so that
  // the Open call reports the missing file.
  const std::filesystem::path master_path =
      common::ResolveIgnoreCase(folders.program_folder, "ICD10CM.MDB")
          .value_or(folders.program_folder / "ICD10CM.MDB");
  data::JetDatabase master_db = data::JetDatabase::Open(master_path);
  // The whole master DX is loaded once; each record then moves it with Locate.
  data::Recordset master = master_db.Select("select * from DX");
  data::Recordset dx = opd.OpenTable("DX");

  const std::filesystem::path sick_copy = common::ResolveForWrite(folders.target_root, "SICK.DBF");
  // The return value is ignored. A missing source leaves no copy, and the Open below reports the
  // missing file.
  ReplaceWithCopy(source::FindSourceFile(folders.source_folder, source::kSickTable)
                      .value_or(folders.source_folder / source::kSickTable),
                  sick_copy);
  data::DbfTable sick = data::DbfTable::Open(folders.target_root, "SICK.DBF");
  // The field indexes are resolved once, before the loop.
  const std::size_t icd10_field = sick.FieldIndex(source::sick::kIcd10.name);
  const std::size_t name_field = sick.FieldIndex(source::sick::kEnglishName.name);
  const std::size_t code_field = sick.FieldIndex(source::sick::kCode.name);
  const std::size_t chronic_field = sick.FieldIndex(source::sick::kChronicCode.name);
  const std::int64_t total = sick.RecordCount();

  std::unordered_set<std::string> written_codes;  // upper-cased
  std::unordered_set<std::string> used_names;     // upper-cased
  std::uint32_t count = 0;
  auto show = [&]() {
    ui.SetProgress("CRSGauge", count, total);
    ui.SetLabel("CRSgono", std::to_string(count));
  };
  // Every record is counted, including skipped and repeated ones, so the final count equals the
  // records read.
  auto count_record = [&]() {
    ++count;
    if (count % kProgressEvery == 0) show();
    if (count % kEventEvery == 0) ui.ProcessEvents();
  };
  // Name of the record: its own name, else the master's short name, else its Chinese name.
  auto name_of_record = [&](bool master_found) {
    std::string name(Trim(sick.View(name_field)));
    if (name.empty() && master_found) {
      name = std::string(Trim(master.FieldByName("SNAME").AsText()));
      if (name.empty()) name = std::string(Trim(master.FieldByName("CNAME").AsText()));
    }
    RemoveQuotes(name);
    return name;
  };

  for (sick.First(); !sick.Eof(); sick.Next()) {
    const std::string code(Trim(sick.View(icd10_field)));
    // A record without an ICD-10 code makes no row and no mapping.
    if (code.empty()) {
      count_record();
      continue;
    }
    const std::string source_code(Trim(sick.View(code_field)));
    // Locate runs before the repeated-code check because name_of_record may need the master row in
    // either branch.
    const bool master_found = master.Locate("ICD10", data::Value(code));
    if (written_codes.contains(UpperKey(code))) {
      const std::string name = name_of_record(master_found);
      // The DXcodefix mapping is attempted even for an empty source code; WriteCodeMapping refuses
      // empty keys.
      if (!Trim(name).empty()) WriteCodeMapping(data_ini, "DXfix", name, code);
      WriteCodeMapping(data_ini, "DXcodefix", source_code, code);
      count_record();
      continue;
    }
    // A code with no master row produces neither a DX row nor a mapping.
    if (master_found) {
      std::string name = name_of_record(true);
      // On a clash the source code is prefixed, for example "J06" + "URI" gives "J06URI". If that
      // name is taken too, the record adds nothing, and its code stays unwritten so a later record
      // can still claim it.
      if (used_names.contains(UpperKey(name))) {
        name = source_code + name;
        RemoveQuotes(name);
      }
      if (!used_names.contains(UpperKey(name))) {
        used_names.insert(UpperKey(name));
        dx.Append();
        dx.SetBoolean("bList", true);
        dx.SetText("ICD10", code);
        dx.SetText("refText", source_code);
        dx.SetBoolean("common", true);
        const std::string_view chronic = Trim(sick.View(chronic_field));
        // Status is 1 when the record has a chronic code, else 0.
        dx.SetInteger("status", chronic.empty() ? 0 : 1);
        dx.SetText("Scode", chronic);
        dx.SetText("Sname", name);
        CopyText(dx, "Ename", master.FieldByName("Ename"));
        CopyText(dx, "Cname", master.FieldByName("CNAME"));
        const DiagnosisKeywords keywords =
            SplitDiagnosisKeywords(master.FieldByName("keyword").AsText());
        dx.SetText("keyword1", keywords.keyword1);
        dx.SetText("keyword2", keywords.keyword2);
        dx.SetText("keyword3", keywords.keyword3);
        dx.SetText("keyword4", keywords.keyword4);
        CopyText(dx, "department", master.FieldByName("department"));
        CopyInteger(dx, "SORTNUM", master.FieldByName("SORTNUM"));
        CopyInteger(dx, "SORTSCORE", master.FieldByName("SORTSCORE"));
        CopyInteger(dx, "SORTPOWER", master.FieldByName("SORTPOWER"));
        written_codes.insert(UpperKey(code));
        dx.Post();
      }
    }
    count_record();
  }
  // A last update when the count is not a multiple of 100, so the gauge ends at the total.
  if (count % kProgressEvery != 0) show();
  dx.Close();
  master.Close();
  master_db.Close();
}

}  // namespace hisconv::reference
