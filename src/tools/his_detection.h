#ifndef HISCONV_TOOLS_HIS_DETECTION_H_
#define HISCONV_TOOLS_HIS_DETECTION_H_

// Which clinic system (HIS) a machine carries, found by the tables each product keeps on disk,
// with the clinic's name and NHI code read from the product's settings table:
//
//   耀聖  S\TITLE.DBF            H_NAME, H_NO of the first row
//   展望  VISPARA.DBF            CNAME, CCO_NO0 of the first row (VISW\ below a drive root)
//   常誠  MAINDATA\BASICSET.DBF  C_FIELD of the first row whose MEMO is 診所名稱 / 診所健保代號
//
// Detection only reads; PrepareHisOutputFolder creates the dated output folder of a conversion.
// Every name is looked up without regard to letter case. Texts are cp950.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::tools {

// What was found. An empty product means none.
struct HisDetection {
  std::string product;               // "耀聖", "展望", "常誠" or empty
  std::filesystem::path his_folder;  // the product's folder
  // Read from the settings table, trimmed; nullopt for a 常誠 setting that is not in its table.
  std::optional<std::string> clinic_name;
  std::optional<std::string> clinic_code;
  // The folders whose name starts with "wm" that were looked into for 常誠, in the order tried.
  std::vector<std::filesystem::path> candidates;

  bool found() const { return !product.empty(); }
};

// The automatic search over `roots` (the drive roots C, D, E in this order), first find wins:
// S\TITLE.DBF under any root (耀聖, the root itself), then VISW\VISPARA.DBF under any root (展望,
// the VISW folder), then for each root in turn its folders named "wm…" (files are passed over),
// sorted without regard to case, the first holding MAINDATA\BASICSET.DBF (常誠). Throws Error
// (from the DBF engine) when the settings table of the product found is damaged.
HisDetection DetectHis(const std::vector<std::filesystem::path>& roots);

// The product of one chosen folder, in the order the source selection uses: VISPARA.DBF (展望),
// MAINDATA\BASICSET.DBF (常誠), S\TITLE.DBF (耀聖); nothing found otherwise. Throws as
// DetectHis.
HisDetection DetectHisInFolder(const std::filesystem::path& folder);

// ProgramFolder\<product>\<code>\<ROC date of today>_H\ with its Vornelo\ and Kestro\ folders
// (created when missing; existing ones are fine). `program_folder`, `product` and `code` are
// cp950 texts, the program folder ending in a backslash; `today` a day count. Returns the
// folder text (cp950, ending in a backslash), or nullopt, creating nothing, when the code is
// empty or cannot stand as one folder name (common::IsUsableFolderName). Throws Error(kIo) when
// a folder cannot be made.
std::optional<std::string> PrepareHisOutputFolder(std::string_view program_folder,
                                                  std::string_view product, std::string_view code,
                                                  double today);

}  // namespace hisconv::tools

#endif  // HISCONV_TOOLS_HIS_DETECTION_H_
