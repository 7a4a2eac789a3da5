/*
 * Installs the program's packages into MX and DX of Kestro\OPD.mdb. These are home-care,
 * vaccination, quit-smoking, preventive-care, AIDS and asthma items listed in MXsetup.ini or read
 * from the NHI reference MX.mdb, plus a few fixed orders. Installer holds the open tables and
 * applies two rules: TakeOver updates the MX row with the item's INSUcode or appends a full new
 * row, and ApplyDiagnosis updates or adds the DX row of an ICD10 code and marks it common. When
 * TakeOver renames a clinic row whose Tname held a source code, that code is written to data.ini
 * [DUPMX], and data.ini is saved only then. InstallPackages fixes the order of the packages, with
 * the order sets of PERSONAL.MDB installed before the last two.
 */
#include "reference/packages.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/date_time.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/jet_database.h"
#include "reference/order_sets.h"
#include "reference/preventive_sets.h"

namespace hisconv::reference {

namespace {

using namespace hisconv::literals;
using data::JetDatabase;
using data::Recordset;

// The value of one MX column; a double is a currency amount.
using ColumnValue = std::variant<std::string, std::int64_t, double, bool>;
using Columns = std::vector<std::pair<std::string_view, ColumnValue>>;

// Columns are written in list order. Literals in the lists are wrapped as std::string or
// std::int64_t so they select the intended alternative, rather than a string literal converting to
// bool.
void SetColumns(Recordset& table, const Columns& columns) {
  for (const auto& [column, value] : columns) {
    if (auto* text = std::get_if<std::string>(&value)) {
      table.SetText(column, *text);
    } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
      table.SetInteger(column, *integer);
    } else if (auto* amount = std::get_if<double>(&value)) {
      table.SetCurrency(column, *amount);
    } else {
      table.SetBoolean(column, std::get<bool>(value));
    }
  }
}

// What a new MX row of a package carries; the defaults are those of a fixed order.
struct PackageOrder {
  std::string mx_class = "OPD";
  std::string sname;
  std::string cname;
  std::string ename;  // Aname and Tname
  double cost = 0;
  double selfprice = 0;
  double insuprice = 0;
  // −1 unless InstallReferenceOrders passes the mark its common_of gives.
  std::int64_t common = -1;
  std::int64_t perunit = 0;
  std::int64_t unit = 8;
  std::int64_t status = 0;
  std::string indication;
  std::string document;
  std::string content;
  std::string class2;
  std::string start_date;
  std::string end_date;
};

// The full column set of a new row. Columns not taken from `o` are emptied, IsComPlex is false and
// RateIndex 0, so no value is left to the table's defaults.
Columns NewRowColumns(const std::string& code, const PackageOrder& o) {
  return {{"class", o.mx_class},
          {"Sname", o.sname},
          {"Cname", o.cname},
          {"Aname", o.ename},
          {"Tname", o.ename},
          {"cost", o.cost},
          {"selfprice", o.selfprice},
          {"INSUprice", o.insuprice},
          {"INSUcode", code},
          {"common", o.common},
          {"perunit", o.perunit},
          {"unit", o.unit},
          {"status", o.status},
          {"Ocode", std::string()},
          {"Scode", std::string()},
          {"warning", std::string()},
          {"OralTablet", std::string()},
          {"UseMethod", std::string()},
          {"ChangetoMXname", std::string()},
          {"ChangetoMXcode", std::string()},
          {"indication", o.indication},
          {"document", o.document},
          {"content", o.content},
          {"IsComPlex", false},
          {"RateIndex", std::int64_t{0}},
          {"class2", o.class2},
          {"StartDate", o.start_date},
          {"EndDate", o.end_date}};
}

// The row of the NHI reference's OPD table for a code.
struct Reference {
  std::string cname;
  std::string ename;
  double price = 0;
  std::string start_date;  // ROC text, empty for no date
  std::string end_date;
};

// A decimal text as a number; 0 when it is not one.
double DecimalOrZero(std::string_view text) {
  // from_chars rejects a leading '+', hence its removal. E.g. " +12.5 " gives 12.5, while "12.5"
  // followed by other text gives 0 because the parse must cover the whole text.
  std::string_view t = common::Trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  bool whole = ec == std::errc{} && ptr == t.data() + t.size() && !t.empty();
  // from_chars also accepts "inf" and "nan"; the finiteness check turns them into 0.
  return whole && std::isfinite(value) ? value : 0;
}

// The ROC text of a reference date; a date that could not be read stays empty rather than
// becoming the ROC text of day 0, which no reader takes for a date.
std::string RocTextOfYmd(std::string_view text, common::UiPort& ui) {
  // YmdToDate returns 0 for any text it cannot read, which is the case mapped to empty here.
  double date = YmdToDate(text, ui);
  return date == 0 ? std::string() : common::DateToRoc(date);
}

// Used as the short name when a package key has no value.
const std::string& kUnknownName = "不明"_b5;

// Holds references to the open databases, tables and INI files of one InstallPackages run and owns
// none of them, so they must stay open until its last call. Its only state of its own is whether
// data.ini gained a DUPMX entry.
class Installer {
 public:
  Installer(JetDatabase& nhi, JetDatabase& master, Recordset& mx, Recordset& dx,
            const common::IniFile& package_list, common::IniFile& data_ini, common::UiPort& ui)
      : nhi_(nhi),
        master_(master),
        mx_(mx),
        dx_(dx),
        package_list_(package_list),
        data_ini_(data_ini),
        ui_(ui) {}

  bool data_ini_changed() const { return data_ini_changed_; }

  // The orders and then the diagnoses of package `p`.
  void InstallIniPackage(const std::string& p) {
    // Orders first, with common mark 0 and class2 set to the package name, then the diagnoses of
    // the matching section.
    InstallReferenceOrders(p + "套件處置"_b5, p, [](const std::string&) { return 0; });
    std::string section = p + "套件診斷"_b5;
    for (const common::IniEntry& entry : package_list_.ReadSection(section)) {
      std::string code(common::Trim(entry.key));
      std::string name = package_list_.ReadString(section, entry.key, kUnknownName);
      std::string ename, cname;
      // Names come from the ICD10CM master. A code missing there is still applied to DX, with
      // empty English and Chinese names.
      Recordset found = master_.Select("select * from DX where ICD10=?", {code});
      if (!found.AtEnd()) {
        ename = std::string(common::Trim(found.FieldByName("ename").AsText()));
        cname = std::string(common::Trim(found.FieldByName("Cname").AsText()));
      }
      ApplyDiagnosis(code, name, ename, cname);
    }
  }

  // The reference-based orders of a section: each key a code, its value the short name.
  template <typename CommonOf>
  void InstallReferenceOrders(const std::string& section, const std::string& class2,
                              CommonOf common_of) {
    for (const common::IniEntry& entry : package_list_.ReadSection(section)) {
      std::string code(common::Trim(entry.key));
      std::string name = package_list_.ReadString(section, entry.key, kUnknownName);
      std::optional<Reference> ref = LookUpReference(code);
      // Codes without a reference row are skipped after LookUpReference has shown its message.
      if (!ref) continue;
      std::int64_t common_mark = common_of(code);
      // An existing row gets only these columns and keeps the rest, such as Ocode, Scode and unit.
      // A new row gets the full set from NewRowColumns.
      Columns update = {{"Sname", name},
                        {"Cname", ref->cname},
                        {"Aname", ref->ename},
                        {"Tname", ref->ename},
                        {"common", common_mark},
                        {"cost", ref->price},
                        {"selfprice", ref->price},
                        {"INSUprice", ref->price},
                        {"status", std::int64_t{0}},
                        {"class", std::string("OPD")},
                        {"class2", class2},
                        {"StartDate", ref->start_date},
                        {"EndDate", ref->end_date}};
      PackageOrder order;
      order.sname = name;
      order.cname = ref->cname;
      order.ename = ref->ename;
      order.cost = order.selfprice = order.insuprice = ref->price;
      order.common = common_mark;
      order.class2 = class2;
      order.start_date = ref->start_date;
      order.end_date = ref->end_date;
      TakeOver(code, update, NewRowColumns(code, order));
    }
  }

  // Order A2001C, priced from the reference.
  void InstallFluVaccination() {
    std::string code = "A2001C";
    std::string name = "流感疫苗接種處置費"_b5;
    std::optional<Reference> ref = LookUpReference(code);
    if (!ref) return;
    // The update leaves an existing row's common mark alone; only a new row gets the default −1.
    Columns update = {{"Sname", name},
                      {"Cname", name},
                      {"Aname", name},
                      {"Tname", name},
                      {"cost", ref->price},
                      {"selfprice", ref->price},
                      {"INSUprice", ref->price},
                      {"status", std::int64_t{0}},
                      {"class", std::string("OPD")},
                      {"class2", "套件"_b5},
                      {"StartDate", ref->start_date},
                      {"EndDate", ref->end_date}};
    PackageOrder order;
    order.sname = order.cname = order.ename = name;
    order.cost = order.selfprice = order.insuprice = ref->price;
    order.class2 = "套件"_b5;
    order.start_date = ref->start_date;
    order.end_date = ref->end_date;
    TakeOver(code, update, NewRowColumns(code, order));
  }

  // An order of fixed names, price and dates, without the reference.
  void InstallFixedOrder(const std::string& code, const std::string& name, double price,
                         std::int64_t status, const std::string& class2) {
    // No reference lookup is made, so the item is installed even when MX.mdb lacks it. E.g. V0018V
    // is given price 0 and status 8, a bit BuildOrderSets prices at 0.
    Columns update = {{"Sname", name},
                      {"Cname", name},
                      {"Aname", name},
                      {"Tname", name},
                      {"cost", price},
                      {"selfprice", price},
                      {"INSUprice", price},
                      {"class", std::string("OPD")},
                      {"status", status},
                      {"class2", class2},
                      {"StartDate", std::string("1070101")},
                      {"EndDate", std::string("9990101")}};
    PackageOrder order;
    order.sname = order.cname = order.ename = name;
    order.cost = order.selfprice = order.insuprice = price;
    order.status = status;
    order.class2 = class2;
    order.start_date = "1070101";
    order.end_date = "9990101";
    TakeOver(code, update, NewRowColumns(code, order));
  }

  // The vaccines of the reference: the influenza and pneumococcal ones (first group) or the
  // others. Update and new row alike carry the whole column set.
  void InstallVaccines(Recordset& vaccines, bool first_group) {
    // Starts from First on each call, so the same Select serves both groups.
    for (vaccines.First(); !vaccines.AtEnd(); vaccines.Next()) {
      std::string note = vaccines.FieldByName("MEMONOTE").AsText();
      bool in_first = common::ContainsText(note, "流感疫苗"_b5) ||
                      common::ContainsText(note, "肺炎鏈球菌疫苗"_b5);
      if (in_first != first_group) continue;
      std::string code(common::Trim(vaccines.FieldByName("INSUcode").AsText()));
      // Rows without a code are skipped.
      if (code.empty()) continue;
      PackageOrder order;
      order.mx_class = "inj";
      order.sname = order.cname = vaccines.FieldByName("Sname").AsText();
      order.ename = vaccines.FieldByName("ENAME").AsText();
      order.selfprice = vaccines.FieldByName("selfprice").AsCurrency();
      order.perunit = 4;
      order.unit = 6;
      order.class2 = "vaccine";
      // An unreadable start date leaves StartDate empty.
      order.start_date = RocTextOfYmd(vaccines.FieldByName("STARTDATE").AsText(), ui_);
      // First-group vaccines keep the note as document and no end date. The others put it in
      // indication, get a lot-number document, a content of specification plus unit and a fixed
      // end date.
      if (first_group) {
        order.document = note;
      } else {
        order.indication = note;
        order.document = "疫苗批號[]"_b5 + vaccines.FieldByName("DXSALES").AsText();
        order.content = vaccines.FieldByName("SPECIFICATION").AsText() +
                        vaccines.FieldByName("SPEUNIT").AsText();
        order.end_date = "9990101";
      }
      Columns columns = NewRowColumns(code, order);
      // The same full column set serves update and new row, so an existing row is overwritten in
      // every column, INSUcode included.
      TakeOver(code, columns, columns);
    }
  }

  // The quit-smoking drugs of the reference; each code is also listed in `kestro_ini` as one
  // that the client's update check leaves alone.
  void InstallQuitSmokingDrugs(common::IniFile& kestro_ini) {
    Recordset drugs = nhi_.Select("select * from QuitSmoke");
    for (; !drugs.AtEnd(); drugs.Next()) {
      std::string code(common::Trim(drugs.FieldByName("INSUcode").AsText()));
      if (code.empty()) continue;
      std::string cname = drugs.FieldByName("Cname").AsText();
      std::string content = drugs.FieldByName("content").AsText();
      // Patches become topical with unit 8, all others oral with unit 1.
      bool patch = common::ContainsText(cname, "貼片"_b5);
      PackageOrder order;
      order.mx_class = patch ? "topical" : "oral";
      order.sname = drugs.FieldByName("Ename").AsText();
      order.cname = cname;
      order.ename = drugs.FieldByName("ENAME").AsText();
      order.insuprice = drugs.FieldByName("PRICE").AsCurrency();
      order.perunit = 2;
      order.unit = patch ? 8 : 1;
      // The test upper-cases the content, so any case of "nicotine" sets the status.
      order.status = common::ContainsText(common::ToUpperAscii(content), "NICOTINE") ? 8192 : 0;
      order.content = content;
      order.class2 = "戒菸"_b5;
      order.start_date = "1030301";
      // A code that cannot be written as an INI key is still installed, only not listed. The
      // caller saves `kestro_ini` afterwards.
      if (IsWritableKey(code)) kestro_ini.WriteString("更新檢測除外醫令"_b5, code, "Y");
      Columns columns = NewRowColumns(code, order);
      TakeOver(code, columns, columns);
    }
  }

  // The diagnosis rule: the DX row of `code` listed and marked common with these names, added
  // when it is missing.
  void ApplyDiagnosis(const std::string& code, const std::string& sname, const std::string& ename,
                      const std::string& cname) {
    // An existing row keeps its ICD10, reftext, department and sort columns; a new row starts them
    // empty or zero.
    if (dx_.Locate("ICD10", code)) {
      dx_.Edit();
    } else {
      dx_.Append();
      SetColumns(dx_, {{"ICD10", code},
                       {"reftext", std::string()},
                       {"department", std::string()},
                       {"SORTNUM", std::int64_t{0}},
                       {"SORTPOWER", std::int64_t{0}},
                       {"SORTSCORE", std::int64_t{0}}});
    }
    // Set in both cases, so an existing row also loses its keywords and Scode.
    SetColumns(dx_, {{"bList", true},
                     {"common", true},
                     {"status", std::int64_t{0}},
                     {"Scode", std::string()},
                     {"Sname", sname},
                     {"Ename", ename},
                     {"Cname", cname},
                     {"keyword1", std::string()},
                     {"keyword2", std::string()},
                     {"keyword3", std::string()},
                     {"keyword4", std::string()}});
    dx_.Post();
  }

 private:
  // The reference row of `code`, or nullopt after telling the user to enter the item by hand.
  std::optional<Reference> LookUpReference(const std::string& code) {
    Recordset row = nhi_.Select("select * from OPD where INSUcode=?", {code});
    if (row.AtEnd()) {
      // One message per missing code; the caller then skips the item.
      ui_.ShowMessage("MX.MDB 資料庫裡找不到健保處置碼:"_b5 + code + ",請手動輸入"_b5);
      return std::nullopt;
    }
    Reference ref;
    ref.cname = row.FieldByName("CNAME").AsText();
    ref.ename = row.FieldByName("ENAME").AsText();
    // The reference price passes through single precision, as the client has always held it.
    auto price = static_cast<float>(DecimalOrZero(row.FieldByName("PRICE").AsText()));
    // Example: PRICE "0.1" becomes float 0.100000001490116…, and rounding to 4 decimals gives back
    // 0.1.
    ref.price = RoundToDecimals(4, static_cast<double>(price));
    ref.start_date = RocTextOfYmd(row.FieldByName("STARTDATE").AsText(), ui_);
    ref.end_date = RocTextOfYmd(row.FieldByName("ENDDATE").AsText(), ui_);
    return ref;
  }

  // The take-over rule: the MX row of the code gets `update`, or a new row `new_row` is added.
  void TakeOver(const std::string& code, const Columns& update, const Columns& new_row) {
    // RecordSourceCode runs before Edit, while the located row still shows its former class2 and
    // Tname.
    if (mx_.Locate("INSUcode", code)) {
      RecordSourceCode(code, update);
      mx_.Edit();
      SetColumns(mx_, update);
    } else {
      mx_.Append();
      SetColumns(mx_, new_row);
    }
    mx_.Post();
  }

  // A clinic row (no package yet) whose Tname holds the source system's order code loses that
  // code when the package renames it; DUPMX keeps the way from the source code to the row.
  void RecordSourceCode(const std::string& code, const Columns& update) {
    // A row with class2 already set counts as a package row, and its Tname is not recorded.
    if (!mx_.FieldByName("class2").AsText().empty()) return;
    std::string former(common::Trim(mx_.FieldByName("Tname").AsText()));
    // Nothing is recorded for an empty Tname, one equal to the code, or one that would not read
    // back as an INI key.
    if (former.empty() || common::EqualsIgnoreCase(former, code) || !IsWritableKey(former)) return;
    // When the update keeps the same Tname there is no rename to record. Every caller gives Tname
    // as a string; another alternative would throw std::bad_variant_access.
    for (const auto& [column, value] : update) {
      if (column == "Tname" && common::EqualsIgnoreCase(std::get<std::string>(value), former)) {
        return;
      }
    }
    // BuildOrderSets' FindItem reads this entry and looks the code up in MX.INSUcode, so the
    // source code still reaches the renamed row.
    data_ini_.WriteString("DUPMX", former, code);
    data_ini_changed_ = true;
  }

  // True when the text reads back as the key of an INI line.
  static bool IsWritableKey(std::string_view key) {
    // E.g. "A=B" and "[A" are rejected, since they would read back as a value split or a section
    // header.
    return !key.empty() && key.find_first_of("=\r\n") == std::string_view::npos &&
           key.find('\0') == std::string_view::npos && key.front() != '[' && key.front() != ';';
  }

  JetDatabase& nhi_;
  JetDatabase& master_;
  Recordset& mx_;
  Recordset& dx_;
  const common::IniFile& package_list_;
  common::IniFile& data_ini_;
  common::UiPort& ui_;
  bool data_ini_changed_ = false;
};

// These four services get common mark 0 in the quit-smoking package; its other orders get −1.
bool IsQuitSmokingService(const std::string& code) {
  for (std::string_view service : {"E1009D", "E1010D", "E1011C", "E1012C"}) {
    if (code == service) return true;
  }
  return false;
}

}  // namespace

double YmdToDate(std::string_view text, common::UiPort& ui) {
  // Any length other than 8 returns 0 without a message.
  if (text.size() != 8) return 0;
  auto number = [text](std::size_t at, std::size_t count, int fallback) {
    int value = 0;
    const char* first = text.data() + at;
    const char* last = first + count;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // An unreadable part falls back: year to 0, month and day to 1. E.g. a non-digit month part
    // yields month 1.
    return ec == std::errc{} && ptr == last ? value : fallback;
  };
  std::optional<double> date =
      common::TryEncodeDate(number(0, 4, 0), number(4, 2, 1), number(6, 2, 1));
  // Only a combination TryEncodeDate rejects is reported, by message; the result is 0 then as
  // well.
  if (!date) {
    ui.ShowMessage(std::string(text) + " 不能轉換成日期單位"_b5);
    return 0;
  }
  return *date;
}

void InstallPackages(const common::ConversionFolders& folders, const common::Clock& clock,
                     common::UiPort& ui) {
  // KESTRO.INI of the target's Kestro folder, not of the program folder. The category names are
  // saved first, so they survive a later throw.
  std::filesystem::path kestro = common::ResolveForWrite(folders.target_root, "Kestro");
  common::IniFile kestro_ini = common::IniFile::Load(common::ResolveForWrite(kestro, "KESTRO.INI"));
  kestro_ini.WriteString("自訂處置分類2"_b5, "CmxFun7", "套件"_b5);
  kestro_ini.WriteString("自訂處置分類2"_b5, "CmxFun8", "vaccine");
  kestro_ini.Save();

  common::IniFile package_list =
      common::IniFile::Load(common::ResolveForWrite(folders.program_folder, "MXsetup.ini"));
  // Without a data.ini path an empty in-memory file is used, so DUPMX entries still collect.
  common::IniFile data_ini =
      folders.data_ini.empty() ? common::IniFile() : common::IniFile::Load(folders.data_ini);
  JetDatabase nhi = JetDatabase::Open(folders.program_folder / "MX.mdb");
  JetDatabase master = JetDatabase::Open(folders.program_folder / "ICD10CM.MDB");
  JetDatabase opd = JetDatabase::Open(kestro / "OPD.mdb");
  Recordset dx = opd.OpenTable("DX");
  Recordset mx = opd.OpenTable("MX");
  Installer installer(nhi, master, mx, dx, package_list, data_ini, ui);

  installer.InstallIniPackage("居家醫療"_b5);
  installer.InstallFluVaccination();
  // One recordset for both vaccine groups, closed after the second.
  Recordset vaccines = nhi.Select("select * from Vaccine");
  installer.InstallVaccines(vaccines, /*first_group=*/true);
  installer.ApplyDiagnosis("Z23", "疫苗接種"_b5, "Encounter for immunization",
                           "來院接受疫苗接種"_b5);
  installer.InstallFixedOrder("A2051C", "小兒疫苗接種處置費"_b5, 100, 0, "vaccine");
  installer.InstallFixedOrder("A2052C", "小兒疫苗接種處置費(低)"_b5, 100, 0, "套件"_b5);
  installer.InstallVaccines(vaccines, /*first_group=*/false);
  vaccines.Close();
  installer.ApplyDiagnosis("Z23", "疫苗接種"_b5, "Encounter for immunization",
                           "來院接受疫苗接種"_b5);
  // Quit-smoking services get common mark 0 and the other orders of the package −1.
  installer.InstallReferenceOrders("戒菸治療套件處置"_b5, "套件"_b5, [](const std::string& code) {
    return IsQuitSmokingService(code) ? 0 : -1;
  });
  installer.ApplyDiagnosis("F17200", "戒菸治療"_b5,
                           "Nicotine dependence, unspecified,uncomplicated",
                           "未明示尼古丁依賴，無併發症"_b5);
  installer.InstallQuitSmokingDrugs(kestro_ini);
  // Saves the update-check exclusions written by InstallQuitSmokingDrugs.
  kestro_ini.Save();
  installer.InstallIniPackage("預防保健"_b5);
  installer.InstallFixedOrder("V0018V", "口腔黏膜確診追蹤"_b5, 0, 8, "");

  JetDatabase personal = JetDatabase::Open(kestro / "PERSONAL.MDB");
  // Shares the open MX recordset, so it sees the rows installed so far but not those of the last
  // two packages.
  InstallOrderSets(package_list, personal, mx, clock, ui);
  personal.Close();

  installer.InstallIniPackage("愛滋病"_b5);
  installer.InstallIniPackage("氣喘醫療"_b5);
  mx.Close();
  dx.Close();
  opd.Close();
  master.Close();
  nhi.Close();
  // data.ini is written only when a DUPMX entry was added.
  if (installer.data_ini_changed()) data_ini.Save();
}

}  // namespace hisconv::reference
