// The code table imports at the NHI's size: 70,000 ICD-10-CM codes in the two-row layout over
// three sheets of at most 65,536 rows (.xlsx, and .xls when LibreOffice can convert it) and in
// the one-row CSV form, each imported into ICD10 and rebuilt into DX on a fresh master.
//
// usage: icd_import_bench [CODES]   (default 70000)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/program_files.h"
#include "bench_util.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "data/zip_archive.h"
#include "diagnosis/code_imports.h"

namespace {

namespace fs = std::filesystem;
using namespace hisconv;

// One generated code: the code text, its English name, and its Chinese name, which goes on its own
// row in the workbooks and in the fourth CSV column.
struct Code {
  std::string code, ename, cname;
};

// Headings (A00) each followed by their leaves (A00.00 ...), in code order.
std::vector<Code> MakeCodes(int count) {
  // Codes come in groups of 27: a heading such as A00, then leaves A00.00 to A00.25. The loop
  // stops as soon as count codes exist, so the last heading may have fewer leaves. The letter is
  // 'A' + h / 100 % 26, so it wraps after 2,600 headings. Codes stay distinct only up to 70,200
  // codes.
  std::vector<Code> out;
  for (int h = 0; static_cast<int>(out.size()) < count; ++h) {
    char heading[8];
    // Three characters, for example h = 0 gives A00 and h = 100 gives B00; the eight-byte buffer
    // holds them with room to spare.
    std::snprintf(heading, sizeof heading, "%c%02d", 'A' + h / 100 % 26, h % 100);
    out.push_back({heading, std::string("Heading ") + heading, "標題 " + std::string(heading)});
    for (int k = 0; k < 26 && static_cast<int>(out.size()) < count; ++k) {
      char leaf[12];
      std::snprintf(leaf, sizeof leaf, "%s.%02d", heading, k);
      out.push_back({leaf, std::string("Disease, unspecified, of kind ") + leaf,
                     "某種疾病，未明示者 " + std::string(leaf)});
    }
  }
  return out;
}

// Escapes only & and <, the two characters that cannot appear raw in XML element text; quotes and
// > are legal there.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

// An inline-string cell keeps the text in the sheet itself, so the package needs no shared-strings
// part, and none is written.
std::string InlineCell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + Escape(text) + "</t></is></c>";
}

void WriteXlsx(const fs::path& path, const std::vector<Code>& codes) {
  // 32,767 codes per sheet. Each code takes two rows, and two heading rows come first, so the last
  // row is 2 + 2 × 32,767 = 65,536, the .xls row limit. With 70,000 codes the sheets hold 32,767,
  // 32,767 and 4,466 codes.
  constexpr std::size_t kPerSheet = (65536 - 2) / 2;
  data::ZipWriter zip(path);
  std::string sheets, rels;
  int n = 0;
  for (std::size_t first = 0; first < codes.size(); first += kPerSheet, ++n) {
    std::string id = std::to_string(n + 1);
    // Sheet n is named after its number and tied to relationship rIdn. The relationship below
    // points rIdn at worksheets/sheetn.xml, and these three must agree.
    sheets += "<sheet name=\"第" + id + "章\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    rels += "<Relationship Id=\"rId" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet" +
            id + ".xml\"/>";
    std::string xml =
        "<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Rows 1 and 2 are a chapter title and the column headings, in that order, ahead of the code
    // rows that start at row 3.
    xml += "<row r=\"1\">" + InlineCell("A1", "第" + id + "章 某些疾病") + "</row>";
    xml += "<row r=\"2\">" + InlineCell("A2", "代碼") + InlineCell("B2", "名稱") + "</row>";
    int r = 3;
    for (std::size_t i = first; i < codes.size() && i < first + kPerSheet; ++i) {
      std::string a = std::to_string(r), b = std::to_string(r + 1);
      // First row of a pair: code in column A and English name in column B.
      xml += "<row r=\"" + a + "\">" + InlineCell("A" + a, codes[i].code) +
             InlineCell("B" + a, codes[i].ename) + "</row>";
      // Second row of the pair: only column B, with the Chinese name, and column A left empty.
      xml += "<row r=\"" + b + "\">" + InlineCell("B" + b, codes[i].cname) + "</row>";
      r += 2;
    }
    xml += "</sheetData></worksheet>";
    zip.AddBytes("xl/worksheets/sheet" + id + ".xml", xml);
  }
  // The package parts other programs (LibreOffice, which makes the .xls) look for first.
  std::string overrides;
  // One content-type override per sheet written above; n counts the sheets the first loop made.
  for (int i = 1; i <= n; ++i) {
    overrides += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
                 ".xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  zip.AddBytes("[Content_Types].xml",
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>" +
                   overrides + "</Types>");
  // The package root relationship leads readers to xl/workbook.xml.
  zip.AddBytes("_rels/.rels",
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
               "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
               "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
               "Target=\"xl/workbook.xml\"/></Relationships>");
  // The workbook lists the sheets collected above, in order.
  zip.AddBytes("xl/workbook.xml",
               "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
               "<sheets>" +
                   sheets + "</sheets></workbook>");
  zip.AddBytes("xl/_rels/workbook.xml.rels",
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
               "relationships\">" +
                   rels + "</Relationships>");
  zip.Close();
}

// One-row form: a header line, then per code its code, a USE value of 1, the English name and the
// Chinese name, with CRLF line ends.
void WriteCsv(const fs::path& path, const std::vector<Code>& codes) {
  std::string text =
      "\xEF\xBB\xBF"
      "2023年版ICD-10-CM/PCS,USE,ICD-10-CM/PCS英文名稱,ICD-10-CM/PCS中文名稱\r\n";
  for (const Code& c : codes) {
    // The English name is quoted because it contains commas ("Disease, unspecified, of kind ...").
    // The Chinese name uses a full-width comma, so it needs no quotes.
    text += c.code + ",1,\"" + c.ename + "\"," + c.cname + "\r\n";
  }
  common::WriteFileAtomically(path, text);
}

void Run(const std::string& label, const fs::path& file, const fs::path& program_master,
         const bench::ScratchFolder& scratch) {
  // Each label gets its own home folder holding a fresh copy of the program's master. No import
  // sees another's results, and copy_file finds no existing file because labels differ.
  fs::path home = scratch / ("home_" + label);
  fs::create_directories(home);
  fs::copy_file(program_master, home / "ICD10CM.MDB");
  common::SystemClock clock;
  diagnosis::MasterContext context{common::FolderTextFromPath(home), &clock, nullptr};
  bench::QuietUi ui(true);
  diagnosis::ImportReport imported, rebuilt;
  auto start = bench::SteadyClock::now();
  double cpu = bench::CpuSeconds();
  // Wall-clock and CPU time are taken separately for the import and the rebuild.
  bool ok = diagnosis::ImportIcd10Cm(context, file, ui, imported);
  double import_s = bench::Seconds(start), import_cpu = bench::CpuSeconds() - cpu;
  start = bench::SteadyClock::now();
  cpu = bench::CpuSeconds();
  // The rebuild runs only if the import succeeded. After a failure the rebuild times and counts
  // only show that nothing was run.
  ok = ok && diagnosis::RebuildDx(context, ui, rebuilt);
  double rebuild_s = bench::Seconds(start), rebuild_cpu = bench::CpuSeconds() - cpu;
  std::printf(
      "%-5s %9.1f MB  import %6lld codes %6.2f s (cpu %5.2f)  rebuild %6lld leaves "
      "%6.2f s (cpu %5.2f)  total %6.2f s  %s\n",
      label.c_str(), static_cast<double>(fs::file_size(file)) / 1e6,
      static_cast<long long>(imported.imported), import_s, import_cpu,
      static_cast<long long>(rebuilt.imported), rebuild_s, rebuild_cpu, import_s + rebuild_s,
      ok ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  // A count that is missing from the command line falls back to 70,000; a non-numeric one gives 0
  // through atoi.
  int count = argc > 1 ? std::atoi(argv[1]) : 70000;
  // The master is looked for one folder above the executable's folder, and every run starts from a
  // copy of it.
  fs::path program_master = app::ExecutableFolder().parent_path() / "ICD10CM.MDB";
  if (!fs::exists(program_master)) {
    std::cerr << "no " << program_master << " (build the program files first)\n";
    return 1;
  }
  bench::ScratchFolder scratch("icd_import_bench");
  std::vector<Code> codes = MakeCodes(count);
  WriteXlsx(scratch / "cm.xlsx", codes);
  WriteCsv(scratch / "cm.csv", codes);
  // Rounds up by the same 32,767 codes per sheet that WriteXlsx uses: 70,000 codes give 3 sheets.
  std::printf("%d ICD-10-CM codes, two rows each in the workbooks (%zu sheets)\n", count,
              (codes.size() + 32766) / 32767);
  Run("xlsx", scratch / "cm.xlsx", program_master, scratch);
  Run("csv", scratch / "cm.csv", program_master, scratch);
  // The conversion runs inside the scratch folder, so soffice writes cm.xls next to cm.xlsx, where
  // the existence check looks.
  std::string convert = "cd '" + scratch.path().string() +
                        "' && soffice --headless --convert-to xls cm.xlsx >/dev/null 2>&1";
  // The .xls run happens only if soffice is on the PATH, the conversion exits with 0 and the file
  // exists.
  if (std::system("command -v soffice >/dev/null 2>&1") == 0 && std::system(convert.c_str()) == 0 &&
      fs::exists(scratch / "cm.xls")) {
    Run("xls", scratch / "cm.xls", program_master, scratch);
  } else {
    std::printf("xls   skipped (no soffice to make the workbook)\n");
  }
  // The peak covers the whole process: generation and all runs.
  std::printf("peak RSS %.1f MiB\n", bench::PeakRssMegabytes());
  return 0;
}
