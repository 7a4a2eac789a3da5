/*
 * Backs the diagnosis page. Rows of DX are gathered into a group held in DxPage, whose fields
 * carry the group's shared short name, chronic setting, common flag, departments and keywords.
 * ConfirmGroup validates these and writes them to every row of the group. TakeRow,
 * TakeRowsByIcdHead and TakeRowsBySname add rows through AddGroupRow, which fills the shared
 * fields from the rows taken, and ClearGroup resets them all. Each call that reads or writes opens
 * its own connection to the master. The other functions serve the keyword list, the preview of
 * listed names per department and a filtered search of DX.
 */
#include "diagnosis/dx_editor.h"

#include <algorithm>

#include "common/error.h"
#include "common/tables.h"
#include "common/text.h"
#include "data/jet_database.h"

namespace hisconv::diagnosis {

using data::JetDatabase;
using data::Recordset;
using data::Value;
using namespace hisconv::literals;

namespace {

JetDatabase OpenMaster(const MasterContext& context) {
  return JetDatabase::Open(MasterPath(context));
}

bool InGroup(const DxPage& page, std::string_view code) {
  return std::any_of(page.CselList.begin(), page.CselList.end(),
                     [&](const DxGroupRow& r) { return r.ICD10 == code; });
}

// Steps 2, 3 and 6 of taking a row: the group row, the editing fields and the edit time.
void AddGroupRow(DxPage& page, const Recordset& dx) {
  // A shared field takes the first row's value while it is empty: the first chronic row sets
  // CDXlongCode, and the first row sets Cdxsname, using its Ename when Sname is null. CDXlongCheck
  // and CDXcommon become true if any row has them. CDXeditTime keeps the latest recTime, 0 meaning
  // none yet.
  DxGroupRow row;
  row.checked = dx.FieldByName("bList").AsBoolean();
  row.ICD10 = dx.FieldByName("ICD10").AsText();
  bool chronic = (dx.FieldByName("status").AsInteger() & 1) != 0;
  row.chronic = chronic ? "Y" : "";
  row.Scode = dx.FieldByName("Scode").AsText();
  data::Field sname = dx.FieldByName("Sname");
  row.Sname = sname.AsText();
  row.Ename = dx.FieldByName("Ename").AsText();
  if (chronic) {
    page.CDXlongCheck = true;
    if (page.CDXlongCode.empty()) page.CDXlongCode = row.Scode;
  }
  if (dx.FieldByName("common").AsBoolean()) page.CDXcommon = true;
  if (page.Cdxsname.empty()) page.Cdxsname = sname.IsNull() ? row.Ename : row.Sname;
  double rec_time = dx.FieldByName("recTime").AsDateTime();
  if (page.CDXeditTime == 0 || rec_time > page.CDXeditTime) page.CDXeditTime = rec_time;
  page.CselList.push_back(std::move(row));
}

// The keywords of a stored keyword text "[A][B]": split at "]", each trimmed piece without its
// first character ("["), empty ones dropped.
std::vector<std::string> KeywordsOf(std::string_view text) {
  // Example: "[A][B]" splits into "[A" and "[B", giving "A" and "B"; the empty piece after the
  // last "]" is dropped.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(']', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = common::Trim(text.substr(start, end - start));
    if (!piece.empty()) {
      // The first character may be a double-byte one when the text was typed without "[".
      std::size_t first = static_cast<unsigned char>(piece[0]) >= 0x81 && piece.size() > 1 ? 2 : 1;
      std::string keyword(piece.substr(first));
      if (!keyword.empty()) out.push_back(std::move(keyword));
    }
    start = end + 1;
  }
  return out;
}

// Keeps the list's order and drops exact duplicates.
void AddUnique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Rows already in the group are skipped, so the count is of rows added. Unlike TakeRow, these rows
// bring no departments or keywords and give no chronic warning.
int TakeRows(const MasterContext& context, DxPage& page, const std::string& sql,
             const Value& value) {
  JetDatabase db = OpenMaster(context);
  Recordset dx = db.Select(sql, {value});
  int added = 0;
  for (; !dx.AtEnd(); dx.Next()) {
    if (InGroup(page, dx.FieldByName("ICD10").AsText())) continue;
    AddGroupRow(page, dx);
    ++added;
  }
  dx.Close();
  db.Close();
  return added;
}

// Removes the selected item of a list control (none selected: nothing); true when one went.
template <typename T>
bool EraseSelected(std::vector<T>& list, int& selected) {
  // A selection of -1 or out of range removes nothing. After a removal the selection is reset to
  // -1, since the old index no longer names the same item.
  if (selected < 0 || static_cast<std::size_t>(selected) >= list.size()) return false;
  list.erase(list.begin() + selected);
  selected = -1;
  return true;
}

}  // namespace

// The code is trimmed before the lookup; when no row matches, a message names it and false is
// returned. GridCode moves to the found row even when that row is already in the group, and then
// nothing else changes.
bool TakeRow(const MasterContext& context, DxPage& page, common::UiPort& ui,
             std::string_view code) {
  JetDatabase db = OpenMaster(context);
  Recordset dx = db.Select("select * from DX where ICD10=?", {Value(common::Trim(code))});
  if (dx.AtEnd()) {
    ui.ShowMessage("診斷資料庫裡找不到 "_b5 + std::string(common::Trim(code)));
    return false;
  }
  page.GridCode = dx.FieldByName("ICD10").AsText();
  if (InGroup(page, page.GridCode)) return true;
  AddGroupRow(page, dx);
  // Departments are merged, not replaced: each listed code sets the flag at its department-table
  // index in CclinicTypesList, and flags set by earlier rows stay set.
  if (std::optional<data::Field> types = dx.FindField("clinicTypes"); types && !types->IsNull()) {
    auto table = common::DepartmentTable();
    std::string text = types->AsText();
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      std::string_view d = common::Trim(std::string_view(text).substr(start, end - start));
      for (std::size_t i = 0; i < table.size(); ++i) {
        if (!d.empty() && table[i].code == d) page.CclinicTypesList[i] = true;
      }
      start = end + 1;
    }
  }
  // Keywords are likewise added to the selection without repeats.
  if (std::optional<data::Field> words = dx.FindField("keyword"); words && !words->IsNull()) {
    for (const std::string& k : KeywordsOf(words->AsText())) AddUnique(page.CkeywordSel, k);
  }
  // Mixing chronic and other rows only warns; the row stays in the group and true is returned.
  bool any_chronic = false, any_other = false;
  for (const DxGroupRow& r : page.CselList) (r.chronic == "Y" ? any_chronic : any_other) = true;
  if (any_chronic && any_other) ui.ShowMessage("慢性病與非慢性病不要放在同一組診斷群內"_b5);
  return true;
}

// Returns -1 when [前往] is empty, otherwise the number of rows added. The head gets "%" appended,
// so every code beginning with it matches.
int TakeRowsByIcdHead(const MasterContext& context, DxPage& page, common::UiPort& ui) {
  std::string head(common::Trim(page.CDXgoto));
  if (head.empty()) {
    ui.ShowMessage("請先在[前往]輸入ICD10碼的開頭"_b5);
    return -1;
  }
  return TakeRows(context, page, "select * from DX where ICD10 like ?",
                  Value(EscapeLikePrefix(head) + "%"));
}

int TakeRowsBySname(const MasterContext& context, DxPage& page, common::UiPort& ui) {
  std::string name(common::Trim(page.Cdxsname));
  if (name.empty()) {
    ui.ShowMessage("請先輸入短診斷名"_b5);
    return -1;
  }
  return TakeRows(context, page, "select * from DX where Sname=?", Value(name));
}

// An exact search matches the whole trimmed text; otherwise the lowest code beginning with it is
// taken. GridCode changes only when a row is found.
std::optional<std::string> FindCode(const MasterContext& context, DxPage& page, bool exact) {
  std::string text(common::Trim(page.CDXgoto));
  if (text.empty()) return std::nullopt;
  JetDatabase db = OpenMaster(context);
  Recordset dx = exact ? db.Select("select ICD10 from DX where ICD10=?", {Value(text)})
                       : db.Select("select ICD10 from DX where ICD10 like ? ORDER by ICD10",
                                   {Value(EscapeLikePrefix(text) + "%")});
  if (dx.AtEnd()) return std::nullopt;
  page.GridCode = dx.FieldAt(0).AsText();
  return page.GridCode;
}

// Counts the bytes of the trimmed short name against the limit of 24: 24 still passes, and 25 or
// more turns the count red.
int ShortNameBytes(DxPage& page) {
  int n = static_cast<int>(common::Trim(page.Cdxsname).size());
  page.CDXsnameLen = "字數:"_b5 + std::to_string(n) + "(上限24字)"_b5;
  page.CDXsnameLenRed = n >= 25;
  return n;
}

// Empty input is accepted and changes nothing. Brackets are refused because the stored form wraps
// each keyword in "[...]" and KeywordsOf splits at "]".
bool AddKeyword(DxPage& page, common::UiPort& ui) {
  std::string word(common::Trim(page.CDXkeyInput));
  if (word.empty()) return true;
  if (common::ContainsText(word, "[") || common::ContainsText(word, "]")) {
    ui.ShowMessage("關鍵字不可含 [  或  ]  字元"_b5);
    return false;
  }
  AddUnique(page.CkeywordSel, word);
  page.CDXkeyInput.clear();
  return true;
}

void RemoveKeyword(DxPage& page) { EraseSelected(page.CkeywordSel, page.CkeywordSelIndex); }

// The full list is read from DX only when it is shown while empty; later toggles reuse it.
// ConfirmGroup adds new keywords to it only once it is loaded.
void ToggleKeywordList(const MasterContext& context, DxPage& page) {
  page.CkeywordListVisible = !page.CkeywordListVisible;
  if (!page.CkeywordListVisible || !page.CkeywordList.empty()) return;
  JetDatabase db = OpenMaster(context);
  Recordset dx = db.Select("select keyword from DX where keyword<>null");
  for (; !dx.AtEnd(); dx.Next()) {
    for (const std::string& k : KeywordsOf(dx.FieldAt(0).AsText())) AddUnique(page.CkeywordList, k);
  }
  dx.Close();
  db.Close();
}

std::string KeywordListCaption(const DxPage& page) {
  return page.CkeywordListVisible ? "關閉關鍵字列表"_b5 : "選取關鍵字"_b5;
}

void PickKeyword(DxPage& page, std::size_t index) {
  if (index < page.CkeywordList.size()) AddUnique(page.CkeywordSel, page.CkeywordList[index]);
}

void SelectGroupRow(DxPage& page, std::size_t index) {
  if (index >= page.CselList.size()) return;
  page.CselListIndex = static_cast<int>(index);
  page.CDXenameDup = page.CselList[index].Ename;
  ShortNameBytes(page);
}

// Removing the last row clears the whole group, its shared fields included.
void RemoveGroupRow(DxPage& page) {
  if (EraseSelected(page.CselList, page.CselListIndex) && page.CselList.empty()) ClearGroup(page);
}

void ClearGroup(DxPage& page) {
  page.CselList.clear();
  page.CselListIndex = -1;
  page.Cdxsname.clear();
  page.CDXkeyInput.clear();
  page.CkeywordSel.clear();
  page.CkeywordSelIndex = -1;
  page.CDXeditTime = 0;
  page.CDXlongCode.clear();
  page.CDXcommon = false;
  page.CDXlongCheck = false;
  ShortNameBytes(page);
}

// Every check runs before the master is opened, so a refusal writes nothing. A one-row group may
// leave its row unlisted, while larger groups need exactly one listed row. A chronic code must be
// present exactly when chronic is ticked and must pass TwoDigitChronicCode, which is why *scode is
// read below only when it holds a value.
bool ConfirmGroup(const MasterContext& context, DxPage& page, common::UiPort& ui) {
  const std::string kChronicFile = ",慢性病碼請參見檔案[慢性病代碼10412XX.pdf]"_b5;
  if (page.CselList.size() > 1 &&
      std::count_if(page.CselList.begin(), page.CselList.end(),
                    [](const DxGroupRow& r) { return r.checked; }) != 1) {
    ui.ShowMessage("一群診斷必選只能一個被列出項目"_b5);
    return false;
  }
  if (FirstCheckedDepartment(page).empty()) {
    ui.ShowMessage("沒有選擇使用科別"_b5);
    return false;
  }
  std::string long_code(common::Trim(page.CDXlongCode));
  if (page.CDXlongCheck && long_code.empty()) {
    ui.ShowMessage("勾選慢性病沒有填慢性病碼"_b5 + kChronicFile);
    return false;
  }
  if (!page.CDXlongCheck && !page.CDXlongCode.empty()) {
    ui.ShowMessage("有填慢性病碼卻沒勾選慢性病設定"_b5);
    return false;
  }
  std::optional<std::string> scode = TwoDigitChronicCode(long_code);
  if (page.CDXlongCheck && !scode) {
    ui.ShowMessage("慢性病碼要設在01到99間"_b5 + kChronicFile);
    return false;
  }

  // Departments are stored as codes each followed by a comma, such as "A,B,", and FindRows matches
  // department plus ",". Keywords become "[x][y]", the form KeywordsOf reads back.
  std::string departments;
  auto table = common::DepartmentTable();
  for (std::size_t i = 0; i < table.size() && i < page.CclinicTypesList.size(); ++i) {
    if (page.CclinicTypesList[i]) departments += table[i].code + ",";
  }
  std::string keywords;
  for (const std::string& k : page.CkeywordSel) {
    std::string_view word = common::Trim(k);
    if (word.empty()) continue;
    keywords += "[" + std::string(word) + "]";
    if (!page.CkeywordList.empty()) AddUnique(page.CkeywordList, std::string(word));
  }

  double now = context.Now();
  JetDatabase db = OpenMaster(context);
  // Each row gets the group's shared values but keeps its own listed flag. A row no longer in DX
  // updates nothing and is logged, without stopping the other rows.
  for (const DxGroupRow& row : page.CselList) {
    int changed = db.Execute(
        "UPDATE DX SET bList=?, common=?, Sname=?, status=?, Scode=?, ClinicTypes=?, keyword=?, "
        "recTime=? WHERE ICD10=?",
        {Value(row.checked), Value(page.CDXcommon), Value(common::Trim(page.Cdxsname)),
         Value(page.CDXlongCheck ? 1 : 0), Value(page.CDXlongCheck ? *scode : std::string()),
         Value(departments), Value(keywords), Value::DateTime(now), Value(row.ICD10)});
    if (changed == 0) ui.Log("ICD "_b5 + row.ICD10 + " 已不在診斷資料庫,略過"_b5);
  }
  db.Close();
  page.CDXeditTime = now;
  ClearGroup(page);
  return true;
}

std::string FirstCheckedDepartment(const DxPage& page) {
  auto table = common::DepartmentTable();
  for (std::size_t i = 0; i < table.size() && i < page.CclinicTypesList.size(); ++i) {
    if (page.CclinicTypesList[i]) return table[i].code;
  }
  return {};
}

// Only listed rows whose clinicTypes contains dept are returned, and nothing for an empty dept.
// "常用" picks common rows and trims their names; "@" picks names whose first character is neither
// A-Z nor a-z; any other value picks names beginning with it.
std::vector<std::string> PreviewList(const MasterContext& context, std::string_view dept,
                                     std::string_view letter) {
  std::vector<std::string> out;
  if (dept.empty()) return out;
  Value types("%" + EscapeLikePrefix(dept) + "%");
  JetDatabase db = OpenMaster(context);
  std::optional<Recordset> rows;
  bool trim = false;
  if (letter == "常用"_b5) {
    rows.emplace(db.Select(
        "select Sname from DX where bList=True AND common=True and clinicTypes like ?", {types}));
    trim = true;
  } else if (letter == "@") {
    rows.emplace(db.Select(
        "select Sname from DX where Sname like \"[!A-Z]%\" AND Sname like \"[!a-z]%\" AND "
        "bList=True AND clinicTypes like ?",
        {types}));
  } else {
    rows.emplace(
        db.Select("select Sname from DX where Sname like ? AND bList=True AND clinicTypes like ?",
                  {Value(EscapeLikePrefix(letter) + "%"), types}));
  }
  for (; !rows->AtEnd(); rows->Next()) {
    std::string name = rows->FieldAt(0).AsText();
    out.push_back(trim ? std::string(common::Trim(name)) : name);
  }
  rows->Close();
  db.Close();
  return out;
}

// A second call hides the panel. The list shows the common names of the first ticked department
// only; with more than one ticked, a message names the one shown. With none ticked, the panel
// stays open and empty.
void Preview(const MasterContext& context, DxPage& page, common::UiPort& ui) {
  if (page.TFitemVisible) {
    page.TFitemVisible = false;
    return;
  }
  page.TFitemCaption = "診斷輸入"_b5;
  page.CmxPanelVisible = false;
  page.CnumPanelVisible = true;
  page.TFitemVisible = true;
  page.Citem.clear();
  auto table = common::DepartmentTable();
  std::size_t checked = 0;
  std::size_t first = table.size();
  for (std::size_t i = 0; i < table.size() && i < page.CclinicTypesList.size(); ++i) {
    if (!page.CclinicTypesList[i]) continue;
    if (checked++ == 0) first = i;
  }
  if (checked == 0) {
    ui.ShowMessage("沒有選擇使用科別"_b5);
    return;
  }
  if (checked > 1) ui.ShowMessage("選擇超過一科,只顯示"_b5 + table[first].name);
  page.Citem = PreviewList(context, table[first].code, "常用"_b5);
}

// Each non-empty filter adds one AND clause. The keyword filter matches "[kw]" anywhere and the
// department filter matches "code," anywhere, the stored forms ConfirmGroup writes. The chronic
// filter is applied while reading, by bit 0 of status, not in the SQL.
std::vector<DxRow> FindRows(const MasterContext& context, const DxFilter& filter) {
  std::string sql = "select * from DX where 1=1";
  std::vector<Value> params;
  if (!filter.prefix.empty()) {
    sql += " AND ICD10 like ?";
    params.emplace_back(EscapeLikePrefix(filter.prefix) + "%");
  }
  if (!filter.sname.empty()) {
    sql += " AND Sname=?";
    params.emplace_back(filter.sname);
  }
  if (!filter.keyword.empty()) {
    sql += " AND keyword like ?";
    params.emplace_back("%" + EscapeLikePrefix("[" + filter.keyword + "]") + "%");
  }
  if (!filter.department.empty()) {
    sql += " AND clinicTypes like ?";
    params.emplace_back("%" + EscapeLikePrefix(filter.department + ",") + "%");
  }
  if (filter.listed) sql += " AND bList=True";
  if (filter.common_only) sql += " AND common=True";
  sql += " ORDER by ICD10";
  JetDatabase db = OpenMaster(context);
  Recordset dx = db.Select(sql, params);
  std::vector<DxRow> out;
  for (; !dx.AtEnd(); dx.Next()) {
    DxRow r;
    r.ICD10 = dx.FieldByName("ICD10").AsUtf8();
    r.bList = dx.FieldByName("bList").AsBoolean();
    r.common = dx.FieldByName("common").AsBoolean();
    r.status = dx.FieldByName("status").AsInteger();
    if (filter.chronic && (r.status & 1) == 0) continue;
    r.Scode = dx.FieldByName("Scode").AsUtf8();
    r.Sname = dx.FieldByName("Sname").AsUtf8();
    r.Ename = dx.FieldByName("Ename").AsUtf8();
    r.Cname = dx.FieldByName("Cname").AsUtf8();
    r.clinicTypes = dx.FieldByName("clinicTypes").AsUtf8();
    r.keyword = dx.FieldByName("keyword").AsUtf8();
    r.recTime = dx.FieldByName("recTime").AsDateTime();
    out.push_back(std::move(r));
  }
  dx.Close();
  db.Close();
  return out;
}

}  // namespace hisconv::diagnosis
