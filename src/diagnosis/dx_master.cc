/*
 * Finds ICD10CM.MDB, makes a dated copy of it and applies the small text rules of its columns. No
 * function keeps state. BackupMaster builds on MasterPath and reads the context's clock, so that
 * clock must be set before a copy is asked for.
 */
#include "diagnosis/dx_master.h"

#include <cstdio>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::diagnosis {

namespace fs = std::filesystem;

fs::path MasterPath(const MasterContext& context) {
  fs::path folder = common::PathFromText(context.ProgramFolder);
  // When no entry matches in any letter case, the plain name under the folder is returned, so
  // callers still have a path to name in messages.
  return common::FindEntryIgnoreCase(folder, kMasterFileName).value_or(folder / kMasterFileName);
}

fs::path BackupMaster(const MasterContext& context) {
  fs::path master = MasterPath(context);
  std::error_code ec;
  if (!fs::is_regular_file(master, ec)) {
    throw Error(ErrorKind::kNotFound,
                "\"" + common::PathForMessage(master) + "\": no diagnosis master to copy");
  }
  common::DateTimeParts t = common::DecodeDateTime(context.Now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "ICD10CM_%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  fs::path folder = master.parent_path();
  fs::path target = folder / (std::string(stamp) + ".MDB");
  // Names are compared ignoring case. With the stamp and "_2" both taken, the loop settles on
  // "_3".
  for (int n = 2; common::FindEntryIgnoreCase(folder, target.filename().string()); ++n) {
    target = folder / (std::string(stamp) + "_" + std::to_string(n) + ".MDB");
  }
  common::ReplaceFileWithCopy(master, target, common::RetryPolicy{});
  return target;
}

std::string EscapeLikePrefix(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end has no trail byte, so it falls through to the single-byte
    // branches.
    if (c >= 0x81 && i + 1 < text.size()) {
      // A double-byte character: its trail byte may look like "[" or "_" but is no pattern mark.
      out.append(text.substr(i, 2));
      ++i;
    } else if (c == '%' || c == '_' || c == '[') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> TwoDigitChronicCode(std::string_view text) {
  text = common::Trim(text);
  // "0007" is refused by its length. "0" passes here and is refused by the range check below.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 99) return std::nullopt;
  char out[3];
  std::snprintf(out, sizeof out, "%02d", value);
  return std::string(out);
}

bool LacksCp950Spelling(std::string_view utf8) {
  return common::Cp950ToUtf8(common::Utf8ToCp950(utf8)) != utf8;
}

void ShowInputCount(common::UiPort& ui, std::int64_t count, std::int64_t every, bool force) {
  // With every = 1000, counts 2000 and 3000 are shown and 2001 is not. With every <= 0, nothing is
  // shown unless forced.
  if (!force && (every <= 0 || count % every != 0)) return;
  ui.SetLabel("CinputNo", std::to_string(count));
  ui.ProcessEvents();
}

}  // namespace hisconv::diagnosis
