/*
 * Finds which of three clinic systems a machine carries by looking for a table file that only that
 * product keeps, then reads the clinic's name and code from that table. FindFile resolves each
 * relative name without regard to case and accepts only regular files. One reader per product
 * opens its table and fills a HisDetection. DetectHis searches the drive roots in a fixed product
 * priority, and DetectHisInFolder checks one chosen folder in a different order.
 * PrepareHisOutputFolder builds and creates the dated output folder.
 */
#include "tools/his_detection.h"

#include <algorithm>
#include <system_error>

#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/dbf_table.h"

namespace hisconv::tools {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

std::optional<fs::path> FindFile(const fs::path& base, std::string_view relative) {
  std::optional<fs::path> found = common::ResolveIgnoreCase(base, relative);
  std::error_code ec;
  // A directory that matches the name counts as not found.
  if (!found || !fs::is_regular_file(*found, ec)) return std::nullopt;
  return found;
}

std::string FirstRowField(data::DbfTable& table, std::string_view field) {
  // Moves to the first row before reading, so the result does not depend on where an earlier read
  // left the table.
  table.First();
  return std::string(common::Trim(table.View(table.FieldIndex(field))));
}

void ReadYaoSheng(const fs::path& title_dbf, HisDetection& d) {
  data::DbfTable table = data::DbfTable::OpenPath(title_dbf);
  d.clinic_name = FirstRowField(table, "H_NAME");
  d.clinic_code = FirstRowField(table, "H_NO");
}

void ReadZhanWang(const fs::path& vispara_dbf, HisDetection& d) {
  data::DbfTable table = data::DbfTable::OpenPath(vispara_dbf);
  d.clinic_name = FirstRowField(table, "CNAME");
  d.clinic_code = FirstRowField(table, "CCO_NO0");
}

// C_FIELD of the first row whose MEMO is `setting`; nullopt when there is none.
std::optional<std::string> Setting(data::DbfTable& table, std::string_view setting) {
  // Locate takes one value per searched field; here a single-element array for MEMO.
  std::string_view value[] = {setting};
  table.First();
  if (!table.Locate("MEMO", value)) return std::nullopt;
  return std::string(common::Trim(table.View(table.FieldIndex("C_FIELD"))));
}

void ReadChangCheng(const fs::path& basicset_dbf, HisDetection& d) {
  data::DbfTable table = data::DbfTable::OpenPath(basicset_dbf);
  // The two searches each restart from the first row, and either may come back as nullopt on its
  // own.
  d.clinic_name = Setting(table, "診所名稱"_b5);
  d.clinic_code = Setting(table, "診所健保代號"_b5);
}

// The folders of `root` whose name starts with "wm" in any case, sorted without regard to case
// (the order of a directory listing is the file system's own and differs between machines).
std::vector<fs::path> WmFolders(const fs::path& root) {
  // Each entry pairs the upper-cased name with its path, so std::sort orders by case-insensitive
  // name; e.g. "wmB" and "WMa" sort as WMA before WMB.
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // An unreadable root gives no candidates. An error during the listing keeps what was gathered so
  // far.
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    // An entry whose type cannot be read counts as not a directory.
    if (name.size() < 2 || !common::EqualsIgnoreCase(name.substr(0, 2), "wm") ||
        !it->is_directory(type_ec)) {
      continue;
    }
    found.emplace_back(common::ToUpperAscii(name), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> folders;
  for (auto& [key, path] : found) folders.push_back(std::move(path));
  return folders;
}

}  // namespace

HisDetection DetectHis(const std::vector<fs::path>& roots) {
  HisDetection d;
  // Each product is searched over all roots before the next product is tried. So with roots C and
  // D, an S/TITLE.DBF on D wins over a VISW/VISPARA.DBF on C.
  for (const fs::path& root : roots) {
    if (std::optional<fs::path> title = FindFile(root, "S/TITLE.DBF")) {
      d.product = "耀聖"_b5;
      d.his_folder = root;
      ReadYaoSheng(*title, d);
      return d;
    }
  }
  for (const fs::path& root : roots) {
    if (std::optional<fs::path> vispara = FindFile(root, "VISW/VISPARA.DBF")) {
      d.product = "展望"_b5;
      // Here the folder recorded is the VISW folder that holds the table, not the root.
      d.his_folder = vispara->parent_path();
      ReadZhanWang(*vispara, d);
      return d;
    }
  }
  for (const fs::path& root : roots) {
    for (const fs::path& candidate : WmFolders(root)) {
      // Each folder is recorded before it is checked, so the one that matches ends the list.
      d.candidates.push_back(candidate);
      if (std::optional<fs::path> basicset = FindFile(candidate, "MAINDATA/BASICSET.DBF")) {
        d.product = "常誠"_b5;
        d.his_folder = candidate;
        ReadChangCheng(*basicset, d);
        return d;
      }
    }
  }
  // Nothing found: product stays empty, though candidates may still list the folders tried.
  return d;
}

HisDetection DetectHisInFolder(const fs::path& folder) {
  HisDetection d;
  if (std::optional<fs::path> vispara = FindFile(folder, "VISPARA.DBF")) {
    d.product = "展望"_b5;
    d.his_folder = folder;
    ReadZhanWang(*vispara, d);
  } else if (std::optional<fs::path> basicset = FindFile(folder, "MAINDATA/BASICSET.DBF")) {
    d.product = "常誠"_b5;
    d.his_folder = folder;
    ReadChangCheng(*basicset, d);
  } else if (std::optional<fs::path> title = FindFile(folder, "S/TITLE.DBF")) {
    d.product = "耀聖"_b5;
    d.his_folder = folder;
    ReadYaoSheng(*title, d);
  }
  return d;
}

std::optional<std::string> PrepareHisOutputFolder(std::string_view program_folder,
                                                  std::string_view product, std::string_view code,
                                                  double today) {
  // Checked before any folder is created, so an unusable code or product leaves the disk
  // untouched.
  if (!common::IsUsableFolderName(code) || !common::IsUsableFolderName(product)) {
    return std::nullopt;
  }
  // The path is built as backslash-joined text, e.g. program "C:\P\", code 3501200000 ->
  // "C:\P\<product>\3501200000\<ROC date>_H\".
  std::string folder = common::IncludeTrailingBackslash(program_folder) + std::string(product) +
                       "\\" + std::string(code) + "\\" + common::DateToRoc(today) + "_H\\";
  common::CreateFolders(common::PathFromText(folder + "Vornelo"));
  common::CreateFolders(common::PathFromText(folder + "Kestro"));
  return folder;
}

}  // namespace hisconv::tools
