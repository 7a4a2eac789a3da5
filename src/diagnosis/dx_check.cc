/*
 * Scans every row of DX once, in ICD10 order, and collects findings of each kind in its own list.
 * The lists are joined at the end in this order: group, chronic code, department, long name,
 * repeated code. Per-row checks run as rows arrive. The group check needs all rows, so it runs
 * after the connection is closed.
 */
#include "diagnosis/dx_check.h"

#include <map>

#include "common/tables.h"
#include "common/text.h"
#include "data/jet_database.h"

namespace hisconv::diagnosis {

std::vector<MasterFinding> CheckMaster(const MasterContext& context) {
  data::JetDatabase db = data::JetDatabase::Open(MasterPath(context));
  data::Recordset dx = db.Select("select * from DX ORDER by ICD10");
  struct Group {
    std::string first;
    int rows = 0;
    int listed = 0;
  };
  std::map<std::string, Group> groups;  // by short name (UTF-8)
  std::map<std::string, int> codes;     // by upper-cased code
  std::vector<MasterFinding> scodes, departments, names, repeated, listed;
  for (; !dx.AtEnd(); dx.Next()) {
    std::string code = dx.FieldByName("ICD10").AsUtf8();
    // Codes are counted case-insensitively and reported once, on their second row, so three rows
    // of one code give one finding.
    if (++codes[common::ToUpperAscii(code)] == 2) {
      repeated.push_back({"repeated_icd10", code, "more than one row"});
    }
    std::string sname(common::Trim(dx.FieldByName("Sname").AsUtf8()));
    bool on = dx.FieldByName("bList").AsBoolean();
    if (!sname.empty()) {
      Group& g = groups[sname];
      // Rows arrive in ICD10 order, so the code kept for a group is its lowest.
      if (g.rows++ == 0) g.first = code;
      g.listed += on ? 1 : 0;
      std::size_t bytes = common::Utf8ToCp950(sname).size();
      if (bytes > 24) {
        names.push_back({"long_name", code, sname + " (" + std::to_string(bytes) + " bytes)"});
      }
    }
    bool chronic = (dx.FieldByName("status").AsInteger() & 1) != 0;
    std::string scode(common::Trim(dx.FieldByName("Scode").AsUtf8()));
    // The chronic bit is bit 0 of status. A chronic row needs a Scode of exactly two characters
    // that TwoDigitChronicCode returns unchanged; a row without the bit must have an empty Scode.
    bool two_digits = scode.size() == 2 && TwoDigitChronicCode(scode) == scode;
    if (chronic && !two_digits) {
      scodes.push_back({"bad_scode", code, "chronic with code \"" + scode + "\""});
    } else if (!chronic && !scode.empty()) {
      scodes.push_back({"bad_scode", code, "code \"" + scode + "\" without the chronic bit"});
    }
    std::string types = dx.FieldByName("clinicTypes").AsUtf8();
    std::size_t start = 0;
    while (start < types.size()) {
      std::size_t end = types.find(',', start);
      if (end == std::string::npos) end = types.size();
      std::string d(common::Trim(std::string_view(types).substr(start, end - start)));
      // clinicTypes is split at commas and each trimmed entry is looked up; empty entries, such as
      // the one after a trailing comma, are ignored.
      if (!d.empty() && common::FindDepartment(d) == nullptr) {
        departments.push_back({"unknown_department", code, "department \"" + d + "\""});
      }
      start = end + 1;
    }
  }
  dx.Close();
  db.Close();
  for (const auto& [name, g] : groups) {
    if (g.listed != 1) {
      listed.push_back({"group_listed", g.first,
                        name + ": " + std::to_string(g.rows) + " codes, " +
                            std::to_string(g.listed) + " listed"});
    }
  }
  std::vector<MasterFinding> out;
  for (auto* part : {&listed, &scodes, &departments, &names, &repeated}) {
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

}  // namespace hisconv::diagnosis
