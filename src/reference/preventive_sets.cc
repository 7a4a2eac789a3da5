/*
 * Builds the preventive-care order sets in PERSONAL.MDB from the package list. For each matching
 * section, PrepareSet yields the set's classID: an existing non-public set is reused and emptied,
 * or a new MXset row is appended and its ClassID read back. Then each itemN becomes one MXquick
 * row. The shared `mx` recordset is moved by Locate for each item, so the Scode, Ocode, Sname,
 * cost and INSUprice copied from it belong to the item being written. Numeric keys go through
 * ItemInteger, so a blank or malformed value writes 0 instead of failing.
 */
#include "reference/preventive_sets.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace hisconv::reference {

namespace {

using namespace hisconv::literals;
using data::Recordset;

// An integer key of a set: 0 when it is missing or not a whole number, as the package list has
// always been read.
std::int64_t ItemInteger(const common::IniFile& ini, const std::string& section,
                         const std::string& key) {
  std::string value(common::Trim(ini.ReadString(section, key, "")));
  std::int64_t result = 0;
  const char* end = value.data() + value.size();
  // std::from_chars does not accept a leading '+', so one is skipped. The whole trimmed text must
  // be consumed, and overflow also fails: "+7" gives 7, "-3" gives -3, and "12x" gives 0.
  auto [ptr, ec] = std::from_chars(value.data() + (value.starts_with('+') ? 1 : 0), end, result);
  return ec == std::errc{} && ptr == end && !value.empty() ? result : 0;
}

// The classID of the set `name`: its existing row reset to owner and class mode "NA" with its
// lines deleted, or a new row. nullopt for a "public" set, which is not to be changed.
std::optional<std::int64_t> PrepareSet(data::JetDatabase& personal, const std::string& name,
                                       common::UiPort& ui) {
  // Only the row the recordset opens on is examined and reset.
  Recordset existing = personal.Select("select * from MXset where setName = ?", {name});
  if (!existing.AtEnd()) {
    if (existing.FieldByName("owner").AsText() == "public") {
      ui.ShowMessage("這個組合屬於公用組合,不可修改"_b5);
      return std::nullopt;
    }
    // The classID is kept, so the rebuilt MXquick lines attach to the same set. Its old lines are
    // deleted first so that they are not doubled.
    std::int64_t class_id = existing.FieldByName("classID").AsInteger();
    existing.SetText("owner", "NA");
    existing.SetText("classMode", "NA");
    existing.Post();
    personal.Execute("delete * from MXquick where classID = ?", {class_id});
    return class_id;
  }
  // With no row of that name, the same empty recordset appends one. ClassID is not set here, so
  // after Close the row is selected again by name to read its ID.
  existing.Append();
  existing.SetText("setName", name);
  existing.SetText("owner", "NA");
  existing.SetText("classMode", "NA");
  existing.Post();
  existing.Close();
  Recordset id = personal.Select("select ClassID from MXset where setName = ?", {name});
  return id.FieldByName("ClassID").AsInteger();
}

}  // namespace

void InstallOrderSets(const common::IniFile& package_list, data::JetDatabase& personal,
                      data::Recordset& mx, const common::Clock& clock, common::UiPort& ui) {
  // Appended to most text values written to MXquick. Sname is not padded, and pertimeU and note
  // are written as a single blank.
  static constexpr std::string_view kTwoBlanks = "  ";
  for (const std::string& section : package_list.SectionNames()) {
    if (!common::ContainsText(section, "預防保健處置組合"_b5)) continue;
    std::string name = package_list.ReadString(section, "name", "");
    // A section with no "name", or an empty one, is skipped before any row is touched.
    if (name.empty()) continue;
    std::optional<std::int64_t> class_id = PrepareSet(personal, name, ui);
    if (!class_id) continue;

    // Opened after PrepareSet deleted the set's lines, so rows are only appended to an empty
    // selection.
    Recordset quick = personal.Select("select * from MXquick where classID = ?", {*class_id});
    // Items are read item1, item2, … until the first missing or empty code. A gap ends the set:
    // with item3 missing, item4 is never read.
    for (int n = 1;; ++n) {
      std::string item = "item" + std::to_string(n);
      std::string code = package_list.ReadString(section, item + "code", "");
      if (code.empty()) break;
      // An item whose NHI code has no MX row is skipped without a message, and numbering carries
      // on with the next n.
      if (!mx.Locate("INSUcode", code)) continue;
      auto text = [&](std::string_view key) {
        return package_list.ReadString(section, item + std::string(key), "");
      };
      auto integer = [&](std::string_view key) {
        return ItemInteger(package_list, section, item + std::string(key));
      };
      quick.Append();
      quick.SetText("INSUcode", code);
      quick.SetText("Scode", mx.FieldByName("Scode").AsText() + std::string(kTwoBlanks));
      quick.SetText("Ocode", mx.FieldByName("Ocode").AsText() + std::string(kTwoBlanks));
      quick.SetText("Sname", mx.FieldByName("Sname").AsText());
      // The list key is spelled "defDse" (e.g. "item1defDse"), while the field is defDose.
      quick.SetInteger("defDose", integer("defDse"));
      quick.SetText("defUnit", text("defUnit") + std::string(kTwoBlanks));
      quick.SetInteger("dose", integer("dose"));
      quick.SetText("Unit", text("Unit") + std::string(kTwoBlanks));
      quick.SetText("rate", text("rate") + std::string(kTwoBlanks));
      // RateIndex and total are whole numbers in the list but are stored as a float and as
      // currency.
      quick.SetFloat("RateIndex", static_cast<double>(integer("RateIndex")));
      quick.SetText("route", text("route") + std::string(kTwoBlanks));
      quick.SetInteger("days", integer("days"));
      quick.SetCurrency("total", static_cast<double>(integer("total")));
      quick.SetText("totalUnit", text("totalUnit") + std::string(kTwoBlanks));
      quick.SetInteger("addition", integer("addition"));
      quick.SetCurrency("cost", mx.FieldByName("cost").AsCurrency());
      quick.SetCurrency("price", mx.FieldByName("INSUprice").AsCurrency());
      quick.SetInteger("pertimeN", 0);
      quick.SetText("pertimeU", " ");
      quick.SetInteger("mode", integer("mode"));
      // Every line written in one run takes the clock's current time.
      quick.SetDateTime("date", clock.Now());
      quick.SetInteger("dateMode", 0);
      quick.SetInteger("status", integer("status"));
      quick.SetText("note", " ");
      quick.SetInteger("classID", *class_id);
      quick.Post();
    }
    quick.Close();
  }
}

}  // namespace hisconv::reference
