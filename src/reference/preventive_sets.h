#ifndef HISCONV_REFERENCE_PREVENTIVE_SETS_H_
#define HISCONV_REFERENCE_PREVENTIVE_SETS_H_

// The ready-made preventive-care order sets (處置組合) of the package list: every section of
// MXsetup.ini whose name contains "預防保健處置組合" describes one set by its key "name" and its
// items "item" + n + "code", "item" + n + "defDse", "item" + n + "dose", ... (n = 1, 2, ...).

#include <filesystem>

#include "common/clock.h"
#include "common/ini_file.h"
#include "common/ui_port.h"
#include "data/jet_database.h"

namespace hisconv::reference {

// Builds the sets of `package_list` in `personal` (the data set's PERSONAL.MDB): an MXset row
// per set (an existing one of that name is reset and its MXquick lines rebuilt), and an MXquick
// row per item whose code has a row in `mx` (the data set's MX table, whose Scode, Ocode, Sname,
// cost and INSUprice complete the line); other items are skipped silently. A set that exists as a
// "public" set is left alone after the message "這個組合屬於公用組合,不可修改" through `ui`.
// Throws what the database layer throws.
void InstallOrderSets(const common::IniFile& package_list, data::JetDatabase& personal,
                      data::Recordset& mx, const common::Clock& clock, common::UiPort& ui);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_PREVENTIVE_SETS_H_
