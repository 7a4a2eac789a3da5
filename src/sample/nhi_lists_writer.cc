/*
 * Writes the sample folder's NHI reference lists from the clinic catalogue: a drug price CSV (LF
 * line ends, no byte order mark), a service points CSV (byte order mark, CR LF) and a fixed-width
 * Big5 special materials list. It also writes a larger synthetic drug CSV for benchmarks. Within
 * each list, items are taken once per NHI code, compared in upper case, in catalogue order. Each
 * list is built whole in one string, saved atomically, and its name and counts are added to the
 * clinic summary. Every ListWriter draw comes from the list stream, in item order.
 */
#include "sample/nhi_lists_writer.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/files.h"
#include "common/text.h"
#include "sample/sample_random.h"
#include "sample/sample_text.h"

namespace hisconv::sample {
namespace {

// A stream of its own, apart from the model's parts, so the lists move no draw of the clinic.
constexpr std::uint64_t kNhiListPart = 101;

// Twenty columns. DrugLine writes the first seventeen and leaves the last three empty.
constexpr std::string_view kDrugHeader =
    "異動,藥品代號,藥品英文名稱,藥品中文名稱,成分,規格量,規格單位,單複方,支付價,有效起日,有效迄日,"
    "藥商,製造廠名稱,劑型,藥品分類,分類分組名稱,ATC代碼,給付規定章節,藥品代碼超連結,"
    "給付規定章節連結"
    "\n";
constexpr std::string_view kServiceHeader =
    "\xEF\xBB\xBF診療項目代碼,健保支付點數,生效起日,生效迄日,英文項目名稱,中文項目名稱,備註\r\n";

// One row of the drug list; texts UTF-8, dates as the list writes them.
struct DrugRow {
  std::string change, code, english, chinese, ingredient, amount, unit;
  std::string compound = "單方";
  std::string price, start, end;
  std::string vendor = "範例藥品股份有限公司";
  std::string maker = "範例藥品股份有限公司新竹廠";
  std::string form, drug_class = "一般學名藥", group, atc;
};

// A CSV field: quoted when it holds a comma, a quote or a line end, quotes doubled.
std::string CsvField(std::string_view text) {
  // Example: a,b becomes "a,b", and say "hi" becomes "say ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string DrugLine(const DrugRow& r) {
  const std::string* fields[] = {&r.change, &r.code,   &r.english,  &r.chinese, &r.ingredient,
                                 &r.amount, &r.unit,   &r.compound, &r.price,   &r.start,
                                 &r.end,    &r.vendor, &r.maker,    &r.form,    &r.drug_class,
                                 &r.group,  &r.atc};
  std::string line;
  // Puts a comma only between fields, never before the first.
  for (std::size_t i = 0; i < std::size(fields); ++i) line += (i ? "," : "") + CsvField(*fields[i]);
  return line + ",,,\n";  // no payment rule chapter, no links
}

// An ROC date as the drug list writes it: yyymmdd, a year before 100 padded with two blanks
// ("  840301").
std::string ListRocDate(double day) {
  // Example: 2024-04-01 gives ROC year 113 and "1130401".
  common::DateTimeParts p = common::DecodeDateTime(day);
  const int roc = p.year - 1911;
  const std::string md = ZeroPad(p.month, 2) + ZeroPad(p.day, 2);
  return roc < 100 ? "  " + ZeroPad(roc, 2) + md : ZeroPad(roc, 3) + md;
}

std::string GregorianDate(double day) {
  common::DateTimeParts p = common::DecodeDateTime(day);
  return ZeroPad(p.year, 4) + ZeroPad(p.month, 2) + ZeroPad(p.day, 2);
}

// Precondition: a valid date. The optional is dereferenced unchecked, and every caller here passes
// a fixed calendar date.
double Day(int year, int month, int day) { return *common::TryEncodeDate(year, month, day); }

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Price(double value) { return FixedText(value, 2); }

// The form, strength and group of an item as the drug list would give them.
void DescribeDrug(const CatalogueItem& it, const std::string& name, DrugRow& r) {
  // The unit is converted to UTF-8 upper case so it can be compared with "CAP".
  const std::string unit = common::ToUpperAscii(common::Cp950ToUtf8(it.unit));
  // An item without a type is treated as type 'O'.
  const char type = it.type.empty() ? 'O' : it.type[0];
  std::string group = "一般錠劑膠囊劑";
  if (type == 'H') {
    r.form = "糖漿劑";  // an oral liquid by the bottle
    r.amount = "60";
    r.unit = "ML";
    group = "口服液劑";
  } else if (type == 'L') {
    // An item counts as an eye product when its name contains "EYE" or its route is 'Y'.
    bool eye = name.find("EYE") != std::string::npos || it.route == 'Y';
    r.form = eye ? "點眼液劑" : "乳膏劑";
    r.amount = "5";
    r.unit = eye ? "ML" : "GM";
    group = eye ? "眼用製劑" : "外用軟膏劑";
  } else if (type == 'I' || type == 'V') {
    r.form = "注射劑";
    r.amount = "1";
    r.unit = "ML";
    group = type == 'V' ? "疫苗" : "注射劑";
  } else {
    r.form = unit == "CAP" ? "膠囊劑" : "錠劑";
  }
  // For a tablet named PANADOL this gives "PANADOL , 一般錠劑膠囊劑 , 1.00 MG".
  r.group = name + " , " + group + " , 1.00 MG";
  // Only a vaccine whose UTF-8 name holds the given word gets an ATC code; every other item leaves
  // it empty.
  if (type == 'V' && common::Cp950ToUtf8(it.name).find("流感") != std::string::npos) {
    r.atc = "J07BB02";
  }
}

class ListWriter {
 public:
  ListWriter(SampleClinic& c, const std::filesystem::path& out)
      : c_(c), out_(out), rng_(SampleRandom::Stream(c.options.seed, kNhiListPart)) {}

  void Write() {
    // The list folder must exist before any list is saved.
    common::CreateFolders(out_ / kNhiListFolder);
    Drugs();
    Services();
    Materials();
  }

 private:
  // Adds to a summary counter, creating the key on first use.
  void Count(const std::string& key, long long n) { c_.summary.counts[key] += n; }

  void Drugs() {
    std::vector<const CatalogueItem*> items;
    std::set<std::string> seen;
    for (const CatalogueItem& it : c_.catalogue) {
      // Only drug items with an NHI code, and never the code "E2".
      if (it.claim_kind != '1' || it.nhi_code.empty() || it.nhi_code == "E2") continue;
      // The first catalogue item of each code, compared in upper case, is kept.
      if (seen.insert(common::ToUpperAscii(it.nhi_code)).second) items.push_back(&it);
    }
    // The last tablet loses its payment shortly before today.
    const CatalogueItem* terminated = nullptr;
    // Picks the last item in list order whose type is exactly "O"; when there is none, no drug is
    // terminated.
    for (const CatalogueItem* it : items) {
      if (it->type == "O") terminated = it;
    }
    std::string text(kDrugHeader);
    long long rows = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const CatalogueItem& it = *items[i];
      const std::string name = common::Cp950ToUtf8(it.name);
      DrugRow r;
      r.code = it.nhi_code;
      // A name with any non-ASCII byte is replaced in English by "ITEM " plus the code.
      r.english = IsAscii(name) ? name : "ITEM " + it.nhi_code;
      r.chinese = name;
      r.ingredient = r.english;
      DescribeDrug(it, name, r);
      // The price in force since before the clinic opened, and what came before it, oldest
      // first.
      const double current = c_.opening_day - static_cast<double>(rng_.Range(30, 720));
      // Items 3, 10, 17 and so on get an unpaid period just before the current price.
      const bool suspended = i % 7 == 3;
      std::vector<DrugRow> periods;
      // Items 0, 5, 10 and so on also get a 1995 to 2010 period.
      if (i % 5 == 0) {
        DrugRow first = r;  // listed since the NHI began: dates before ROC year 100
        first.price = Price(it.price * 1.5 + 1);
        first.start = ListRocDate(Day(1995, 3, 1));
        first.end = ListRocDate(Day(2010, 12, 31));
        periods.push_back(first);
      }
      // Every third item has an older price. For item 3, which is also suspended, it ends at
      // current - 121, so the pause fills current - 120 to current - 1.
      if (i % 3 == 0) {
        DrugRow older = r;
        older.change = "Y";
        older.price = Price(it.price * 1.2 + 0.5);
        older.start = ListRocDate(Day(2011, 1, 1));
        older.end = ListRocDate(current - (suspended ? 121 : 1));
        periods.push_back(older);
      }
      if (suspended) {
        DrugRow pause = r;  // a period without payment before the current one
        pause.price = "-";
        pause.start = ListRocDate(current - 120);
        pause.end = ListRocDate(current - 1);
        periods.push_back(pause);
      }
      r.price = Price(it.price);
      r.start = ListRocDate(current);
      r.end = "9991231";
      // The terminated drug's current row ends 61 days before today, and a zero-price row from 60
      // days before today follows it.
      if (&it == terminated) {
        r.end = ListRocDate(c_.today - 61);
        periods.push_back(r);
        r.price = "0.00";
        r.start = ListRocDate(c_.today - 60);
        r.end = "9991231";
        Count("nhi_drug_terminated", 1);
      }
      periods.push_back(r);
      // The NHI's list gives the newest row of a code first.
      for (auto p = periods.rbegin(); p != periods.rend(); ++p) text += DrugLine(*p);
      // Every period of a code is a row of its own.
      rows += static_cast<long long>(periods.size());
    }
    Save(kNhiDrugList, text);
    Count("nhi_drug_rows", rows);
    Count("nhi_drug_codes", static_cast<long long>(items.size()));
  }

  void Services() {
    struct Service {
      std::string code, name;
      double points;
      std::string english{};
    };
    // The consultation fee always leads the list. Pre-seeding `seen` with its code keeps a
    // catalogue entry with the same code from appearing twice.
    std::vector<Service> services = {
        {"00109C", "西醫基層門診診察費", 364, "Outpatient consultation fee, clinic"}};
    std::set<std::string> seen = {"00109C"};
    for (const CatalogueItem& it : c_.catalogue) {
      if (it.claim_kind != '2' || it.nhi_code.empty()) continue;
      if (seen.insert(common::ToUpperAscii(it.nhi_code)).second) {
        // Catalogue services have no English name, so their English column falls back to the name
        // or to "Item " plus the code.
        services.push_back({it.nhi_code, common::Cp950ToUtf8(it.name), it.price});
      }
    }
    std::string text(kServiceHeader);
    long long rows = 0;
    for (std::size_t i = 0; i < services.size(); ++i) {
      const Service& s = services[i];
      const std::string english = !s.english.empty() ? s.english
                                  : IsAscii(s.name)  ? s.name
                                                     : "Item " + s.code;
      auto line = [&](double points, std::string_view start, std::string_view end) {
        // Points are written without decimals. The empty remark column closes each line.
        text += CsvField(s.code) + "," + FixedText(points, 0) + "," + std::string(start) + "," +
                std::string(end) + "," + CsvField(english) + "," + CsvField(s.name) + ",\r\n";
        ++rows;
      };
      // The current points apply from a year before opening and stay open, ending 29101231.
      const std::string revised = GregorianDate(c_.opening_day - 365);
      line(s.points, revised, "29101231");
      // Services at even positions, starting with the consultation fee, get an older row at 95% of
      // the points. It runs from 2005-07-01 to the day before the current row starts.
      if (i % 2 == 0) {
        line(s.points * 0.95, GregorianDate(Day(2005, 7, 1)), GregorianDate(c_.opening_day - 366));
      }
    }
    Save(kNhiServiceList, text);
    Count("nhi_service_rows", rows);
    Count("nhi_service_codes", static_cast<long long>(services.size()));
  }

  // The fixed-width Big5 list: four lines of title and captions, then one line of 1244 bytes per
  // item (code 2-13, name 17-161, unit 1168-1175, points 1179-1188, start 1192-1201 as
  // yyy/mm/dd, end 1235-1244, blank while open).
  void Materials() {
    // The captions are converted to cp950 because catalogue names and units are already cp950.
    std::string text = common::Utf8ToCp950(
        "健保特殊材料品項\r\n欄位格式說明(範例)\r\n"
        "特材代碼     中英文品名                                    單位  支付點數  生效日期\r\n"
        "------------------------------------------------------------------------------\r\n");
    std::set<std::string> seen;
    for (const CatalogueItem& it : c_.catalogue) {
      if (it.claim_kind != '3' || it.nhi_code.empty()) continue;
      if (!seen.insert(common::ToUpperAscii(it.nhi_code)).second) continue;
      // Starts as 1244 blanks; `put` takes 1-based columns and cuts its text to the width at a
      // character boundary.
      std::string line(1244, ' ');
      auto put = [&](std::size_t column, std::size_t width, const std::string& cp950) {
        line.replace(column - 1, std::min(width, cp950.size()),
                     common::CutBytes(cp950, common::CharBoundary(cp950, width)));
      };
      put(2, 12, it.nhi_code);
      put(17, 145, it.name);
      put(1168, 8, it.unit);
      put(1179, 10, FixedText(it.price, 2));
      // Every material takes effect 400 days before opening, written as ROC yyy/mm/dd, and its end
      // columns stay blank.
      common::DateTimeParts p = common::DecodeDateTime(c_.opening_day - 400);
      put(1192, 10,
          ZeroPad(p.year - 1911, 3) + "/" + ZeroPad(p.month, 2) + "/" + ZeroPad(p.day, 2));
      text += line + "\r\n";
    }
    Save(kNhiMaterialList, text);
    Count("nhi_material_codes", static_cast<long long>(seen.size()));
  }

  // The summary records the path relative to the output folder.
  void Save(std::string_view name, const std::string& text) {
    common::WriteFileAtomically(out_ / kNhiListFolder / name, text);
    c_.summary.lists["files"].push_back(std::string(kNhiListFolder) + "/" + std::string(name));
  }

  SampleClinic& c_;
  std::filesystem::path out_;
  SampleRandom rng_;
};

// Parts of made-up drug names for the benchmark list.
constexpr std::string_view kSyllables[] = {"妥", "安", "康", "寧", "舒", "樂", "利", "平", "克",
                                           "得", "適", "泰", "佳", "美", "優", "清", "順", "達"};
constexpr std::string_view kLatin[] = {"TO", "LA", "MI", "CE", "RO", "PA", "XI", "NO",
                                       "VA", "DE", "SU", "FE", "LO", "ZA", "TI", "BE"};
constexpr std::string_view kForms[] = {"錠劑",   "膜衣錠", "膠囊劑",   "糖衣錠", "糖漿劑",
                                       "乳膏劑", "注射劑", "點眼液劑", "軟膏劑", "內服液劑"};

}  // namespace

// Writes all three lists into the list folder under `out`.
void WriteNhiLists(SampleClinic& clinic, const std::filesystem::path& out) {
  ListWriter(clinic, out).Write();
}

// Writes exactly `rows` data lines and returns how many codes they cover.
std::size_t WriteSyntheticDrugList(const std::filesystem::path& path, std::size_t rows,
                                   std::uint64_t seed) {
  SampleRandom rng = SampleRandom::Stream(seed, kNhiListPart, 1);
  std::string text(kDrugHeader);
  // Reserves about 330 bytes per row so the text is seldom reallocated.
  text.reserve(rows * 330);
  std::size_t written = 0, codes = 0;
  while (written < rows) {
    ++codes;
    DrugRow r;
    // The running count of codes in the middle keeps every code distinct.
    r.code = std::string(1, "ABNX"[rng.Below(4)]) + (rng.Chance(1, 2) ? "C" : "B") +
             ZeroPad(static_cast<long long>(codes), 5) + ZeroPad(rng.Range(100, 399), 3);
    std::string latin, chinese;
    for (int k = rng.Range(2, 4); k > 0; --k) latin += kLatin[rng.Below(std::size(kLatin))];
    for (int k = rng.Range(2, 3); k > 0; --k)
      chinese += kSyllables[rng.Below(std::size(kSyllables))];
    const int strength = rng.Range(1, 50) * 5;
    r.form = std::string(kForms[rng.Below(std::size(kForms))]);
    r.english = latin + " " + std::to_string(strength) + "MG";
    // Takes the last three bytes of the form, which is its final character in UTF-8 for each entry
    // of kForms.
    r.chinese = chinese + r.form.substr(r.form.size() - 3) + std::to_string(strength) + "毫克";
    // One name in fifty is quoted, so CsvField's quote doubling is exercised.
    if (rng.Chance(1, 50)) r.chinese = "\"" + chinese + "\" " + r.chinese;  // doubled quotes
    r.ingredient = latin + " " + std::to_string(strength) + " MG";
    r.group = latin + " , " + r.form + " , " + std::to_string(strength) + ".00 MG";
    if (r.form == "糖漿劑" || r.form == "內服液劑") {
      r.amount = "60";
      r.unit = "ML";
    }
    // One code in a hundred becomes a vaccine injection. Otherwise one in two hundred gets
    // N07BA03, and the rest get a random N0 code.
    if (rng.Chance(1, 100)) {
      r.form = "注射劑";
      r.chinese = chinese + "疫苗";
      r.atc = "J07BB02";
    } else if (rng.Chance(1, 200)) {
      r.atc = "N07BA03";
    } else {
      r.atc = "N0" + std::to_string(rng.Range(1, 7)) + "AB" + ZeroPad(rng.Range(1, 30), 2);
    }
    if (rng.Chance(1, 10)) r.compound = "複方";
    // One to four periods, the newest first, as the NHI lists them.
    const std::size_t periods =
        std::min<std::size_t>(rows - written, static_cast<std::size_t>(rng.Range(1, 4)));
    // An end of 0 marks the open, newest period, written as 9991231.
    double end = 0;  // open
    // The newest period starts up to 3000 days before 2024-04-01.
    double start = Day(2024, 4, 1) - static_cast<double>(rng.Range(0, 3000));
    for (std::size_t p = 0; p < periods; ++p) {
      DrugRow row = r;
      // The change mark is only ever drawn for older rows.
      row.change = p > 0 && rng.Chance(1, 3) ? "Y" : "";
      row.start = ListRocDate(start);
      row.end = end == 0 ? "9991231" : ListRocDate(end);
      const double price = static_cast<double>(rng.Range(10, 50000)) / 100;
      // Only the newest row may carry 0.00, one in thirty. Any row may be unpaid ("-"), one in
      // eighty.
      row.price = p == 0 && rng.Chance(1, 30) ? "0.00" : rng.Chance(1, 80) ? "-" : Price(price);
      text += DrugLine(row);
      ++written;
      // Each older period ends the day before the newer one starts and begins 200 to 2500 days
      // earlier, never before 1995-03-01.
      end = start - 1;
      start = std::max(Day(1995, 3, 1), start - static_cast<double>(rng.Range(200, 2500)));
      // Once the start is held at 1995-03-01, the next period would be empty, so the code ends
      // with fewer periods.
      if (end <= start) break;
    }
  }
  // Saved in one atomic write, so the file appears only whole.
  common::WriteFileAtomically(path, text);
  return codes;
}

}  // namespace hisconv::sample
