// hisconv detect: the 家醫群轉檔 page's two buttons. Without --dir it searches the drive roots
// as 自動搜尋 does; with --dir it looks at that folder as 選取目錄 does. Prints the fields as JSON;
// exit 1 when no clinic system was found or the output folder was refused.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/his_page.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/rs_session.h"
#include "common/error.h"
#include "common/text.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;

std::string FolderArray(const std::vector<std::string>& folder_texts) {
  return JsonArray(folder_texts, [](const std::string& text) { return JsonQuote(PathText(text)); });
}

// --root may be given several times; Args keeps one value per option, so the roots are taken
// out first, in their order.
std::vector<std::string> TakeRoots(std::vector<std::string>& argv) {
  std::vector<std::string> roots, rest;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "--root") {
      if (i + 1 >= argv.size()) throw UsageError("option --root needs a value");
      roots.push_back(argv[++i]);
    } else if (argv[i].rfind("--root=", 0) == 0) {
      roots.push_back(argv[i].substr(7));
    } else {
      rest.push_back(argv[i]);
    }
  }
  argv = std::move(rest);
  return roots;
}

std::vector<std::string> RootTexts(const std::vector<std::string>& roots) {
  if (roots.empty()) return app::DefaultDriveRoots();
  std::vector<std::string> texts;
  for (const std::string& root : roots) {
    if (root.empty()) throw UsageError("--root needs a folder");
    texts.push_back(common::FolderTextFromPath(fs::absolute(root).lexically_normal()));
  }
  return texts;
}

int Run(const std::vector<std::string>& original) {
  std::vector<std::string> argv = original;
  std::vector<std::string> roots = TakeRoots(argv);
  Args args(argv, {});
  args.CheckKnown({"dir", "home", "now"}, 0);
  std::unique_ptr<RsSession> session = OpenRsSession(args, SourceChoice::kNone);
  app::ProgramState& state = *session->state;
  state.DriveRoots = RootTexts(roots);
  app::HisPage page;
  page.CHISorvDir.clear();  // so that only a folder prepared by this run is printed
  bool found = false;
  if (std::optional<std::string> dir = args.Get("dir")) {
    fs::path folder = fs::absolute(*dir).lexically_normal();
    std::error_code ec;
    if (dir->empty() || !fs::is_directory(folder, ec)) {
      throw Error(ErrorKind::kNotFound, "Folder \"" + *dir + "\" does not exist");
    }
    session->ui.PresetFolder(folder);
    found = app::CHiSselectPathClick(state, page, session->ui);
    if (page.CHISname.empty()) std::cerr << "no clinic system found in \"" << *dir << "\"\n";
  } else {
    found = app::CHISsearchClick(state, page, session->ui);
  }
  JsonObject o;
  o.Add("his", common::Cp950ToUtf8(page.CHISname))
      .Add("his_dir", PathText(page.CHISdir))
      .Add("clinic_name", common::Cp950ToUtf8(page.CHISclinicName))
      .Add("clinic_id", common::Cp950ToUtf8(page.CHISclinicID));
  if (page.CHISorvDir.empty()) {
    o.AddNull("output_dir");
  } else {
    o.Add("output_dir", PathText(page.CHISorvDir));
  }
  o.AddRaw("roots", FolderArray(state.DriveRoots))
      .AddRaw("candidates", FolderArray(page.SearchedCandidates));
  std::cout << o.str() << "\n";
  return found ? 0 : 1;
}

const CommandRegistrar kRegistrar({
    "detect",
    "find which clinic system a machine carries, with the clinic's name and NHI code",
    "hisconv detect [--root DIR]... [--dir DIR] [--home DIR] [--now ISO]\n"
    "  Without --dir: searches the roots in the order given (C, D, E on the clinic's machine;\n"
    "  default: C:\\ D:\\ E:\\ on Windows, elsewhere the mount points under /mnt, /media and\n"
    "  /run/media) for S\\TITLE.DBF (耀聖), VISW\\VISPARA.DBF (展望) and "
    "wm*\\MAINDATA\\BASICSET.DBF\n"
    "  (常誠). With --dir: looks at that folder only. For 展望 and 常誠 (and 耀聖 with --dir) the\n"
    "  output folder HOME/<product>/<code>/<ROC date>_H/ with Vornelo/ and Kestro/ is created.\n"
    "  --home DIR   program folder (default: the executable's folder)\n"
    "  --now ISO    the clock stands at this time (2026-12-12T10:00:00)\n"
    "  Prints his, his_dir, clinic_name, clinic_id, output_dir (or null), roots and candidates\n"
    "  as JSON; exit 1 when no clinic system is found (找不到任何HIS系統) or the folder is\n"
    "  refused.",
    Run,
});

}  // namespace
}  // namespace hisconv::cli
