/*
 * Builds a whole synthetic clinic that is the same for one seed. Builder::Build runs fixed stages
 * in order: options, clinic, catalogue, diagnoses, order sets, patients, IDs, visits, special
 * cases, finishing. Each stage fills part of one SampleClinic together with its summary counts and
 * lists. Each stage draws from its own random stream, keyed by the seed and a Part value, so
 * changes to one stage leave the draws of the others alone. Later stages read index lists the
 * earlier ones leave in the builder (drug pools, diagnosis weights, newborn charts, chronic
 * flags), so Build's order of calls must stay.
 */
#include "sample/sample_model.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>
#include <unordered_set>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/national_id.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "sample/program_codes.h"
#include "sample/sample_random.h"
#include "sample/sample_text.h"

namespace hisconv::sample {

namespace {

using common::Utf8ToCp950;

// Streams of the model, so that changing one part does not move the draws of another.
enum Part : std::uint64_t {
  // Stream keys passed with the seed to SampleRandom::Stream; renumbering or inserting a part
  // shifts the streams of every later part and so changes their samples.
  kClinicPart = 1,
  kCataloguePart,
  kSickPart,
  kTreatPart,
  kPatientPart,
  kIdPart,
  kVisitPart,
  kSpecialPart,
  kOrderPart,
  kClaimPart,
};

// Turns a UTF-8 literal into the cp950 bytes that all of the clinic's texts are stored in.
std::string B5(const char* utf8) { return Utf8ToCp950(utf8); }

// Gives 0 for a date that does not exist, since TryEncodeDate then returns an empty optional.
double Day(int year, int month, int day) {
  return common::TryEncodeDate(year, month, day).value_or(0);
}

// An ROC month yyymm: 11403 is year 114 + 1911 = 2025, month 3, day 1.
double MonthStart(int roc_month) { return Day(roc_month / 100 + 1911, roc_month % 100, 1); }
// The last day comes from DaysInMonth, so 11302 ends on 2024-02-29.
double MonthEnd(int roc_month) {
  int y = roc_month / 100 + 1911, m = roc_month % 100;
  return Day(y, m, common::DaysInMonth(y, m));
}

// ---- Built-in lists -------------------------------------------------------------------------

const char* const kSurnames[] = {
    "陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊", "許", "鄭", "謝", "洪", "郭",
    "邱", "曾", "廖", "賴", "徐", "周", "葉", "蘇", "莊", "呂", "江", "何", "蕭", "羅", "高",
    "潘", "簡", "朱", "鍾", "彭", "游", "詹", "胡", "施", "沈", "余", "盧", "梁", "趙", "顏",
    "柯", "翁", "魏", "孫", "戴", "范", "方", "宋", "鄧", "杜", "傅", "侯", "曹", "薛", "丁"};
// Weights follow the commonness of the surnames in Taiwan, roughly.
const std::uint32_t kSurnameWeights[] = {
    110, 83, 60, 53, 51, 41, 40, 32, 29, 26, 23, 21, 19, 17, 17, 16, 15, 14, 14, 13,
    13,  12, 12, 12, 11, 10, 10, 9,  9,  9,  9,  9,  8,  8,  8,  7,  7,  7,  7,  7,
    6,   6,  6,  6,  6,  5,  5,  5,  5,  5,  5,  5,  4,  4,  4,  4,  4,  4,  4,  3};
// One name in 150 takes a compound surname instead of a weighted single one.
const char* const kCompoundSurnames[] = {"歐陽", "張簡", "范姜", "司馬"};
// Both given-name lists have 30 entries; MakeName draws an index over the male list's size for
// either list.
const char* const kGivenMale[] = {"志", "明", "俊", "建", "文", "家", "宏", "偉", "冠", "宇",
                                  "承", "翰", "柏", "彥", "哲", "豪", "傑", "信", "國", "正",
                                  "育", "昇", "凱", "廷", "安", "祐", "睿", "恩", "泰", "德"};
const char* const kGivenFemale[] = {"美", "惠", "淑", "芬", "玲", "雅", "婷", "怡", "欣", "佩",
                                    "靜", "君", "珍", "琪", "蓉", "慧", "萱", "筑", "涵", "瑜",
                                    "秀", "麗", "芳", "如", "貞", "宜", "庭", "妤", "晴", "安"};
// ASCII names; Ids gives a patient whose name starts with a byte below 0x80 a resident ID.
const char* const kForeignNames[] = {"NGUYEN THI HUONG", "MARIA SANTOS DELA CRUZ",
                                     "SITI NURHALIZA BINTI AHMAD", "TRAN VAN MINH"};

struct Area {
  const char* city;
  const char* phone_area;  // landline area code
  const char* districts[4];
};
// MakeLandline gives area code 02 eight-digit numbers and the others seven digits.
const Area kAreas[] = {
    {"台北市", "02", {"大安區", "中山區", "信義區", "士林區"}},
    {"新北市", "02", {"板橋區", "三重區", "中和區", "新莊區"}},
    {"桃園市", "03", {"桃園區", "中壢區", "平鎮區", "八德區"}},
    {"台中市", "04", {"西屯區", "北區", "南屯區", "豐原區"}},
    {"台南市", "06", {"東區", "永康區", "中西區", "安平區"}},
    {"高雄市", "07", {"三民區", "苓雅區", "鳳山區", "左營區"}},
};
const char* const kRoads[] = {"中正路", "中山路", "民生路", "民權路", "復興路",   "建國路",
                              "自由路", "光復路", "文化路", "成功路", "和平東路", "忠孝東路"};

const char* const kWarnTexts[] = {"對盤尼西林過敏",   "蠶豆症(G6PD缺乏)", "藥物過敏:Aspirin",
                                  "對磺胺類藥物過敏", "氣喘病史",         "懷孕中,用藥注意"};
const char* const kPassTexts[] = {"家屬代領藥", "VIP", "請先量體溫", "慢箋病人",
                                  "聽力不佳,請大聲叫號"};

// Visit.complaint ranges over 12 × 8 values, which ComplaintTexts decodes into three texts.
const char* const kComplaints[] = {"咳嗽", "流鼻水", "喉嚨痛", "發燒", "頭痛",     "腹瀉",
                                   "胃痛", "皮膚癢", "鼻塞",   "頭暈", "腰痠背痛", "眼睛癢"};

// Diagnoses the source keeps in SICK.DBF: its own code, ICD-10 (dotted), English name, chronic
// code, and who gets it (0 anyone, 1 child, 2 adult, 3 chronic).
struct BuiltinDiagnosis {
  const char* code;
  const char* icd10;
  const char* name;
  const char* chronic;
  // 0 anyone, 1 children only, 2 adults only, 3 chronic; Diagnose builds its three weight pools
  // from it.
  int who;
  // Relative weight of the row in Diagnose's draws.
  std::uint32_t weight;
};
// Row order matters: Diagnoses copies the ICD-10 codes of row 0 and row 10 for its repeated codes,
// and Treat builds order sets for rows 0 to 11 and its odd lines from rows 1 to 4.
const BuiltinDiagnosis kDiagnoses[] = {
    {"URI", "J06.9", "Acute upper respiratory infection", "", 0, 300},
    {"PHA", "J02.9", "Acute pharyngitis", "", 0, 120},
    {"TON", "J03.90", "Acute tonsillitis", "", 1, 60},
    {"BRO", "J20.9", "Acute bronchitis", "", 0, 90},
    {"AR", "J30.9", "Allergic rhinitis", "", 0, 80},
    {"SIN", "J01.90", "Acute sinusitis", "", 2, 40},
    {"AGE", "A09", "Infectious gastroenteritis and colitis", "", 0, 70},
    {"GER", "K21.9", "Gastro-esophageal reflux disease without esophagitis", "", 2, 40},
    {"GAS", "K29.70", "Gastritis, unspecified, without bleeding", "", 2, 40},
    {"CON", "K59.00", "Constipation, unspecified", "", 0, 25},
    {"HTN", "I10", "Essential (primary) hypertension", "05", 3, 90},
    {"DM", "E11.9", "Type 2 diabetes mellitus without complications", "02", 3, 70},
    {"HLP", "E78.5", "Hyperlipidemia, unspecified", "06", 3, 50},
    {"LBP", "M54.5", "Low back pain", "", 2, 35},
    {"HA", "R51", "Headache", "", 0, 30},
    {"COU", "R05", "Cough", "", 0, 40},
    {"FEV", "R50.9", "Fever, unspecified", "", 1, 40},
    {"CONJ", "H10.9", "Unspecified conjunctivitis", "", 0, 20},
    {"DER", "L30.9", "Dermatitis, unspecified", "", 0, 30},
    {"AD", "L20.9", "Atopic dermatitis, unspecified", "", 1, 20},
    {"URT", "L50.9", "Urticaria, unspecified", "", 0, 15},
    {"VIR", "B34.9", "Viral infection, unspecified", "", 1, 30},
    {"UTI", "N39.0", "Urinary tract infection, site not specified", "", 2, 20},
    {"AST", "J45.909", "Unspecified asthma, uncomplicated", "03", 0, 15},
    {"OM", "H66.90", "Otitis media, unspecified, unspecified ear", "", 1, 20},
    {"INS", "G47.00", "Insomnia, unspecified", "", 2, 15},
    {"DIZ", "R42", "Dizziness and giddiness", "", 2, 15},
    {"GOUT", "M10.9", "Gout, unspecified", "", 2, 10},
    {"ALZ", "G30.9", "Alzheimer's disease, unspecified", "", 3, 3},
    {"HEAC", "Z00.00", "Encounter for general adult medical examination", "", 2, 5},
    {"IMM", "Z23", "Encounter for immunization", "", 1, 10},
};

// Old codes of the source that the conversion knows by heart (never in SICK.DBF).
const char* const kOldDiagnosisCodes[] = {"OTH2", "HEA", "AST1", "ATO", "PHA2", "0034"};
// Codes that nothing resolves.
const char* const kUnknownDiagnosisCodes[] = {"ZZ99", "K999X"};
// Oddities orders these as item -1 and -2, the negative item being -1 minus the index into
// unknown_orders.
const char* const kUnknownOrderCodes[] = {"OLD0815", "XRAY9"};

// Built-in order items (real NHI code forms) for use without MX.mdb.
struct BuiltinOrder {
  const char* code;
  const char* name;
  const char* type;  // DRUG_TYPE
  const char* unit;
  const char* usage;
  double price;
  // Catalogue's groups select by it: '1' medicine and vaccines, '2' procedures and examinations,
  // '3' materials.
  char claim_kind;
  char route;
  // Items taken from MX.mdb get 'r', which both the acute and the prescription drug pools accept.
  char use;  // drugs: 'c' chronic prescriptions, 'a' acute visits, 'p' children's syrups
};
// The built-in drugs come first in catalogue order, so with no MX.mdb their first three oral rows
// become oral_[0..2], the items Catalogue copies for its duplicate and deleted rows.
const BuiltinOrder kBuiltinOrders[] = {
    {"AC37603100", "ACETAMINOPHEN 500MG", "O", "TAB", "TID", 2.0, '1', 'O', 'a'},
    {"A013382100", "CHLORPHENIRAMINE 4MG", "O", "TAB", "TID", 1.0, '1', 'O', 'a'},
    {"AB57740100", "AMLODIPINE 5MG", "O", "TAB", "QD", 3.0, '1', 'O', 'c'},
    {"AC41962100", "MEDICON-A 20MG", "O", "TAB", "TID", 1.5, '1', 'O', 'a'},
    {"AC45856100", "AMBROXOL 30MG", "O", "TAB", "TID", 1.5, '1', 'O', 'a'},
    {"AC35418100", "METFORMIN 500MG", "O", "錠", "BID", 1.9, '1', 'O', 'c'},
    {"AB46125100", "ATORVASTATIN 10MG", "O", "TAB", "HS", 9.8, '1', 'O', 'c'},
    {"AC31235100", "FAMOTIDINE 20MG", "O", "TAB", "BID", 1.3, '1', 'O', 'c'},
    {"AC47811100", "LOPERAMIDE 2MG", "O", "CAP", "PRN", 1.1, '1', 'O', 'a'},
    {"AC43278100", "AMOXICILLIN 500MG", "O", "CAP", "TID", 2.8, '1', 'O', 'a'},
    {"AC49102100", "IBUPROFEN 400MG", "O", "TAB", "TID", 1.2, '1', 'O', 'a'},
    {"AC36177100", "CETIRIZINE 10MG", "O", "TAB", "QD", 2.3, '1', 'O', 'a'},
    {"AC28845100", "MAGNESIUM OXIDE 250MG", "O", "TAB", "TID", 0.9, '1', 'O', 'a'},
    {"AC52031100", "SIMETHICONE 40MG", "O", "TAB", "TID", 0.8, '1', 'O', 'a'},
    {"AC40418151", "ACETAMINOPHEN SYRUP 24MG/ML", "H", "BOT", "QID", 22.0, '1', 'O', 'p'},
    {"AC44512151", "BROMHEXINE SYRUP", "H", "BOT", "TID", 20.0, '1', 'O', 'p'},
    {"AC38114100", "LOSARTAN 50MG", "O", "TAB", "QD", 5.6, '1', 'O', 'c'},
    {"AC46823100", "GLICLAZIDE 80MG", "O", "TAB", "BID", 2.1, '1', 'O', 'c'},
    {"AC39507100", "ZOLPIDEM 10MG", "O", "TAB", "HS", 4.2, '1', 'O', 'c'},
    {"AC26699321", "BETAMETHASONE CREAM 0.05%", "L", "TUBE", "BID", 12.0, '1', 'E', 'a'},
    {"AC30877321", "MUPIROCIN OINTMENT", "L", "TUBE", "TID", 45.0, '1', 'E', 'a'},
    {"AC33591421", "LEVOFLOXACIN EYE DROPS", "L", "瓶", "QID", 60.0, '1', 'Y', 'a'},
    {"AC24410209", "DEXAMETHASONE INJ 5MG", "I", "AMP", "STAT", 15.0, '1', 'I', 'a'},
    {"AC27761209", "DICLOFENAC INJ 75MG", "I", "AMP", "STAT", 12.0, '1', 'I', 'a'},
    {"57006C", "蒸氣吸入治療", "4", "次", "", 70.0, '2', 'O', 'a'},
    {"09005C", "血糖", "4", "次", "", 40.0, '2', 'O', 'a'},
    {"08011C", "全套血液檢查", "4", "次", "", 200.0, '2', 'O', 'a'},
    {"48011C", "淺部創傷處理", "A", "次", "", 550.0, '2', 'O', 'a'},
    {"62010C", "皮膚切開排膿", "A", "次", "", 800.0, '2', 'O', 'a'},
    {"01036C", "轉診費", "4", "次", "", 250.0, '2', 'O', 'a'},
    {"FBZ0001", "紗布墊", "M", "個", "", 12.3, '3', 'O', 'a'},
    {"J000001", "流感疫苗", "V", "支", "STAT", 0.0, '1', 'I', 'a'},
};

// Usage texts of the visits: known ones first, then texts the normaliser does not know.
const char* const kUsageTexts[] = {"TID",   "BID",  "QD", "HS",  "QID", "PRN", "Q8H",
                                   "TIDPC", "STAT", "",   "Q4H", "QW",  "TIW", "Q2D"};
// Indices into kUsageTexts; an OrderLine's usage holds one of them, e.g. kUsageStat = 8 is "STAT"
// and kUsageNone = 9 is the empty text.
constexpr std::uint8_t kUsageTid = 0, kUsageBid = 1, kUsageQd = 2, kUsageHs = 3, kUsageQid = 4,
                       kUsagePrn = 5, kUsageStat = 8, kUsageNone = 9, kFirstUnknownUsage = 10;
// The last four usage texts (Q4H, QW, TIW, Q2D) from index 10 on.
constexpr int kUnknownUsageCount = 4;

// Visits of the busiest patient before the extra visits (before opening, after today): the
// visit number within a chart has three digits, so no chart may pass 999.
constexpr int kMostVisits = 950;

// HospitalCount uses these when no hospital codes can be read.
const char* const kFallbackHospitals[] = {"0101090517", "0111070010", "0131020016"};

// The names and IDs of the clinic's doctors and of the stand-in who is not in its staff list.
const char* const kDoctorNames[] = {"林志明", "陳美惠", "王大同", "張國華", "黃淑芬", "李建宏"};
const char* const kStandInNames[] = {"吳代診", "周文彬", "鄭志豪"};
// kClinicNames, kClinicDepts and kClinicTypes run in parallel: Clinic draws one index for all
// three, and type "04" makes the clinic paediatric.
const char* const kClinicNames[] = {"康 寧 診 所", "仁愛 小兒科診所", "安心家庭醫學科診所",
                                    "大同 耳鼻喉科診所", "永 和 內 科 診 所"};
const char* const kClinicDepts[] = {"家醫科", "小兒科", "家醫科", "耳鼻喉科", "內科"};
const char* const kClinicTypes[] = {"01", "04", "01", "05", "02"};

// ---- Helpers of the model -------------------------------------------------------------------

std::string MakeNationalId(SampleRandom& rng, char sex_digit) {
  // kWeights gives one weight to each of these 26 letters, in the same order.
  static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVXYWZIO";
  // Most IDs come from the big cities: weight the letters of Taipei, New Taipei, Taichung, etc.
  static const std::uint32_t kWeights[] = {20, 3, 2, 2, 5, 18, 2, 8, 2, 4, 2, 3, 2,
                                           3,  2, 2, 7, 8, 2,  2, 1, 1, 1, 1, 1, 1};
  // A weighted letter, the sex digit and seven random digits make nine characters;
  // NationalIdCheckDigit supplies the check character appended as the tenth.
  std::string first(1, kLetters[rng.Weighted(kWeights)]);
  first += sex_digit;
  for (int i = 0; i < 7; ++i) first += static_cast<char>('0' + rng.Below(10));
  return first + *common::NationalIdCheckDigit(first);
}

// A letter A to H, then a letter A to D (old form) or the digit 8 or 9 (new form), seven random
// digits and the check character.
std::string MakeResidentId(SampleRandom& rng, bool old_form) {
  std::string first(1, static_cast<char>('A' + rng.Below(8)));
  first += old_form ? static_cast<char>('A' + rng.Below(4)) : (rng.Chance(1, 2) ? '8' : '9');
  for (int i = 0; i < 7; ++i) first += static_cast<char>('0' + rng.Below(10));
  return first + *common::NationalIdCheckDigit(first);
}

std::string MakeName(SampleRandom& rng, bool male) {
  std::string name;
  if (rng.Chance(1, 150)) {
    name = kCompoundSurnames[rng.Below(std::size(kCompoundSurnames))];
  } else {
    name = kSurnames[rng.Weighted(kSurnameWeights)];
  }
  const auto& given = male ? kGivenMale : kGivenFemale;
  // Drawn over the male list's size, which fits the female list as well since both hold 30.
  std::size_t first = rng.Below(std::size(kGivenMale));
  name += given[first];
  // Nineteen names in twenty get a second given character.
  if (!rng.Chance(1, 20)) {
    std::size_t second = rng.Below(std::size(kGivenMale) - 1);
    // Drawing over 29 and stepping past `first` picks evenly among the other 29: with first = 5, a
    // draw of 5 gives index 6 and a draw of 4 gives index 4.
    name += given[second >= first ? second + 1 : second];  // never the same character twice
  }
  // Each character used here is two bytes in cp950; Patients takes a mother's surname as her
  // name's first two bytes.
  return B5(name.c_str());
}

std::string MakeMobile(SampleRandom& rng) {
  // 09 followed by eight digits; one number in four gets a dash after the fourth character, as in
  // 0912-345678.
  std::string t = "09" + ZeroPad(static_cast<long long>(rng.Below(100000000)), 8);
  if (rng.Chance(1, 4)) t.insert(4, "-");
  return t;
}

// Three spellings of one number: with area 04, "04-2345678", "(04)2345-678" or "042345678"; area
// 02 numbers have eight digits.
std::string MakeLandline(SampleRandom& rng, const Area& area) {
  std::string area_code = area.phone_area;
  int digits = area_code == "02" ? 8 : 7;
  std::string number = ZeroPad(
      static_cast<long long>(2000000 + rng.Below(digits == 8 ? 97000000 : 7000000)), digits);
  switch (rng.Below(3)) {
    case 0:
      return area_code + "-" + number;
    case 1:
      return "(" + area_code + ")" + number.substr(0, 4) + "-" + number.substr(4);
    default:
      return area_code + number;
  }
}

// City, district and road always, then a section (one in three), a lane (one in three), the house
// number (always) and a floor (one in two).
std::string MakeAddress(SampleRandom& rng, const Area& area) {
  std::string a =
      std::string(area.city) + area.districts[rng.Below(4)] + kRoads[rng.Below(std::size(kRoads))];
  if (rng.Chance(1, 3)) a += std::to_string(rng.Range(1, 5)) + "段";
  if (rng.Chance(1, 3)) a += std::to_string(rng.Range(1, 300)) + "巷";
  a += std::to_string(rng.Range(1, 400)) + "號";
  if (rng.Chance(1, 2)) a += std::to_string(rng.Range(2, 15)) + "樓";
  return B5(a.c_str());
}

// Age in whole years at `day` of someone born on `birth`.
int AgeAt(double birth, double day) {
  auto b = common::DecodeDateTime(birth), d = common::DecodeDateTime(day);
  int age = d.year - b.year;
  // A year comes off before the birthday: born 2000-05-10, the age on 2025-05-09 is 24.
  if (d.month < b.month || (d.month == b.month && d.day < b.day)) --age;
  return age;
}

// A time of day within the clinic's sessions (morning, afternoon, evening), as a day fraction.
double SessionTime(SampleRandom& rng) {
  // Sessions start at 08:30, 14:30 and 18:30, drawn by weight 45, 25 and 30.
  static const int kStart[] = {8 * 60 + 30, 14 * 60 + 30, 18 * 60 + 30};
  std::size_t session = rng.Weighted({45, 25, 30});
  // Up to 209 minutes into the session. Example: afternoon, 100 minutes and 30 seconds give (970 ×
  // 60 + 30) / 86400 ≈ 0.674, which is 16:10:30.
  int minute = kStart[session] + rng.Range(0, 209);
  int second = rng.Range(0, 59);
  return (minute * 60 + second) / 86400.0;
}

// ---- The builder ----------------------------------------------------------------------------

class Builder {
 public:
  // Keeps only a reference to the options, so they must outlive the builder; BuildSampleClinic
  // uses a temporary builder within the call.
  explicit Builder(const SampleOptions& options) : o_(options) { c_.options = options; }

  // Each stage reads what the earlier ones built (Treat needs the catalogue and the diagnoses,
  // Specials needs sorted visits), so the order must stay; Build moves the clinic out and can run
  // only once.
  SampleClinic Build() {
    CheckOptions();
    Clinic();
    Catalogue();
    Diagnoses();
    Treat();
    Patients();
    Ids();
    Visits();
    Specials();
    Finish();
    return std::move(c_);
  }

 private:
  // A key not yet in the summary starts at 0.
  void Count(const std::string& key, long long n = 1) { c_.summary.counts[key] += n; }
  // A program file by name, in whatever letter case the folder spells it.
  std::filesystem::path ProgramFile(std::string_view name) const {
    // Falls back to the name as given, so the readers then find no regular file and return empty
    // lists.
    return common::FindEntryIgnoreCase(o_.program_folder, name)
        .value_or(o_.program_folder / std::string(name));
  }
  void List(const std::string& key, const std::string& utf8) {
    c_.summary.lists[key].push_back(utf8);
  }

  void CheckOptions() {
    // Charts run from 2 to patients + 1, so the largest chart number is 999999.
    if (o_.patients < 1 || o_.patients > 999998) {
      throw Error(ErrorKind::kInvalidArgument, "patients must be between 1 and 999998");
    }
    if (o_.visits < 0) throw Error(ErrorKind::kInvalidArgument, "visits must not be negative");
    // The fraction of the day is dropped, so today is midnight of the present day.
    c_.today = static_cast<double>(static_cast<long long>(o_.now));
    if (c_.today <= 0) throw Error(ErrorKind::kInvalidArgument, "the present moment is not set");
    int now_month = RocMonthOf(c_.today);
    c_.to_month = o_.to_month != 0 ? o_.to_month : now_month;
    // The default first month is January of the year six years before the last month's year: 11403
    // gives (114 − 6) × 100 + 1 = 10801.
    c_.from_month = o_.from_month != 0 ? o_.from_month : (c_.to_month / 100 - 6) * 100 + 1;
    for (int m : {c_.from_month, c_.to_month}) {
      // The month must be 1 to 12 and the ROC year 1 to 199.
      if (m % 100 < 1 || m % 100 > 12 || m / 100 < 1 || m / 100 > 199) {
        throw Error(ErrorKind::kInvalidArgument,
                    "month " + std::to_string(m) + " is not an ROC year and month (yyymm)");
      }
    }
    if (c_.from_month > c_.to_month) {
      throw Error(ErrorKind::kInvalidArgument, "the first month is after the last month");
    }
    if (MonthStart(c_.from_month) > c_.today) {
      throw Error(ErrorKind::kInvalidArgument, "the first month lies in the future");
    }
    range_start_ = MonthStart(c_.from_month);
    // A last month that reaches past today is cut off at today.
    range_end_ = std::min(MonthEnd(c_.to_month), c_.today);
    // The opening date is the first day of the first month, so every regular visit lies on or
    // after it.
    c_.opening_day = range_start_;
    if (!o_.clinic_code.empty()) {
      // An explicit clinic code has exactly ten printable ASCII characters and no spaces.
      if (o_.clinic_code.size() != 10 ||
          !std::all_of(o_.clinic_code.begin(), o_.clinic_code.end(),
                       [](char ch) { return ch > ' ' && ch < 0x7F; })) {
        throw Error(ErrorKind::kInvalidArgument, "a clinic code has 10 ASCII characters");
      }
    }
  }

  void Clinic() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kClinicPart);
    c_.clinic_code = o_.clinic_code;
    if (c_.clinic_code.empty()) {
      // Without a given code the clinic gets "35" and eight random digits.
      c_.clinic_code = "35" + ZeroPad(static_cast<long long>(rng.Below(100000000)), 8);
    }
    std::size_t k = rng.Below(std::size(kClinicNames));
    c_.clinic_name = B5(kClinicNames[k]);
    c_.clinic_dept = B5(kClinicDepts[k]);
    c_.clinic_type = kClinicTypes[k];
    pediatric_ = c_.clinic_type == "04";
    area_ = rng.Below(std::size(kAreas));
    c_.clinic_tel = MakeLandline(rng, kAreas[area_]);
    c_.clinic_addr = MakeAddress(rng, kAreas[area_]);
    std::size_t d1 = rng.Below(std::size(kDoctorNames));
    // Adding 1 to 5 modulo 6 keeps the second doctor apart from the first: d1 = 5 with a draw of 0
    // gives d2 = 0.
    std::size_t d2 = (d1 + 1 + rng.Below(std::size(kDoctorNames) - 1)) % std::size(kDoctorNames);
    for (std::size_t d : {d1, d2}) {
      c_.doctors.push_back({B5(kDoctorNames[d]), MakeNationalId(rng, d % 2 ? '2' : '1'), true});
    }
    // The third doctor is flagged as not listed; Specials gives this doctor 1 visit in 100, and
    // Finish counts those visits.
    c_.doctors.push_back(
        {B5(kStandInNames[rng.Below(std::size(kStandInNames))]), MakeNationalId(rng, '1'), false});
    List("doctors", common::Cp950ToUtf8(c_.doctors[0].name));
    List("doctors", common::Cp950ToUtf8(c_.doctors[1].name));
    List("unlisted_doctor", common::Cp950ToUtf8(c_.doctors[2].name));
  }

  // Z\DRUG.DBF: the clinic's order items, drawn from MX.mdb when it is there.
  void Catalogue() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kCataloguePart);
    std::vector<ReferenceOrder> ref;
    // Without a program folder the list stays empty, and every group below falls back to the
    // built-in items.
    if (!o_.program_folder.empty()) ref = ReadReferenceOrders(ProgramFile("MX.mdb"));
    // Returns the index of the item just added, which the pools below store.
    auto add = [&](CatalogueItem item) {
      c_.catalogue.push_back(std::move(item));
      return c_.catalogue.size() - 1;
    };
    int serial = 0;
    // One serial is shared by all prefixes, so the numbers never repeat across them: P0001, D0002,
    // M0003 and so on.
    auto drug_no = [&](const char* prefix) { return prefix + ZeroPad(++serial, 4); };
    // Each group of items comes from its reference table when that holds enough rows, else from
    // the built-in list: drugs, procedures and examinations, materials, vaccines.
    struct Group {
      const char* table;
      int count;
      std::size_t enough;
      bool (*builtin)(const BuiltinOrder&);
    };
    // count is how many items to draw from the table, and enough is how many usable rows it needs
    // before it is used at all; with fewer than 10 medicine rows every built-in drug except the
    // vaccine is taken instead.
    const Group groups[] = {
        {"medicine", 60, 10,
         [](const BuiltinOrder& b) { return b.claim_kind == '1' && b.type[0] != 'V'; }},
        {"OPD", 12, 3,
         [](const BuiltinOrder& b) {
           // The referral fee is left out here because it is added on its own after the groups.
           return b.claim_kind == '2' && b.code != std::string("01036C");
         }},
        {"material", 3, 1, [](const BuiltinOrder& b) { return b.claim_kind == '3'; }},
        {"Vaccine", 2, 1, [](const BuiltinOrder& b) { return b.type[0] == 'V'; }},
    };
    for (const Group& g : groups) {
      std::vector<const ReferenceOrder*> rows;
      for (const auto& r : ref) {
        // Procedures and examinations: five digits and "C"; fees (0xxxxC) and care programmes
        // are not what a clinic keeps in its own table.
        bool usable = std::string(g.table) != "OPD" ||
                      (r.code.size() == 6 && r.code[5] == 'C' && r.code[0] != '0' &&
                       std::all_of(r.code.begin(), r.code.begin() + 5,
                                   [](char ch) { return ch >= '0' && ch <= '9'; }));
        // OPD rows count only as five digits and "C" not starting with 0: "48011C" is used,
        // "01036C" and "P1234C" are not.
        if (r.table == g.table && usable) rows.push_back(&r);
      }
      // The fallback adds every matching built-in item, not g.count of them.
      if (rows.size() < g.enough) {
        for (const BuiltinOrder& b : kBuiltinOrders) {
          if (!g.builtin(b)) continue;
          CatalogueItem it;
          it.nhi_code = b.code;
          it.name = B5(b.name);
          it.type = b.type;
          it.unit = B5(b.unit);
          it.usage = b.usage;
          it.price = b.price;
          it.claim_kind = b.claim_kind;
          it.route = b.route;
          it.use = b.use;
          it.per_day = std::string(b.type) == "O";
          add(std::move(it));
        }
        continue;
      }
      // Set as soon as any one group comes from the program file.
      c_.codes_from_program_files = true;
      // Draws without replacement, so a table with fewer usable rows than count gives all it has.
      for (int i = 0; i < g.count && !rows.empty(); ++i) {
        std::size_t k = rng.Below(rows.size());
        const ReferenceOrder& r = *rows[k];
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
        CatalogueItem it;
        it.nhi_code = r.code;
        // Names are cut to 40 bytes, and the code is used when the table has no name.
        it.name = common::CutBytes(r.name.empty() ? r.code : r.name, 40);
        it.price = r.price;
        std::string table = g.table;
        if (table == "medicine") {
          // The dosage form is searched in cp950: an injection form gives type I, an external or
          // eye form type L, and anything else an oral tablet.
          bool inj = r.dosage_form.find(B5("注射")) != std::string::npos;
          bool ext = r.dosage_form.find(B5("外用")) != std::string::npos ||
                     r.dosage_form.find(B5("眼")) != std::string::npos;
          it.type = inj ? "I" : ext ? "L" : "O";
          it.unit = inj ? "AMP" : ext ? "TUBE" : "TAB";
          it.usage = inj ? "STAT" : ext ? "BID" : (rng.Chance(1, 2) ? "TID" : "QD");
          it.route = inj ? 'I' : ext ? 'E' : 'O';
          it.per_day = it.type == "O";
          it.use = 'r';
          // A price of 0 or less becomes 0.5 to 8.0.
          if (it.price <= 0) it.price = static_cast<double>(rng.Range(5, 80)) / 10;
        } else if (table == "OPD") {
          // Compared as strings: "62010C" lies in the range and becomes type A, "48011C" becomes
          // type 4.
          it.type = r.code >= "62001" && r.code < "89000" ? "A" : "4";
          it.unit = B5("次");
          it.claim_kind = '2';
          // A price of 0 or less becomes 40 to 600 in steps of 10.
          if (it.price <= 0) it.price = static_cast<double>(rng.Range(4, 60) * 10);
        } else if (table == "material") {
          it.type = "M";
          it.unit = B5("個");
          it.claim_kind = '3';
          // A price of 0 or less becomes 5.0 to 50.0.
          if (it.price <= 0) it.price = static_cast<double>(rng.Range(50, 500)) / 10;
        } else {
          // Vaccines keep the table's price, which may be 0.
          it.type = "V";
          it.unit = B5("支");
          it.usage = "STAT";
          it.route = 'I';
        }
        add(std::move(it));
      }
    }
    // The referral fee, which every referring clinic orders.
    CatalogueItem fee;
    fee.nhi_code = "01036C";
    fee.name = B5("轉診費");
    fee.type = "4";
    fee.unit = B5("次");
    fee.claim_kind = '2';
    fee.price = 250;
    // Any positive MX.mdb price of the fee replaces 250; when several rows match, the last one
    // wins.
    for (const auto& r : ref) {
      if (r.code == "01036C" && r.price > 0) fee.price = r.price;
    }
    add(std::move(fee));
    // Numbers are handed out in catalogue order once the fee is in: P for types 4 and A, M for
    // materials, D for the rest.
    for (auto& it : c_.catalogue) {
      it.drug_no = it.type == "4" || it.type == "A" ? drug_no("P")
                   : it.type == "M"                 ? drug_no("M")
                                                    : drug_no("D");
      // Cost is 60% of the price cut to whole cents: a price of 250 gives 150.
      it.cost = static_cast<double>(static_cast<long long>(it.price * 60)) / 100;
      // Sale is three times the price plus one, cut to a whole number: a price of 2 sells at 7,
      // while items under 1 (vaccines at 0) sell at 100.
      it.sale = it.price < 1 ? 100 : static_cast<double>(static_cast<long long>(it.price * 3 + 1));
      // Within 300 days after the first day of the range.
      it.date3 = common::DateToRoc(range_start_ + static_cast<double>(rng.Below(300)));
      if (rng.Chance(1, 10)) it.atc = "N02BE01";
      if (rng.Chance(1, 25)) it.warn = B5("孕婦禁用");
    }
    // Referral fee index for visits.
    for (std::size_t i = 0; i < c_.catalogue.size(); ++i) {
      // Sorts the items so far into the draw pools; O and H count as oral, acute visits take every
      // oral item except the 'c' ones, prescriptions take 'c' and 'r', so MX.mdb drugs sit in both
      // pools.
      if (c_.catalogue[i].nhi_code == "01036C") referral_fee_ = static_cast<int>(i);
      char t = c_.catalogue[i].type[0];
      if (t == 'O' || t == 'H') {
        oral_.push_back(static_cast<int>(i));
        char use = c_.catalogue[i].use;
        if (use != 'c') acute_.push_back(static_cast<int>(i));
        if (use == 'c' || use == 'r') chronic_drugs_.push_back(static_cast<int>(i));
      }
      if (t == 'L') topical_.push_back(static_cast<int>(i));
      if (t == 'I') inj_.push_back(static_cast<int>(i));
      // The referral fee stays out of the procedures; Oddities orders it only on referral visits.
      if ((t == '4' || t == 'A') && c_.catalogue[i].nhi_code != "01036C") {
        procedures_.push_back(static_cast<int>(i));
      }
      if (t == 'M') materials_.push_back(static_cast<int>(i));
      if (t == 'V') vaccines_.push_back(static_cast<int>(i));
    }
    // Orders and Specials draw from both pools, and each must hold at least two items.
    if (acute_.size() < 2 || chronic_drugs_.size() < 2) {
      throw Error(ErrorKind::kInvalidArgument, "too few drugs in MX.mdb");
    }

    // Self-pay items: no NHI code ("E2" or empty), never claimed.
    for (int i = 0; i < 3; ++i) {
      // Item 0 is vitamin C (E2, oral), item 1 the scar gel (no code, topical), item 2 the
      // certificate (E2, type 4); they are added after the pools were built, so only Oddities
      // orders them, through self_pay_.
      CatalogueItem it;
      it.drug_no = drug_no("S");
      it.name = B5(i == 0 ? "自費維他命C" : i == 1 ? "自費疤痕凝膠" : "診斷證明書");
      it.nhi_code = i == 1 ? "" : "E2";
      it.no1 = i == 0 ? "VIT C" : "";
      it.type = i == 1 ? "L" : i == 0 ? "O" : "4";
      it.unit = B5(i == 0 ? "瓶" : i == 1 ? "條" : "份");
      it.sale = i == 0 ? 350 : i == 1 ? 680 : 100;
      it.claim_kind = 0;
      it.date3 = common::DateToRoc(range_start_);
      self_pay_.push_back(static_cast<int>(add(std::move(it))));
    }
    Count("drug_rows_selfpay", 3);

    // Repeated NHI codes: a newer record after an older one (the newer overwrites, the older
    // code goes to DUPMX), and an older record after a newer one (not overwritten, DUPMX).
    for (int variant = 0; variant < 2; ++variant) {
      // Variant 0 copies oral_[0] with a date 500 days after the range start (a newer record),
      // variant 1 copies oral_[1] dated 200 days before it (an older record).
      int base = oral_[static_cast<std::size_t>(variant)];
      CatalogueItem dup = c_.catalogue[static_cast<std::size_t>(base)];
      dup.drug_no = drug_no("D");
      dup.name += B5("(新包裝)");
      // The name gains the suffix first and is then cut back to 40 bytes.
      dup.name = common::CutBytes(dup.name, 40);
      double d3 = range_start_ + (variant == 0 ? 500 : -200);
      dup.date3 = common::DateToRoc(d3);
      int idx = static_cast<int>(add(std::move(dup)));
      dupmx_.push_back(idx);
      List("drug_duplicate_codes", c_.catalogue[static_cast<std::size_t>(base)].nhi_code + " " +
                                       c_.catalogue[static_cast<std::size_t>(base)].drug_no + "/" +
                                       c_.catalogue[static_cast<std::size_t>(idx)].drug_no);
    }
    // An item with a kind letter outside the known ones.
    {
      // A copy of the last oral item with type "Q" and no date; added after the pools, so no visit
      // orders it.
      CatalogueItem odd = c_.catalogue[static_cast<std::size_t>(oral_.back())];
      odd.drug_no = drug_no("D");
      odd.type = "Q";
      odd.name = common::CutBytes(odd.name + " (Q)", 40);
      odd.nhi_code = c_.catalogue[static_cast<std::size_t>(oral_.back())].nhi_code;
      odd.date3 = "";
      add(std::move(odd));
      Count("drug_rows_unknown_type");
    }
    // A deleted record.
    {
      // A deleted copy of oral_[2], which needs at least three oral items in the catalogue.
      CatalogueItem del = c_.catalogue[static_cast<std::size_t>(oral_[2])];
      del.drug_no = drug_no("D");
      del.deleted = true;
      add(std::move(del));
      Count("drug_rows_deleted");
    }
    // Counts every row: NHI items, self-pay items, duplicates, the odd type and the deleted row.
    Count("drug_rows", static_cast<long long>(c_.catalogue.size()));
    for (const char* u : kUnknownOrderCodes) {
      c_.unknown_orders.push_back(u);
      List("unknown_order_codes", u);
    }
    // Stored in the order of the kUsage indices, which OrderLine.usage refers to.
    for (const char* u : kUsageTexts) c_.usage_texts.push_back(u);
    for (int i = 0; i < kUnknownUsageCount; ++i) {
      List("unknown_usage_texts", kUsageTexts[kFirstUnknownUsage + i]);
    }
  }

  // Z\SICK.DBF and the codes visits use.
  void Diagnoses() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kSickPart);
    std::vector<std::string> master;
    if (!o_.program_folder.empty()) master = ReadMasterDiagnosisCodes(ProgramFile("ICD10CM.MDB"));
    // The master's spelling of a code (with or without its dot); empty when it lacks the code.
    auto spelled = [&](const std::string& dotted) -> std::string {
      if (master.empty()) return dotted;
      std::string plain = dotted;
      plain.erase(std::remove(plain.begin(), plain.end(), '.'), plain.end());
      for (const std::string& s : {dotted, plain}) {
        if (std::binary_search(master.begin(), master.end(), s)) return s;
      }
      return "";
    };
    for (const BuiltinDiagnosis& d : kDiagnoses) {
      DiagnosisItem it;
      it.code = d.code;
      it.eng_name = d.name;
      it.icd10 = spelled(d.icd10);
      if (it.icd10.empty()) it.icd10 = d.icd10;  // kept: the master lacks it (resolves nowhere)
      it.s_code = d.chronic;
      c_.sick.push_back(it);
      sick_who_.push_back(d.who);
      sick_weight_.push_back(d.weight);
    }
    // A few more codes from the master, as clinics add their own.
    if (!master.empty()) {
      // Twenty rows X001 to X020 with random master codes (a code may come twice), taken by anyone
      // at weight 2.
      for (int i = 0; i < 20; ++i) {
        const std::string& code = master[rng.Below(master.size())];
        DiagnosisItem it;
        it.code = "X" + ZeroPad(i + 1, 3);
        it.icd10 = code;
        it.eng_name = "";
        c_.sick.push_back(it);
        sick_who_.push_back(0);
        sick_weight_.push_back(2);
      }
    }
    // Rows from here on get who 0 and weight 3, except the last one (the deleted row), which gets
    // weight 0 so that Diagnose never draws it.
    std::size_t base_count = c_.sick.size();
    // The same ICD-10 code under a second source code, once with a name and once without.
    c_.sick.push_back({"URI2", "Common cold", c_.sick[0].icd10, ""});
    c_.sick.push_back({"HTN2", "", c_.sick[10].icd10, "05"});
    List("sick_repeated_codes", c_.sick[0].icd10);
    List("sick_repeated_codes", c_.sick[10].icd10);
    // A different code under a name already used.
    c_.sick.push_back({"PHA3", "Acute upper respiratory infection", "J00", ""});
    // A code the master lacks and a row without any code.
    c_.sick.push_back({"OLDX", "Old style diagnosis", "J06.99", ""});
    // A row without an ICD-10 code, named in cp950.
    c_.sick.push_back({"NOICD", B5("其他"), "", ""});
    DiagnosisItem deleted{"DEL1", "Deleted diagnosis", "R69", ""};
    deleted.deleted = true;
    c_.sick.push_back(deleted);
    for (std::size_t i = base_count; i < c_.sick.size(); ++i) {
      sick_who_.push_back(0);
      sick_weight_.push_back(i + 1 == c_.sick.size() ? 0 : 3);
    }
    Count("sick_rows", static_cast<long long>(c_.sick.size()));
    Count("sick_rows_deleted");
    Count("sick_rows_without_icd10");
    // diagnosis_codes and diagnosis_icd run in parallel, and visits' dx values index them; ICD-10
    // codes are kept without dots, so "J06.9" is stored as "J069".
    for (const auto& s : c_.sick) {
      c_.diagnosis_codes.push_back(s.code);
      std::string plain = s.icd10;
      plain.erase(std::remove(plain.begin(), plain.end(), '.'), plain.end());
      c_.diagnosis_icd.push_back(plain);
    }
    // The old codes come after all SICK rows, and old_code_base_ is the index of the first one;
    // AST1 maps to J45909 and the rest to Z0000.
    old_code_base_ = static_cast<int>(c_.diagnosis_codes.size());
    for (const char* code : kOldDiagnosisCodes) {
      c_.diagnosis_codes.push_back(code);
      c_.diagnosis_icd.push_back(std::string(code) == "AST1" ? "J45909" : "Z0000");
    }
    // Unknown codes come last, with empty ICD-10 codes.
    unknown_code_base_ = static_cast<int>(c_.diagnosis_codes.size());
    for (const char* code : kUnknownDiagnosisCodes) {
      c_.diagnosis_codes.push_back(code);
      c_.diagnosis_icd.push_back("");
      List("unknown_diagnosis_codes", code);
    }
  }

  // Z\TREAT.DBF: order-set groups per diagnosis.
  void Treat() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kTreatPart);
    // Each line orders a random oral item for 3 days, with usage TID when the item has none, a
    // quantity of 3 for TID and 1 otherwise, and a note on one line in six.
    auto line = [&](const std::string& sick, int seq) {
      TreatLine t;
      int item = oral_[rng.Below(oral_.size())];
      const CatalogueItem& it = c_.catalogue[static_cast<std::size_t>(item)];
      t.drug_no = it.drug_no;
      t.usage = it.usage.empty() ? "TID" : it.usage;
      t.days = 3;
      t.qty = t.usage == "TID" ? 3 : 1;
      t.sick_code = sick;
      t.seq = seq;
      if (rng.Chance(1, 6)) t.memo = B5("飯後服用");
      return t;
    };
    // The clinic always has at least the 31 built-in rows plus six more, so this is 12.
    int diagnoses = std::min<int>(12, static_cast<int>(c_.sick.size()) - 6);
    for (int d = 0; d < diagnoses; ++d) {
      const std::string& sick = c_.sick[static_cast<std::size_t>(d)].code;
      // One to three groups numbered from 1, each of two to four lines.
      int groups = rng.Range(1, 3);
      for (int g = 1; g <= groups; ++g) {
        int lines = rng.Range(2, 4);
        for (int l = 0; l < lines; ++l) c_.treat.push_back(line(sick, g));
      }
    }
    // Groups numbered 9 and 0 (never made into sets), one with 4-8 and up.
    for (int seq : {9, 0}) {
      // Two lines each in groups 9 and 0 of the first diagnosis.
      c_.treat.push_back(line(c_.sick[0].code, seq));
      c_.treat.push_back(line(c_.sick[0].code, seq));
    }
    // One line each in groups 4 to 8 of the second diagnosis.
    for (int seq = 4; seq <= 8; ++seq) c_.treat.push_back(line(c_.sick[1].code, seq));
    // A line of an item the catalogue lacks, one of an unknown diagnosis, one deleted, one with
    // a usage the normaliser does not know.
    TreatLine unknown_item = line(c_.sick[2].code, 1);
    // The drug number becomes OLD0815, which the catalogue lacks.
    unknown_item.drug_no = c_.unknown_orders[0];
    c_.treat.push_back(unknown_item);
    // ZZ99 is among the codes nothing resolves.
    c_.treat.push_back(line("ZZ99", 1));
    TreatLine del = line(c_.sick[3].code, 1);
    del.deleted = true;
    c_.treat.push_back(del);
    TreatLine odd_usage = line(c_.sick[4].code, 2);
    odd_usage.usage = "Q4H";
    c_.treat.push_back(odd_usage);
    Count("treat_rows", static_cast<long long>(c_.treat.size()));
    Count("treat_rows_deleted");
    Count("treat_groups_9_or_0", 2);
  }

  // S\PATDB.DBF: record 1 is the system's own row; charts are numbered by first visit.
  void Patients() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kPatientPart);
    SamplePatient system_row;
    // Chart 1 is the system's own row: its fixed ID is reserved by Ids, and its birth text stays
    // empty.
    system_row.chart = 1;
    system_row.name = B5("耀聖資訊測試病人");
    system_row.id = "A123456789";
    system_row.birth = "";
    system_row.sex = "+";
    system_row.first_day = range_start_;
    c_.patients.push_back(system_row);

    int n = o_.patients;
    std::vector<double> first(static_cast<std::size_t>(n));
    // Days in the range, at least 1.
    double span = std::max(1.0, range_end_ - range_start_ + 1);
    for (auto& f : first) {
      // Half the patients arrive in the first year (the clinic's regulars), the rest over time.
      double within = rng.Chance(1, 3) ? std::min(span, 365.0) : span;
      f = range_start_ + static_cast<double>(rng.Below(static_cast<std::uint64_t>(within)));
    }
    // Sorted so that chart i + 2 gets the i-th earliest first visit, numbering charts by first
    // visit.
    std::sort(first.begin(), first.end());
    for (int i = 0; i < n; ++i) {
      SamplePatient p;
      p.chart = i + 2;
      p.first_day = first[static_cast<std::size_t>(i)];
      bool male = rng.Chance(1, 2);
      // Men are "+", and of the others one in twenty is blank instead of "-".
      p.sex = male ? "+" : (rng.Chance(1, 20) ? " " : "-");
      // Age at the first visit: children weigh more in a paediatric clinic.
      std::size_t band =
          pediatric_ ? rng.Weighted({30, 45, 10, 10, 5}) : rng.Weighted({5, 12, 10, 38, 35});
      static const int kLo[] = {0, 1, 7, 18, 50}, kHi[] = {0, 6, 17, 49, 95};
      int age = rng.Range(kLo[band], kHi[band]);
      // Years count as 365 days, with up to 364 days more.
      double age_days = age * 365.0 + static_cast<double>(rng.Below(365));
      // Babies of band 0 are 5 to 300 days old.
      if (band == 0) age_days = static_cast<double>(rng.Range(5, 300));
      p.birth_day = p.first_day - age_days;
      // One patient in 400 gets an ASCII foreign name, which later makes the ID a resident's one.
      p.name = rng.Chance(1, 400) ? std::string(kForeignNames[rng.Below(std::size(kForeignNames))])
                                  : MakeName(rng, male);
      // Four patients in five live in the clinic's own city.
      const Area& area = kAreas[rng.Chance(4, 5) ? area_ : rng.Below(std::size(kAreas))];
      // Phones: 55 mobile, 30 landline, 8 both, 7 none.
      switch (rng.Weighted({55, 30, 8, 7})) {
        case 0:
          p.tel = MakeMobile(rng);
          break;
        case 1:
          p.tel = MakeLandline(rng, area);
          break;
        case 2:
          p.tel = MakeMobile(rng) + " " + MakeLandline(rng, area);
          break;
        default:
          break;
      }
      // One address in thirty stays empty.
      p.addr = rng.Chance(1, 30) ? "" : MakeAddress(rng, area);
      if (rng.Chance(1, 25)) p.warn = B5(kWarnTexts[rng.Below(std::size(kWarnTexts))]);
      if (rng.Chance(1, 40)) p.pass = B5(kPassTexts[rng.Below(std::size(kPassTexts))]);
      c_.patients.push_back(std::move(p));
    }
    // Newborns registered under the mother's ID: the first visit a few days after birth.
    int wanted = std::max(2, n / 150);
    // Bounded at 4n tries, so a small clinic may get fewer than `wanted` newborns.
    for (int tries = 0; tries < n * 4 && static_cast<int>(newborn_charts_.size()) < wanted;
         ++tries) {
      // Indices 2 to n, which are charts 3 to n + 1.
      std::size_t k = 2 + rng.Below(static_cast<std::uint64_t>(n - 1 > 0 ? n - 1 : 1));
      if (k >= c_.patients.size()) continue;
      SamplePatient& baby = c_.patients[k];
      // Babies whose first visit falls within the last 10 days are skipped.
      if (baby.first_day > c_.today - 10) continue;
      int mother = FindMother(rng, static_cast<int>(k), baby.first_day);
      // Skipped when no mother fits or the chart is already a newborn's.
      if (mother == 0 || std::count(newborn_charts_.begin(), newborn_charts_.end(), baby.chart)) {
        continue;
      }
      // The birth day moves to 5 to 40 days before the first visit.
      baby.birth_day = baby.first_day - rng.Range(5, 40);
      const SamplePatient& m = c_.patients[static_cast<std::size_t>(mother - 1)];
      // The mother's first two bytes, one cp950 character, serve as the surname.
      std::string surname = common::CutBytes(m.name, 2);
      bool male = baby.sex == "+";
      // A fresh name with its surname bytes dropped and cut to four bytes, which is two
      // characters.
      baby.name = surname + common::CutBytes(MakeName(rng, male).substr(2), 4);
      // One baby in three is registered only as the surname plus "little brother" or "little
      // sister".
      if (rng.Chance(1, 3)) baby.name = surname + B5(male ? "小弟" : "小妹");
      Newborn nb;
      // With own_chart set, Ids gives the baby the mother's ID, and NewbornVisits marks the baby's
      // early visits.
      nb.parent_chart = mother;
      nb.own_chart = baby.chart;
      nb.birth_day = baby.birth_day;
      nb.sex = male ? '+' : '-';
      c_.newborns.push_back(nb);
      newborn_charts_.push_back(baby.chart);
      Count("newborns_with_own_chart");
    }
    // Newborns seen only under the mother's chart.
    int under_parent = std::max(1, n / 300);
    for (int tries = 0; tries < n * 4 && under_parent > 0; ++tries) {
      // Indices 1 to n, which are charts 2 to n + 1.
      std::size_t k = 1 + rng.Below(static_cast<std::uint64_t>(n));
      SamplePatient& m = c_.patients[k];
      // A birth within three years after the mother's first visit.
      double birth = m.first_day + static_cast<double>(rng.Below(365 * 3));
      // Births within the last 45 days and male parents are skipped.
      if (birth > c_.today - 45 || m.sex == "+") continue;
      int age = AgeAt(m.birth_day, birth);
      // The mother must be 20 to 42 at the birth.
      if (age < 20 || age > 42) continue;
      Newborn nb;
      nb.parent_chart = m.chart;
      nb.birth_day = birth;
      // One newborn in ten is numbered 2, the second of twins.
      nb.order = rng.Chance(1, 10) ? 2 : 1;  // twins now and then: the second of two
      nb.sex = rng.Chance(1, 2) ? '+' : '-';
      c_.newborns.push_back(nb);
      --under_parent;
      Count("newborns_under_parent_chart");
    }

    // Birth texts, with a few that cannot be read.
    for (std::size_t i = 1; i < c_.patients.size(); ++i) {
      SamplePatient& p = c_.patients[i];
      p.birth = SourceDateText(p.birth_day);
    }
    // The b-th damaged birth takes text b modulo 5.
    const char* const kBadBirths[] = {"", "6512", "69/1/3", "691332", "OO0101"};
    // Charts already damaged and newborns' charts are skipped, so fewer than `bad` may result.
    int bad = std::max(3, n / 200);
    for (int b = 0; b < bad; ++b) {
      std::size_t k = 1 + rng.Below(static_cast<std::uint64_t>(n));
      SamplePatient& p = c_.patients[k];
      if (p.birth_unreadable || IsNewbornChart(p.chart)) continue;
      p.birth = kBadBirths[static_cast<std::size_t>(b) % std::size(kBadBirths)];
      p.birth_unreadable = true;
    }
  }

  // Counts of the patients' texts as they finally stand (IDs and births change after the rows
  // are first made).
  void CountPatients() {
    // Finish calls this after all IDs and births are final and before the deleted rows are added,
    // so those rows are not counted.
    for (std::size_t i = 1; i < c_.patients.size(); ++i) {
      const SamplePatient& p = c_.patients[i];
      if (p.birth_unreadable) {
        Count("births_unreadable");
        List("births_unreadable", std::to_string(p.chart) + " [" + p.birth + "]");
      } else if (p.birth[0] == 'A') {
        Count("births_letter_A");
      } else if (p.birth[0] == 'B') {
        Count("births_letter_B");
      } else {
        Count("births_two_digit_year");
      }
      // Texts holding both numbers start with the mobile one, so they count as mobile.
      if (p.tel.rfind("09", 0) == 0) {
        Count("phones_mobile");
      } else if (p.tel.empty()) {
        Count("phones_empty");
      } else {
        Count("phones_landline");
      }
      if (!p.warn.empty()) Count("notes_warn");
      if (!p.pass.empty()) Count("notes_pass");
      if (p.sex == "+") Count("patients_male");
    }
  }

  bool IsNewbornChart(int chart) const {
    return std::find(newborn_charts_.begin(), newborn_charts_.end(), chart) !=
           newborn_charts_.end();
  }

  // Looks only at earlier charts (indices 1 to baby_index − 1) that are female, not newborns,
  // first seen before `day` and aged 20 to 42 then; 0 after 50 misses.
  int FindMother(SampleRandom& rng, int baby_index, double day) {
    for (int tries = 0; tries < 50; ++tries) {
      // With no earlier patient there is nothing to draw from, so no mother.
      if (baby_index <= 1) return 0;
      std::size_t k = 1 + rng.Below(static_cast<std::uint64_t>(baby_index - 1));
      const SamplePatient& m = c_.patients[k];
      if (m.sex == "+" || IsNewbornChart(m.chart) || m.first_day >= day) continue;
      int age = AgeAt(m.birth_day, day);
      if (age >= 20 && age <= 42) return m.chart;
    }
    return 0;
  }

  // National IDs, with the deliberate oddities.
  void Ids() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kIdPart);
    // Every ID drawn goes into this set, so no two patients share one by chance, and the system
    // row's ID is never given out.
    std::unordered_set<std::string> used{"A123456789"};
    int n = o_.patients;
    for (std::size_t i = 1; i < c_.patients.size(); ++i) {
      SamplePatient& p = c_.patients[i];
      std::string id;
      // cp950 Chinese text starts with a byte of 0x81 or more, so only the ASCII foreign names
      // count as residents; an empty name does not.
      bool resident = p.name.size() > 0 && static_cast<unsigned char>(p.name[0]) < 0x80;
      do {
        id = resident ? MakeResidentId(rng, rng.Chance(1, 2))
                      : MakeNationalId(rng, p.sex == "+" ? '1' : '2');
      } while (!used.insert(id).second);
      p.id = id;
      p.id_kind = resident ? IdKind::kResident : IdKind::kValid;
    }
    // A newborn with its own chart takes the parent's ID; the patients vector holds chart c at
    // index c − 1.
    for (const Newborn& nb : c_.newborns) {
      if (nb.own_chart == 0) continue;
      SamplePatient& baby = c_.patients[static_cast<std::size_t>(nb.own_chart - 1)];
      baby.id = c_.patients[static_cast<std::size_t>(nb.parent_chart - 1)].id;
      baby.id_kind = IdKind::kParentId;
      baby.same_as = nb.parent_chart;
    }
    // A random chart from 3 to n + 1 that still has a valid ID and is not a mother; nullptr after
    // 100 misses. Since only valid IDs qualify, a patient gets at most one of the oddities below.
    auto pick = [&]() -> SamplePatient* {
      for (int tries = 0; tries < 100; ++tries) {
        std::size_t k = 2 + rng.Below(static_cast<std::uint64_t>(std::max(1, n - 1)));
        if (k >= c_.patients.size()) continue;
        SamplePatient& p = c_.patients[k];
        if (p.id_kind == IdKind::kValid && !IsMother(p.chart)) return &p;
      }
      return nullptr;
    };
    // The same person registered twice: the later chart repeats an earlier chart's ID.
    int dups = std::max(2, n / 200);
    for (int d = 0; d < dups; ++d) {
      SamplePatient* p = pick();
      if (p == nullptr) break;
      // Indices 1 to chart − 2, so the earlier patient always has a lower chart number.
      const SamplePatient& earlier =
          c_.patients[1 + rng.Below(static_cast<std::uint64_t>(p->chart - 2))];
      // An earlier patient whose ID is not valid skips this round, so fewer duplicates may result.
      if (earlier.id_kind != IdKind::kValid) continue;
      p->id = earlier.id;
      p->id_kind = d == 0 ? IdKind::kCaseDuplicate : IdKind::kDuplicate;
      // The first duplicate lowercases the letter: "A123…" becomes "a123…".
      if (d == 0) p->id[0] = static_cast<char>(p->id[0] - 'A' + 'a');
      p->same_as = earlier.chart;
      // Name, sex and birth are copied as well, so both charts describe one person.
      p->name = earlier.name;
      p->sex = earlier.sex;
      p->birth_day = earlier.birth_day;
      if (!p->birth_unreadable) p->birth = SourceDateText(p->birth_day);
    }
    struct Odd {
      IdKind kind;
      int count;
    };
    // Placeholder IDs are "@@" and eight digits; short IDs alternate "A12" (k even) and "123"; the
    // rest become empty or get a wrong check digit.
    for (Odd odd :
         {Odd{IdKind::kPlaceholder, std::max(2, n / 300)},
          Odd{IdKind::kShort, std::max(2, n / 300)}, Odd{IdKind::kEmpty, std::max(2, n / 250)},
          Odd{IdKind::kBadChecksum, std::max(2, n / 300)}}) {
      for (int k = 0; k < odd.count; ++k) {
        SamplePatient* p = pick();
        if (p == nullptr) break;
        p->id_kind = odd.kind;
        switch (odd.kind) {
          case IdKind::kPlaceholder:
            p->id = "@@" + ZeroPad(static_cast<long long>(rng.Below(100000000)), 8);
            break;
          case IdKind::kShort:
            p->id = k % 2 ? "123" : "A12";
            break;
          case IdKind::kEmpty:
            p->id = "";
            break;
          default: {
            std::string good = p->id;
            // Adds 1 to 9 modulo 10 to the tenth character, so the new digit always differs from
            // the old one: '7' plus 3 gives '0'.
            p->id[9] = static_cast<char>('0' + (good[9] - '0' + 1 + rng.Below(9)) % 10);
            break;
          }
        }
      }
    }
    // Indexed by the IdKind's integer value, so the names must keep the enum's order.
    static const char* const kKindNames[] = {
        "ids_valid", "ids_resident", "ids_duplicate",    "ids_case_duplicate", "ids_placeholder",
        "ids_short", "ids_empty",    "ids_bad_checksum", "ids_newborn_parent"};
    for (std::size_t i = 1; i < c_.patients.size(); ++i) {
      const SamplePatient& p = c_.patients[i];
      Count(kKindNames[static_cast<int>(p.id_kind)]);
      // Lists both duplicated IDs and newborns under a parent's ID, as chart=chart.
      if (p.same_as != 0) {
        List("duplicate_charts", std::to_string(p.chart) + "=" + std::to_string(p.same_as));
      }
    }
  }

  // A linear scan of all newborns for each call.
  bool IsMother(int chart) const {
    for (const Newborn& nb : c_.newborns) {
      if (nb.parent_chart == chart) return true;
    }
    return false;
  }

  // Visit dates: a long-tailed number of visits per patient, spread over each patient's years.
  void Visits() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kVisitPart);
    int n = o_.patients;
    std::vector<double> weight(static_cast<std::size_t>(n) + 1, 0);
    double total = 0;
    for (int i = 1; i <= n; ++i) {
      // 1/u^2 with u uniform: most patients come a few times, a few come hundreds of times.
      double u = static_cast<double>(rng.Range(1, 60));
      double w = 1.0 / (u * u);
      const SamplePatient& p = c_.patients[static_cast<std::size_t>(i)];
      // Later patients had less time to come back.
      w *= std::max(0.05, (range_end_ - p.first_day + 30) / (range_end_ - range_start_ + 30));
      weight[static_cast<std::size_t>(i)] = w;
      total += w;
    }
    std::vector<int> count(static_cast<std::size_t>(n) + 1, 0);
    int budget = o_.visits;
    // Everyone registered came once.
    for (int i = 1; i <= n && budget > 0; ++i, --budget) count[static_cast<std::size_t>(i)] = 1;
    int remaining = budget;
    for (int i = 1; i <= n; ++i) {
      // A proportional share of what remains, cut to a whole number and capped at kMostVisits.
      int share = static_cast<int>(remaining * (weight[static_cast<std::size_t>(i)] / total));
      share = std::min(share, kMostVisits - count[static_cast<std::size_t>(i)]);
      count[static_cast<std::size_t>(i)] += share;
      budget -= share;
    }
    // Integer weights for SampleRandom::Weighted, each weight's share of the total times 10^9 plus
    // 1, so that no patient weighs zero.
    std::vector<std::uint32_t> w32(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      w32[static_cast<std::size_t>(i - 1)] =
          static_cast<std::uint32_t>(1 + weight[static_cast<std::size_t>(i)] * 1e6 / total * 1000);
    }
    // What the truncation left over goes out by weighted draws; a patient at the cap drops to
    // weight 0, and the loop stops once every weight is 0.
    while (budget > 0) {
      std::size_t i = 1 + rng.Weighted(w32);
      if (count[i] >= kMostVisits) {
        w32[i - 1] = 0;
        if (std::all_of(w32.begin(), w32.end(), [](std::uint32_t v) { return v == 0; })) break;
        continue;
      }
      ++count[i];
      --budget;
    }
    // Indexed like the patients vector (chart − 1), holding 0, 1 for kind 04 or 2 for kind E1.
    chronic_.assign(static_cast<std::size_t>(n) + 2, 0);
    for (int i = 1; i <= n; ++i) {
      SamplePatient& p = c_.patients[static_cast<std::size_t>(i)];
      int k = count[static_cast<std::size_t>(i)];
      if (k == 0) continue;
      double start = p.first_day;
      double end = range_end_;
      // Fewer than six visits end within 120 days per visit plus up to 699 days: two visits end at
      // most 939 days after the first.
      if (k < 6) end = std::min(end, start + 120.0 * k + static_cast<double>(rng.Below(700)));
      int age = AgeAt(p.birth_day, start);
      // Chronic patients are 40 or older at the first visit, have six or more visits and are not
      // newborns; one in three of them qualifies, and one in five of those gets E1 prescriptions.
      bool chronic = age >= 40 && k >= 6 && rng.Chance(1, 3) && !IsNewbornChart(p.chart);
      chronic_[static_cast<std::size_t>(i)] = chronic ? (rng.Chance(1, 5) ? 2 : 1) : 0;
      std::vector<double> days;
      days.push_back(start);
      if (chronic) {
        // Refill series: a prescription of 28 days for three months, then its two refills.
        double t = start;
        while (static_cast<int>(days.size()) < k && t + 84 <= end) {
          t += 28;
          days.push_back(t);
          if (static_cast<int>(days.size()) < k) days.push_back(t + 28);
          t += 28 + 28 + rng.Range(0, 5);
          if (static_cast<int>(days.size()) < k) days.push_back(t);
        }
      }
      // The remaining visits fall on random days from start to end, in no order; Sort orders them
      // afterwards.
      double span = std::max(1.0, end - start);
      while (static_cast<int>(days.size()) < k) {
        days.push_back(start +
                       static_cast<double>(rng.Below(static_cast<std::uint64_t>(span) + 1)));
      }
      for (double d : days) {
        Visit v;
        v.chart = p.chart;
        // Days past today are clamped to today before the time of day is added.
        v.when = std::min(d, c_.today) + SessionTime(rng);
        c_.visits.push_back(std::move(v));
      }
    }
    // Chronic series marks: the visits of a chronic patient made in the series above come in
    // threes after the first; mark them after sorting by looking at the gaps.
    Sort();
  }

  // Stable, so visits of one chart at the same moment keep the order they were added in.
  void Sort() {
    std::stable_sort(c_.visits.begin(), c_.visits.end(), [](const Visit& a, const Visit& b) {
      if (a.when != b.when) return a.when < b.when;
      return a.chart < b.chart;
    });
  }

  // Case types, cards, copayments, orders and the special cases.
  void Specials() {
    SampleRandom rng = SampleRandom::Stream(o_.seed, kSpecialPart);
    // A stream of its own for orders, so order draws do not shift the case draws.
    SampleRandom orders = SampleRandom::Stream(o_.seed, kOrderPart);
    // Per-patient visit lists in date order.
    std::vector<std::vector<std::size_t>> by_chart(c_.patients.size() + 1);
    // Visits are sorted by now, so each chart's list is in time order.
    for (std::size_t i = 0; i < c_.visits.size(); ++i) by_chart[c_.visits[i].chart].push_back(i);

    // Chart 1 has no visits, so the loop starts at chart 2; chart − 1 indexes both patients and
    // chronic_.
    for (std::size_t chart = 2; chart < by_chart.size(); ++chart) {
      const SamplePatient& p = c_.patients[chart - 1];
      const auto& list = by_chart[chart];
      int chronic = chronic_[chart - 1];
      std::vector<int> regimen;
      if (chronic) {
        // Two to four draws with repeats skipped, so a regimen holds one to four drugs.
        int drugs = rng.Range(2, 4);
        for (int d = 0; d < drugs; ++d) {
          int item = chronic_drugs_[rng.Below(chronic_drugs_.size())];
          if (std::find(regimen.begin(), regimen.end(), item) == regimen.end()) {
            regimen.push_back(item);
          }
        }
      }
      double series_start = 0;
      std::string series_card;
      int series_pos = 0;
      for (std::size_t j = 0; j < list.size(); ++j) {
        Visit& v = c_.visits[list[j]];
        double day = static_cast<double>(static_cast<long long>(v.when));
        int age = AgeAt(p.birth_day, day);
        // Doctor 0 takes 70 visits in 100, doctor 1 29 and the unlisted doctor 1.
        v.doctor = static_cast<int>(rng.Weighted({70, 29, 1}));
        v.complaint = static_cast<int>(rng.Below(std::size(kComplaints) * 8));
        // Copayment codes, later ones overriding earlier ones: D10, or blank one time in twenty;
        // 902 for half the visits under age 3; 004 for those 65 and over on charts divisible by
        // 23; 003 for every chart divisible by 37.
        v.pay_code = rng.Chance(1, 20) ? "" : "D10";
        if (age < 3 && rng.Chance(1, 2)) v.pay_code = "902";
        if (age >= 65 && chart % 23 == 0) v.pay_code = "004";
        if (chart % 37 == 0) v.pay_code = "003";
        // Chronic series: 28 days apart; the first of three is the prescription.
        bool in_series = false;
        if (chronic && j > 0) {
          double prev = static_cast<double>(static_cast<long long>(c_.visits[list[j - 1]].when));
          // A refill is exactly 28 days after the previous visit at series position 1 or 2, that
          // is the second and third visit of a three.
          if (day - prev == 28 && series_pos > 0 && series_pos < 3) in_series = true;
        }
        if (chronic && !in_series) {
          // A new prescription when the next visit comes 28 days later.
          bool next28 =
              j + 1 < list.size() &&
              static_cast<double>(static_cast<long long>(c_.visits[list[j + 1]].when)) - day == 28;
          // A prescription of 28 days covering 84 in all; kind E1 for chronic_ value 2, else 04.
          if (next28) {
            v.kind = chronic == 2 ? "E1" : "04";
            v.days = 28;
            v.s_days = 84;
            series_start = day;
            series_pos = 1;
            // Charts divisible by 11 pay with code 001 on their prescription visits.
            if (chart % 11 == 0) v.pay_code = "001";
            Orders(orders, v, age, &regimen, 28);
            v.card = "";  // numbered below
            continue;
          }
          // A chronic visit with no visit 28 days later ends any series and is handled below as a
          // plain visit.
          series_pos = 0;
        }
        if (in_series) {
          // serno_day carries the date of the prescription that this refill belongs to.
          v.kind = "08";
          v.days = 28;
          v.s_days = 84;
          v.serno_day = series_start;
          ++series_pos;
          Orders(orders, v, age, &regimen, 28);
          continue;
        }
        series_pos = 0;
        // One plain visit in 300 is kind 02; children under 12 get 3 days, others 3 to 7.
        v.kind = rng.Chance(1, 300) ? "02" : "01";
        v.days = age < 12 ? 3 : rng.Range(3, 7);
        Orders(orders, v, age, nullptr, v.days);
      }
      (void)series_card;
    }
    // Cards numbers the visits as they stand; Preventive then replaces the cards of the visits it
    // picks, NewbornVisits and Oddities append visits with cards of their own, and Diagnose runs
    // last so that the appended visits get diagnoses too.
    Cards();
    Preventive(rng, by_chart);
    NewbornVisits(rng, by_chart);
    Oddities(rng, orders);
    Diagnose(rng);
  }

  // Orders of one visit.
  void Orders(SampleRandom& rng, Visit& v, int age, const std::vector<int>* regimen, int days) {
    auto add = [&](int item, int d) {
      const CatalogueItem& it = c_.catalogue[static_cast<std::size_t>(item)];
      OrderLine o;
      o.item = item;
      // Maps the item's usage text to a kUsage index; TID is the default, also for empty and
      // unknown texts.
      std::uint8_t usage = kUsageTid;
      if (it.usage == "BID") usage = kUsageBid;
      if (it.usage == "QD") usage = kUsageQd;
      if (it.usage == "HS") usage = kUsageHs;
      if (it.usage == "QID") usage = kUsageQid;
      if (it.usage == "PRN") usage = kUsagePrn;
      if (it.usage == "STAT") usage = kUsageStat;
      // Procedures, examinations and materials take no usage text.
      if (it.type == "4" || it.type == "A" || it.type == "M") usage = kUsageNone;
      // TID turns into TIDPC one time in ten, and otherwise into Q8H one time in thirty.
      if (usage == kUsageTid && rng.Chance(1, 10)) usage = 7;  // TIDPC
      if (usage == kUsageTid && rng.Chance(1, 30)) usage = 6;  // Q8H
      o.usage = usage;
      // Oral, syrup and topical items last the given days; all others count as one day.
      o.days =
          static_cast<std::uint8_t>(it.type == "O" || it.type == "H" || it.type == "L" ? d : 1);
      // Doses per day: BID 2, QID 4, QD, HS and PRN 1, all other usages 3.
      int per_day = usage == kUsageBid                                             ? 2
                    : usage == kUsageQid                                           ? 4
                    : usage == kUsageQd || usage == kUsageHs || usage == kUsagePrn ? 1
                                                                                   : 3;
      if (it.per_day) {
        // Per-day items order doses per day, halved for half of the children under 7: TID gives
        // 1.5.
        o.qty = static_cast<float>(per_day) * (age < 7 && rng.Chance(1, 2) ? 0.5f : 1.0f);
      } else {
        o.qty = 1;
      }
      // One order in four of a per-day item for a child under 7 is marked 'S', except at bedtime.
      if (age < 7 && it.per_day && rng.Chance(1, 4) && usage != kUsageHs) o.mark = 'S';
      v.orders.push_back(o);
    };
    // A prescription or refill orders exactly the regimen, with nothing extra.
    if (regimen != nullptr) {
      for (int item : *regimen) add(item, days);
      return;
    }
    // Draws, not lines: skipped and repeated draws give fewer lines, possibly none.
    int drugs = age < 12 ? rng.Range(2, 5) : rng.Range(1, 4);
    std::vector<int> chosen;
    for (int d = 0; d < drugs; ++d) {
      int item = acute_[rng.Below(acute_.size())];
      // Syrups for young children, tablets for the rest.
      bool syrup = c_.catalogue[static_cast<std::size_t>(item)].use == 'p';
      bool any = c_.catalogue[static_cast<std::size_t>(item)].use == 'r';
      // A syrup for someone 7 or older or a tablet for a younger child is dropped three times in
      // four; MX.mdb drugs ('r') always stay.
      if (!any && syrup != (age < 7) && rng.Chance(3, 4)) continue;
      if (std::find(chosen.begin(), chosen.end(), item) != chosen.end()) continue;
      chosen.push_back(item);
      add(item, days);
    }
    // Extras: a topical item (1 in 12), an injection from age 12 on (1 in 40), a procedure (1 in
    // 10), a material (1 in 100).
    if (!topical_.empty() && rng.Chance(1, 12)) add(topical_[rng.Below(topical_.size())], days);
    if (!inj_.empty() && age >= 12 && rng.Chance(1, 40)) add(inj_[rng.Below(inj_.size())], 1);
    if (!procedures_.empty() && rng.Chance(1, 10)) {
      add(procedures_[rng.Below(procedures_.size())], 1);
    }
    if (!materials_.empty() && rng.Chance(1, 100)) add(materials_[rng.Below(materials_.size())], 1);
    // The repeated NHI codes: orders given under either source code.
    if (!dupmx_.empty() && rng.Chance(1, 40)) add(dupmx_[rng.Below(dupmx_.size())], days);
  }

  // Sequence numbers from the IC card: per patient and year, counting up with other clinics'
  // visits in between.
  void Cards() {
    // Sub-stream 1 of the special part, so card draws do not shift the other special draws.
    SampleRandom rng = SampleRandom::Stream(o_.seed, kSpecialPart, 1);
    // Indexed by chart: the year last seen and the last sequence number of that year.
    std::vector<int> year(c_.patients.size() + 1, 0), seq(c_.patients.size() + 1, 0);
    for (Visit& v : c_.visits) {
      int y = common::DecodeDateTime(v.when).year;
      auto k = static_cast<std::size_t>(v.chart);
      // The first visit of a year starts from 0 to 25, for visits made elsewhere earlier in the
      // year.
      if (year[k] != y) {
        year[k] = y;
        seq[k] = rng.Range(0, 25);
      }
      // Each visit adds 1, and one in three adds 1 to 4 more for visits elsewhere: 10 may become
      // 11, then 15.
      seq[k] += 1 + (rng.Chance(1, 3) ? rng.Range(1, 4) : 0);
      // Past 9999 the number starts again at 1.
      if (seq[k] > 9999) seq[k] = 1;
      v.card = ZeroPad(seq[k], 4);
    }
    // Refills carry the prescription's sequence number and date.
    std::vector<std::string> last_rx(c_.patients.size() + 1);
    for (Visit& v : c_.visits) {
      auto k = static_cast<std::size_t>(v.chart);
      // Visits are in time order, so each refill takes the card of the latest prescription of its
      // chart.
      if (v.kind == "04" || v.kind == "E1") last_rx[k] = v.card;
      if (v.kind == "08") v.card1 = last_rx[k];
    }
  }

  // Adult health checks in two stages and other preventive-care visits.
  void Preventive(SampleRandom& rng, const std::vector<std::vector<std::size_t>>& by_chart) {
    int pairs = std::max(2, o_.patients / 80);
    int orphans = std::max(1, o_.patients / 400);
    int other = std::max(4, o_.patients / 40);
    // The chart's first plain visit (kind 01) before today with an age in range; sex '+' wants a
    // man, '-' anyone not marked '+', and 0 anyone.
    auto acute_visit = [&](std::size_t chart, int min_age, int max_age, char sex) -> Visit* {
      const SamplePatient& p = c_.patients[chart - 1];
      if (sex != 0 && (p.sex == "+") != (sex == '+')) return nullptr;
      for (std::size_t idx : by_chart[chart]) {
        Visit& v = c_.visits[idx];
        int age = AgeAt(p.birth_day, v.when);
        if (v.kind == "01" && age >= min_age && age <= max_age && v.when < c_.today) return &v;
      }
      return nullptr;
    };
    // A preventive visit loses its orders, days and copayment code, and is flagged so that
    // NewbornVisits leaves it alone.
    auto mark = [&](Visit& v, const char* card, const char* kind) {
      v.kind = kind;
      v.card = card;
      v.pay_code = "";
      v.days = 0;
      v.orders.clear();
      v.preventive = true;
    };
    int tries = 0;
    // Each chart gets at most one preventive case, tracked in done_, and each loop gives up after
    // 3n tries, so counts may fall short.
    while (pairs > 0 && tries++ < o_.patients * 3) {
      std::size_t chart = 2 + rng.Below(static_cast<std::uint64_t>(o_.patients));
      if (chart >= by_chart.size() || by_chart[chart].size() < 2 || done_.count(chart)) continue;
      // IC21 on the first plain visit at age 40 to 95, IC23 on the next plain visit after it;
      // charts with fewer than two visits are skipped.
      Visit* first = acute_visit(chart, 40, 95, 0);
      if (first == nullptr) continue;
      // The second stage: the patient's next plain visit, or the first one after it.
      Visit* second = nullptr;
      for (std::size_t idx : by_chart[chart]) {
        Visit& v = c_.visits[idx];
        if (v.when > first->when && v.kind == "01" && v.when < c_.today) {
          second = &v;
          break;
        }
      }
      if (second == nullptr) continue;
      mark(*first, "IC21", "A3");
      mark(*second, "IC23", "A3");
      done_.insert(chart);
      --pairs;
      Count("health_check_pairs");
    }
    tries = 0;
    // Checks of the second stage without a first: IC23 alone.
    while (orphans > 0 && tries++ < o_.patients * 3) {
      std::size_t chart = 2 + rng.Below(static_cast<std::uint64_t>(o_.patients));
      if (chart >= by_chart.size() || done_.count(chart)) continue;
      Visit* v = acute_visit(chart, 40, 95, 0);
      if (v == nullptr) continue;
      mark(*v, "IC23", "A3");
      done_.insert(chart);
      --orphans;
      Count("health_check_second_without_first");
      List("health_check_second_without_first", std::to_string(chart));
    }
    // Children's checks (IC11-IC19 by age, under the old case type "10" half the time), Pap
    // smears, faecal blood tests, oral mucosa checks.
    tries = 0;
    while (other > 0 && tries++ < o_.patients * 3) {
      std::size_t chart = 2 + rng.Below(static_cast<std::uint64_t>(o_.patients));
      if (chart >= by_chart.size() || done_.count(chart)) continue;
      std::size_t kind = rng.Below(4);
      Visit* v = nullptr;
      std::string card;
      if (kind == 0 && (v = acute_visit(chart, 0, 6, 0)) != nullptr) {
        int age = AgeAt(c_.patients[chart - 1].birth_day, v->when);
        // IC12 for age 0 up to IC18 for age 6: a four-year-old gets IC16.
        card = "IC" + std::to_string(12 + std::min(age, 6));
      } else if (kind == 1 && (v = acute_visit(chart, 30, 80, '-')) != nullptr) {
        // IC31 for a woman of 30 to 80, IC85 at 50 to 74, IC95 at 30 to 90.
        card = "IC31";
      } else if (kind == 2 && (v = acute_visit(chart, 50, 74, 0)) != nullptr) {
        card = "IC85";
      } else if (kind == 3 && (v = acute_visit(chart, 30, 90, 0)) != nullptr) {
        card = "IC95";
      }
      if (v == nullptr) continue;
      // Half of the children's checks carry the old case type 10 instead of A3.
      bool old_kind = kind == 0 && rng.Chance(1, 2);
      mark(*v, card.c_str(), old_kind ? "10" : "A3");
      done_.insert(chart);
      --other;
      Count("preventive_" + card);
      if (old_kind) Count("kind_10");
    }
  }

  void NewbornVisits(SampleRandom& rng, const std::vector<std::vector<std::size_t>>& by_chart) {
    for (std::size_t n = 0; n < c_.newborns.size(); ++n) {
      Newborn& nb = c_.newborns[n];
      if (nb.own_chart != 0) {
        // The baby's own visits within its first 60 days go on the parent's card.
        for (std::size_t idx : by_chart[static_cast<std::size_t>(nb.own_chart)]) {
          Visit& v = c_.visits[idx];
          // The baby's own visits within 60 days of birth and before today pay with 903 and point
          // to the newborn by index.
          if (v.when - nb.birth_day <= 60 && v.when < c_.today && !v.preventive) {
            v.pay_code = "903";
            v.newborn = static_cast<int>(n);
            Count("visits_newborn_903");
          }
        }
        continue;
      }
      // Seen under the parent's chart: an extra visit a few days after birth.
      Visit v;
      v.chart = nb.parent_chart;
      // A new visit on the parent's chart 3 to 40 days after the birth, with card 0001 to 0030.
      v.when = nb.birth_day + rng.Range(3, 40) + SessionTime(rng);
      v.kind = "01";
      v.days = 3;
      v.pay_code = "903";
      v.newborn = static_cast<int>(n);
      v.card = ZeroPad(rng.Range(1, 30), 4);
      v.complaint = 0;
      // A stream per newborn (key 1000 + n), so one newborn's orders do not depend on the others;
      // they are ordered as for age 0.
      SampleRandom o = SampleRandom::Stream(o_.seed, kOrderPart, 1000 + n);
      Orders(o, v, 0, nullptr, 3);
      // Appended out of time order; Finish sorts all visits again.
      c_.visits.push_back(std::move(v));
      Count("visits_newborn_903");
    }
    (void)by_chart;
  }

  // The rest of the oddities, each on a few visits drawn at random.
  void Oddities(SampleRandom& rng, SampleRandom& orders) {
    // A random plain visit within the range and before today that has a detail row of type '0', is
    // not a newborn's, is not deleted and has no oddity yet; marking it odd gives each visit at
    // most one oddity. After tries_max misses it returns nullptr, so a count may fall short.
    auto plain = [&](int tries_max = 1000) -> Visit* {
      for (int t = 0; t < tries_max && !c_.visits.empty(); ++t) {
        Visit& v = c_.visits[rng.Below(c_.visits.size())];
        if (v.kind == "01" && v.newborn < 0 && v.has_xp && v.plut_type == '0' && !v.deleted &&
            !v.odd && v.when < c_.today && v.when >= range_start_) {
          v.odd = true;
          return &v;
        }
      }
      return nullptr;
    };
    long long n = static_cast<long long>(c_.visits.size());
    // The larger of min and one visit in `per`: 25000 visits with per 100 and min 2 give 250.
    auto at_least = [&](long long per, long long min) { return std::max(min, n / per); };
    for (long long k = at_least(100, 2); k > 0; --k) {  // self-paid visits without detail row
      if (Visit* v = plain()) {
        v->plut_type = '1';
        v->has_xp = false;
        v->has_ic = false;
        Count("visits_selfpaid_type1");
      }
    }
    for (long long k = at_least(1000, 1); k > 0; --k) {  // type A without detail row
      if (Visit* v = plain()) {
        v->plut_type = 'A';
        v->has_xp = false;
        v->has_ic = false;
        Count("visits_type_A_without_detail");
      }
    }
    for (long long k = at_least(2000, 1); k > 0; --k) {  // another type without detail row
      if (Visit* v = plain()) {
        v->has_xp = false;
        v->has_ic = false;
        Count("visits_without_detail");
      }
    }
    for (long long k = at_least(500, 1); k > 0; --k) {  // no card: detail type A, blank mark
      if (Visit* v = plain()) {
        v->xp_type = 'A';
        v->card = "";
        v->has_ic = false;
        Count("visits_detail_type_A_blank_card");
      }
    }
    for (long long k = at_least(500, 1); k > 0; --k) {  // two-character exception marks
      if (Visit* v = plain()) {
        v->card = "X" + std::to_string(rng.Range(1, 9));
        v->has_ic = false;
        Count("visits_card_X_short");
      }
    }
    // A single E1 visit carrying card X000.
    if (Visit* v = plain()) {  // an E1 visit without a card
      v->kind = "E1";
      v->card = "X000";
      v->has_ic = false;
      Count("visits_E1_card_X");
    }
    for (long long k = at_least(3000, 1); k > 0; --k) {  // chronic with no days
      if (Visit* v = plain()) {
        v->kind = "04";
        v->days = 0;
        v->s_days = 0;
        Count("visits_04_days_0");
      }
    }
    for (long long k = at_least(300, 2); k > 0; --k) {  // referrals
      if (Visit* v = plain()) {
        // c_.hospitals is filled on the first call, and HospitalCount never returns 0.
        v->hospital = static_cast<int>(rng.Below(HospitalCount()));
        OrderLine fee;
        fee.item = referral_fee_;
        fee.usage = kUsageNone;
        fee.days = 1;
        fee.qty = 1;
        if (referral_fee_ >= 0) v->orders.push_back(fee);
        Count("visits_referral");
      }
    }
    if (Visit* v = plain()) {  // a copayment code the conversion does not know
      v->pay_code = "D12";
      Count("visits_unknown_copay");
    }
    for (long long k = at_least(300, 2); k > 0; --k) {  // self-paid lines (usage + "X")
      // Visits without orders are passed over, without another try.
      if (Visit* v = plain(); v != nullptr && !v->orders.empty()) {
        v->orders[0].mark = 'X';
        Count("order_lines_selfpaid_X");
      }
    }
    for (long long k = at_least(400, 3); k > 0; --k) {  // usage texts the normaliser lacks
      if (Visit* v = plain(); v != nullptr && !v->orders.empty()) {
        // Index 10 + k mod 4: k = 3 gives 13, "Q2D".
        v->orders[0].usage = static_cast<std::uint8_t>(kFirstUnknownUsage + k % kUnknownUsageCount);
        Count("order_lines_unknown_usage");
      }
    }
    for (long long k = at_least(500, 2); k > 0; --k) {  // order codes nothing resolves
      if (Visit* v = plain()) {
        OrderLine o;
        // Item −1 − k mod 2: even k gives −1 (OLD0815), odd k gives −2 (XRAY9).
        o.item = -1 - static_cast<int>(k % static_cast<long long>(c_.unknown_orders.size()));
        o.usage = kUsageTid;
        o.days = 3;
        o.qty = 3;
        v->orders.push_back(o);
        Count("order_lines_unknown_code");
      }
    }
    if (!self_pay_.empty()) {
      for (long long k = at_least(200, 2); k > 0; --k) {  // self-pay items
        if (Visit* v = plain()) {
          OrderLine o;
          // Cycles through the three self-pay items by k.
          o.item = self_pay_[static_cast<std::size_t>(k) % self_pay_.size()];
          o.usage = kUsageQd;
          o.days = 1;
          o.qty = 1;
          v->orders.push_back(o);
          Count("order_lines_selfpay_item");
        }
      }
    }
    for (long long k = at_least(500, 2); k > 0; --k) {  // deleted visits
      if (Visit* v = plain()) {
        v->deleted = true;
        Count("visits_deleted");
      }
    }
    for (long long k = at_least(1000, 2); k > 0; --k) {  // IC times from DATE and TIME
      if (Visit* v = plain()) {
        v->ic_time = 'D';
        Count("ic_rows_date_time_fields");
      }
    }
    for (long long k = at_least(2000, 1); k > 0; --k) {  // card read the day before
      if (Visit* v = plain()) {
        v->ic_time = 'O';
        Count("ic_rows_other_day");
      }
    }
    for (long long k = at_least(100, 2); k > 0; --k) {  // a visit without its IC record
      if (Visit* v = plain()) {
        v->has_ic = false;
        Count("visits_missing_ic_row");
      }
    }
    // Visits before the opening date and after today (appointments typed in ahead).
    SampleRandom extra = SampleRandom::Stream(o_.seed, kSpecialPart, 2);
    for (long long k = at_least(1500, 2); k > 0; --k) {
      Visit v;
      // Charts 2 to min(n, 20) + 1, 1 to 400 days before the range starts, ordered as for a
      // 40-year-old.
      v.chart =
          2 + static_cast<int>(extra.Below(static_cast<std::uint64_t>(std::min(o_.patients, 20))));
      v.when = range_start_ - extra.Range(1, 400) + SessionTime(extra);
      v.card = ZeroPad(extra.Range(1, 50), 4);
      v.days = 3;
      Orders(orders, v, 40, nullptr, 3);
      c_.visits.push_back(std::move(v));
      Count("visits_before_opening");
    }
    for (long long k = at_least(1000, 2); k > 0; --k) {
      Visit v;
      v.chart = 2 + static_cast<int>(extra.Below(static_cast<std::uint64_t>(o_.patients)));
      // 1 to 45 days after today, with no IC record.
      v.when = c_.today + extra.Range(1, 45) + SessionTime(extra);
      v.card = ZeroPad(extra.Range(1, 50), 4);
      v.days = 3;
      v.has_ic = false;
      Orders(orders, v, 40, nullptr, 3);
      c_.visits.push_back(std::move(v));
      Count("visits_after_today");
    }
  }

  // Filled once: up to four random codes from hospbsc.txt (repeats possible) on a sub-stream of
  // the clinic part, else the three fixed codes, so the count is never 0 and the list goes into
  // the summary only once.
  std::size_t HospitalCount() {
    if (c_.hospitals.empty()) {
      if (!o_.program_folder.empty()) {
        std::vector<std::string> all = ReadHospitalCodes(ProgramFile("hospbsc.txt"));
        SampleRandom rng = SampleRandom::Stream(o_.seed, kClinicPart, 3);
        for (int i = 0; i < 4 && !all.empty(); ++i) {
          c_.hospitals.push_back(all[rng.Below(all.size())]);
        }
      }
      if (c_.hospitals.empty()) {
        for (const char* h : kFallbackHospitals) c_.hospitals.push_back(h);
      }
      for (const auto& h : c_.hospitals) List("referral_hospitals", h);
    }
    return c_.hospitals.size();
  }

  // Diagnoses: by age and kind of visit, with the old and the unknown codes now and then.
  void Diagnose(SampleRandom& rng) {
    // Three pools from the SICK weights: children skip adult-only and chronic rows, adults skip
    // child-only rows, and chronic visits use only chronic rows.
    std::vector<std::uint32_t> child(sick_weight_), adult(sick_weight_), chronic(sick_weight_);
    for (std::size_t i = 0; i < sick_who_.size(); ++i) {
      if (sick_who_[i] == 2 || sick_who_[i] == 3) child[i] = 0;
      if (sick_who_[i] == 1) adult[i] = 0;
      chronic[i] = sick_who_[i] == 3 ? sick_weight_[i] : 0;
    }
    long long empty = 0;
    for (Visit& v : c_.visits) {
      const SamplePatient& p = c_.patients[static_cast<std::size_t>(v.chart - 1)];
      int age = AgeAt(p.birth_day, v.when);
      // Prescriptions and refills (04, 08, E1) draw from the chronic pool, others by age.
      const auto& pool = v.kind == "04" || v.kind == "08" || v.kind == "E1" ? chronic
                         : age < 12                                         ? child
                                                                            : adult;
      // Weights cover only the SICK rows, so draws index them; the old and unknown codes further
      // on come in only below. −1 marks an empty slot.
      v.dx[0] = static_cast<int>(rng.Weighted(pool));
      // Two visits in five get a second diagnosis, and one in three of those a third from the
      // adult pool.
      if (rng.Chance(2, 5))
        v.dx[1] = static_cast<int>(rng.Weighted(pool == chronic ? chronic : adult));
      if (v.dx[1] >= 0 && rng.Chance(1, 3)) v.dx[2] = static_cast<int>(rng.Weighted(adult));
      // A second diagnosis equal to the first is dropped; the third may still repeat one.
      if (v.dx[1] == v.dx[0]) v.dx[1] = -1;
      if (rng.Chance(1, 150)) {
        // One visit in 150 gets an old code first, and one in 300 an unknown code second.
        v.dx[0] = old_code_base_ + static_cast<int>(rng.Below(std::size(kOldDiagnosisCodes)));
        Count("visits_old_diagnosis_code");
      }
      if (rng.Chance(1, 300)) {
        v.dx[1] =
            unknown_code_base_ + static_cast<int>(rng.Below(std::size(kUnknownDiagnosisCodes)));
        Count("visits_unknown_diagnosis_code");
      }
      // One visit in 500 loses all diagnoses; if none has by the middle visit, that visit does, so
      // at least one visit has none.
      if (rng.Chance(1, 500) || (empty == 0 && &v == &c_.visits[c_.visits.size() / 2])) {
        v.dx[0] = v.dx[1] = v.dx[2] = -1;
        ++empty;
      }
    }
    Count("visits_without_diagnosis", empty);
  }

  void Finish() {
    // Sorted again, since visits were appended after the first sort.
    Sort();
    // Visit numbers per chart in date order.
    std::vector<int> req(c_.patients.size() + 1, 0);
    for (Visit& v : c_.visits) {
      // Visit numbers count 1, 2, 3 … per chart in time order and stop at 999, though req itself
      // keeps counting.
      v.req = ++req[static_cast<std::size_t>(v.chart)];
      if (v.req > 999) v.req = 999;
    }
    // Counted before the three rows below are added, so they stay out of the patient counts.
    CountPatients();
    // Rows added last: two patients deleted after registering, one whose name was blanked.
    {
      SampleRandom tail = SampleRandom::Stream(o_.seed, kIdPart, 1);
      // Three rows after the last chart: a deleted woman, a deleted man and a woman whose name is
      // blank, each born 2000 to 20000 days before today.
      for (int k = 0; k < 3; ++k) {
        SamplePatient p;
        p.chart = static_cast<int>(c_.patients.size()) + 1;
        p.first_day = c_.today;
        p.birth_day = c_.today - tail.Range(2000, 20000);
        p.birth = SourceDateText(p.birth_day);
        p.sex = k == 1 ? "+" : "-";
        p.id = MakeNationalId(tail, k == 1 ? '1' : '2');
        p.name = k < 2 ? MakeName(tail, k == 1) : "";
        p.deleted = k < 2;
        c_.patients.push_back(std::move(p));
      }
      Count("patients_deleted", 2);
      Count("patients_empty_name", 1);
    }
    SampleRandom rng = SampleRandom::Stream(o_.seed, kClaimPart);
    // A month without its claim archive and a month with a case of an unknown ID, both inside
    // the range and not the first or last month.
    std::vector<int> months;
    // December goes on to January of the next ROC year: 11312 + 89 = 11401.
    for (int m = c_.from_month; m <= c_.to_month; m = m % 100 == 12 ? m + 89 : m + 1) {
      months.push_back(m);
    }
    // a lies in 1 to size − 2 and b is drawn from one fewer and stepped past a, so they differ and
    // neither is the first or last month: with six months, a = 2 and a draw of 2 give b = 3.
    if (months.size() >= 4) {
      std::size_t a = 1 + rng.Below(months.size() - 2);
      std::size_t b = 1 + rng.Below(months.size() - 3);
      if (b >= a) ++b;
      c_.missing_claim_month = months[a];
      c_.unknown_id_month = months[b];
    } else {
      // With fewer than four months only the last month gets the unknown ID.
      c_.unknown_id_month = months.back();
    }
    std::unordered_set<std::string> ids;
    for (const auto& p : c_.patients) ids.insert(p.id);
    // Redrawn until no patient row has it, deleted rows included.
    do {
      c_.unknown_id = MakeNationalId(rng, '1');
    } while (ids.count(c_.unknown_id));
    List("unknown_id_case", c_.unknown_id);
    // The month as five digits, yyymm.
    List("unknown_id_case", ZeroPad(c_.unknown_id_month, 5));
    if (c_.missing_claim_month != 0) {
      List("missing_claim_month", ZeroPad(c_.missing_claim_month, 5));
    }
    List("opening_date", common::DateToRoc(c_.opening_day));

    long long total = 0;
    std::map<std::string, long long> kinds;
    for (const Visit& v : c_.visits) {
      ++total;
      kinds["kind_" + v.kind]++;
      if (v.doctor == 2) Count("visits_unlisted_doctor");
      if (v.kind == "08") Count("visits_08_with_serno");
    }
    for (const auto& [k, n] : kinds) Count(k, n);
    Count("visits", total);
    Count("patients", o_.patients);
    Count("patient_rows", static_cast<long long>(c_.patients.size()));
    // The uncapped count of the busiest chart.
    long long most = *std::max_element(req.begin(), req.end());
    Count("most_visits_of_one_patient", most);
  }

  const SampleOptions& o_;
  SampleClinic c_;
  // The first and the last day of the range; the last is never after today.
  double range_start_ = 0, range_end_ = 0;
  bool pediatric_ = false;
  std::size_t area_ = 0;
  // Index of the referral fee in the catalogue, −1 until Catalogue runs.
  int referral_fee_ = -1;
  std::vector<int> acute_, chronic_drugs_;  // oral drugs of acute visits, of prescriptions
  // All hold indices into c_.catalogue.
  std::vector<int> oral_, topical_, inj_, procedures_, materials_, vaccines_, self_pay_, dupmx_;
  // Parallel to c_.sick: who may get each row and its weight.
  std::vector<int> sick_who_;
  std::vector<std::uint32_t> sick_weight_;
  // Where the old and the unknown diagnosis codes start in diagnosis_codes.
  int old_code_base_ = 0, unknown_code_base_ = 0;
  std::vector<int> newborn_charts_;
  // Indexed by chart − 1: 0 none, 1 prescriptions of kind 04, 2 of kind E1.
  std::vector<int> chronic_;
  // Charts that already got a preventive case.
  std::set<std::size_t> done_;
};

}  // namespace

std::string SourceDateText(double day) {
  auto d = common::DecodeDateTime(day);
  int roc = d.year - 1911;
  std::string yy;
  // ROC years 100 to 199 take a letter for the tens and a digit: 2025-03-07 is ROC 114, giving
  // "B40307".
  if (roc >= 100 && roc < 200) {
    yy = std::string(1, static_cast<char>('A' + (roc - 100) / 10)) + std::to_string(roc % 10);
  } else {
    // Other years keep two digits: ROC 69 gives "69".
    yy = ZeroPad(roc % 100, 2);
  }
  return yy + ZeroPad(d.month, 2) + ZeroPad(d.day, 2);
}

// 2025-03 gives (2025 − 1911) × 100 + 3 = 11403.
int RocMonthOf(double day) {
  auto d = common::DecodeDateTime(day);
  return (d.year - 1911) * 100 + d.month;
}

void ComplaintTexts(int complaint, std::string (&desc)[3]) {
  static const char* const kDesc2[] = {"", "{a} {b} 100 Y", "150", "{a} 50", "PE: WNL", "",
                                       "", "{b} 0"};
  static const char* const kDesc3[] = {"",          "004IC", "PE: {b} 009",   "",
                                       "{a} 00400", "",      "Tx: {a} 008IC", ""};
  // a is complaint c mod 12 and b is (c / 3 + 5) mod 12. Example c = 13: a = 流鼻水, b = 頭暈, desc[0]
  // = 流鼻水, desc[1] from template 1 = "流鼻水 頭暈 100 Y", desc[2] from template 91 / 12 = 7, which is
  // empty.
  std::size_t n = std::size(kComplaints);
  auto c = static_cast<std::size_t>(complaint);
  std::string a = kComplaints[c % n], b = kComplaints[(c / 3 + 5) % n];
  auto fill = [&](std::string t) {
    // Each key is replaced at its first place only.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{a}", a}, {"{b}", b}}) {
      std::size_t at = t.find(key);
      if (at != std::string::npos) t.replace(at, key.size(), value);
    }
    return B5(t.c_str());
  };
  desc[0] = B5(a.c_str());
  // Every fifth complaint index adds the second complaint after a comma.
  if (c % 5 == 0) desc[0] += B5(("," + b).c_str());
  desc[1] = fill(kDesc2[(c / n) % std::size(kDesc2)]);
  desc[2] = fill(kDesc3[(c * 7 / n) % std::size(kDesc3)]);
}

// Build runs on a temporary builder, so the options reference lives for the whole call.
SampleClinic BuildSampleClinic(const SampleOptions& options) { return Builder(options).Build(); }

}  // namespace hisconv::sample
