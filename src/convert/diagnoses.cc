/*
 * Builds two parts of a converted visit from one source row: the chief-complaint markup and the
 * diagnosis list. BuildComplaint trims DESC1–DESC3, strips known trailing tokens from DESC2 and
 * DESC3 and wraps each non-empty result. BuildDiagnoses takes a preventive-care diagnosis from an
 * "IC" mark in place of SICK_CODE, then resolves SIC2 and SIC3 through Resolve. Resolve tries DX,
 * then SICK with its DXfix override, then the fixed table. `context.reported_diagnoses` lives
 * across calls, so each unknown code is logged only once per run.
 */
#include "convert/diagnoses.h"

#include <cctype>

#include "common/text.h"

namespace hisconv::convert {

using namespace hisconv::literals;

namespace {

using store::DiagnosisEntry;

std::string Item(std::string_view text) {
  return "<CC><name>" + std::string(text) + "</name></CC>";
}

// The text without its last blank-separated piece when that piece is one of `tokens`.
std::string_view StripToken(std::string_view text, std::initializer_list<std::string_view> tokens) {
  // With no blank in the text, the whole text is the last piece, so "50" alone strips to an empty
  // string and "cough 50" becomes "cough". Tokens are matched with exact case.
  std::size_t blank = text.rfind(' ');
  std::string_view last = blank == std::string_view::npos ? text : text.substr(blank + 1);
  for (std::string_view token : tokens) {
    if (last == token) return common::Trim(text.substr(0, text.size() - last.size()));
  }
  return text;
}

// Callers set `origin` to 6 for DX-table and preventive-care entries, 5 for SICK-table,
// fixed-table and NOCODE entries, and 0 for the "[No Diagnosis]" placeholder.
DiagnosisEntry Entry(std::string_view code, std::string_view name, std::string_view chronic,
                     std::int16_t origin) {
  DiagnosisEntry entry;
  entry.set_code(code);
  entry.set_name(name);
  entry.set_chronic_code(chronic);
  entry.set_origin(origin);
  return entry;
}

// `source` is compared with the trimmed source code without regard to case. The first matching row
// wins.
struct FixedCode {
  const char* source;
  const char* code;
  std::string_view name;
  const char* chronic;
};

const std::vector<FixedCode>& FixedSourceCodes() {
  static const std::vector<FixedCode> codes = {
      {"OTH2", "5589", "其他及未明示之非傳染"_b5, ""},
      {"NEE", "V069", "其他混合疫苗"_b5, ""},
      {"HEA", "V202", "嬰兒例行之健康檢查"_b5, ""},
      {"Ros", "6953", "Rosacea", ""},
      {"0034", "4644", "嘶哮"_b5, ""},
      {"ATO", "6918", "其他異位性皮膚炎"_b5, ""},
      {"V700", "V700", "在保健機構的一般常規"_b5, ""},
      {"0197", "9104", "昆蟲叮咬，頭頸部"_b5, ""},
      {"HEA2", "V202", "嬰幼兒例行之健康檢查2"_b5, ""},
      {"7088", "7088", "其他特定之蕁麻疹"_b5, ""},
      {"PHA", "0772", "咽結膜熱"_b5, ""},
      {"5282", "5282", "Oral aphthae", ""},
      {"0130", "7714", "Omphalitis", ""},
      {"0149", "7746", "Neonatal jaundice", ""},
      {"0105", "7852", "未診斷之心雜音"_b5, ""},
      {"HEA79", "V202", "兒童例行之健康檢查79"_b5, ""},
      {"0191", "6908", "Seborrheic dermatitis", ""},
      {"HEA73", "V202", "嬰兒例行之健康檢查73"_b5, ""},
      {"VACF1", "V048", "流行性感冒疫苗接種"_b5, ""},
      {"HEA78", "V202", "兒童例行之健康檢查78"_b5, ""},
      {"AST1", "49390", "Asthma", "06"},
      {"00111", "4619", "Acute sinusitis", ""},
      {"HEA74", "V202", "嬰幼兒例行之健康檢查74"_b5, ""},
      {"HEA70", "V202", "嬰幼兒例行之健康檢查70"_b5, ""},
      {"HEA7A", "V202", "兒童例行之健康檢查7A"_b5, ""},
  };
  return codes;
}

// The preventive-care diagnosis of the service number n of an "IC" mark.
std::optional<DiagnosisEntry> PreventiveCare(int n) {
  auto entry = [](std::string_view code, std::string_view name) {
    return Entry(code, name, "", 6);
  };
  if (n == 11 || n == 71) return entry("Z00111", "新生兒健康檢查"_b5);
  // For example, n = 75 falls in 72–79 and gives Z002. n = 29 matches no branch.
  if ((n >= 12 && n <= 20) || (n >= 72 && n <= 79) || n == 81 || (n >= 87 && n <= 89)) {
    return entry("Z002", "兒童預防保健"_b5);
  }
  if (n >= 21 && n <= 28) return entry("Z008", "成人健檢"_b5);
  if (n == 31 || n == 35 || n == 37) return entry("Z124", "婦女子宮頸抹片檢查"_b5);
  if (n >= 41 && n <= 60) return entry("Z0379", "孕婦產前檢查"_b5);
  if (n == 85) return entry("Z13811", "定量免疫法糞便潛血檢查"_b5);
  if (n == 91 || n == 93) return entry("Z1239", "婦女乳房X光攝影檢查"_b5);
  if (n == 95 || n == 97) return entry("Z1281", "口腔黏膜檢查"_b5);
  // Numbers outside every listed range, such as 30 or 99, give nothing, and BuildDiagnoses falls
  // back to SICK_CODE.
  return std::nullopt;
}

void Resolve(ChartContext& context, std::string_view source, std::int32_t patient,
             std::vector<DiagnosisEntry>& list) {
  std::string_view x = common::Trim(source);
  if (x.empty()) return;
  // A DX row found by its reference text takes precedence over the SICK table and the fixed list.
  if (const DxRow* dx = context.dx.ByRefText(x)) {
    list.push_back(Entry(dx->icd10, dx->sname, dx->scode, 6));
    return;
  }
  if (const SickRow* sick = context.sick.Find(x)) {
    // When DXfix names a target that DX lacks, the code is logged every time and no entry is
    // added; the SICK row's own code is not used either.
    if (const std::string* fixed = context.settings.dxfix.Find(sick->eng_name)) {
      if (const DxRow* dx = context.dx.ByIcd10(*fixed)) {
        list.push_back(Entry(*fixed, dx->sname, dx->scode, 6));
      } else {
        context.ui.Log("OPD.mdb找不到取代ICD10診斷:"_b5 + sick->eng_name + " 病歷號:"_b5 +
                       std::to_string(patient));
      }
      return;
    }
    list.push_back(Entry(sick->icd, sick->eng_name, sick->s_code, 5));
    return;
  }
  for (const FixedCode& fixed : FixedSourceCodes()) {
    if (common::EqualsIgnoreCase(x, fixed.source)) {
      list.push_back(Entry(fixed.code, fixed.name, fixed.chronic, 5));
      return;
    }
  }
  // `emplace(...).second` is true only the first time a code is seen, so the log line appears once
  // per run. The NOCODE entry is still added on every visit.
  if (context.reported_diagnoses.emplace(x).second) {
    context.ui.Log("OPD.mdb找不到ICD10診斷:"_b5 + std::string(x) + " 病歷號:"_b5 +
                   std::to_string(patient));
  }
  list.push_back(Entry("NOCODE", x, "", 5));
}

}  // namespace

std::string BuildComplaint(const SourceVisit& row, bool convert_complaint) {
  if (!convert_complaint) return {};
  std::string text;
  std::string_view d1 = common::Trim(row.desc[0]);
  if (!d1.empty()) text += Item(d1);
  std::string_view d2 = common::Trim(row.desc[1]);
  if (!d2.empty()) {
    // Drops a trailing " Y" or " y" first, so "sore throat 100 Y" becomes "sore throat 100" and
    // then "sore throat". DESC1 gets no stripping.
    if (d2.size() >= 2 && d2[d2.size() - 2] == ' ' && (d2.back() == 'Y' || d2.back() == 'y')) {
      d2 = common::Trim(d2.substr(0, d2.size() - 2));
    }
    d2 = StripToken(d2, {"0", "50", "100", "150", "200"});
    if (!d2.empty()) text += Item(d2);
  }
  std::string_view d3 = common::Trim(row.desc[2]);
  if (!d3.empty()) {
    d3 = StripToken(d3, {"004IC", "009IC", "009", "001", "500400", "00400", "500900", "00900",
                         "500100", "00100", "008IC", "010IC", "0B1IC"});
    if (!d3.empty()) text += Item(d3);
  }
  return text;
}

std::vector<DiagnosisEntry> BuildDiagnoses(ChartContext& context, const SourceVisit& row,
                                           std::string_view mark, std::int32_t patient) {
  std::vector<DiagnosisEntry> list;
  std::optional<DiagnosisEntry> preventive;
  if (mark.size() == 4 && (mark[0] == 'I' || mark[0] == 'i') &&
      (mark[1] == 'C' || mark[1] == 'c')) {
    // The check on `mark[2]` rejects a mark such as "IC 5", whose number would start with a blank.
    if (std::optional<std::int32_t> n = DigitsValue(mark.substr(2)); n && mark[2] != ' ') {
      preventive = PreventiveCare(*n);
    }
  }
  if (preventive) {
    list.push_back(*preventive);
  } else {
    // A preventive-care diagnosis replaces SICK_CODE only. SIC2 and SIC3 are still resolved after
    // it.
    Resolve(context, row.sick_code, patient, list);
  }
  Resolve(context, row.sic2, patient, list);
  Resolve(context, row.sic3, patient, list);
  if (list.empty()) list.push_back(Entry("NOCODE", "[No Diagnosis]", "", 0));
  return list;
}

}  // namespace hisconv::convert
