// hisconv zip: lists the entries of a zip archive or extracts them by base name.

#include <iostream>

#include "cli/command.h"
#include "cli/json.h"
#include "common/text.h"
#include "data/zip_archive.h"

namespace hisconv::cli {
namespace {

// Takes exactly one positional, the archive. With --extract, each path ExtractAll returns is
// printed as a JSON line and the listing is skipped. Otherwise there is one JSON line per entry,
// with its name converted from CP950 and its sizes as 64-bit integers.
int RunZip(const std::vector<std::string>& argv) {
  Args args(argv, {});
  args.CheckKnown({"extract"}, 1);
  std::filesystem::path archive_path = args.Positional(0, "FILE");
  data::ZipReader archive(archive_path);
  if (std::optional<std::string> folder = args.Get("extract")) {
    // An empty folder, as given by "--extract=", is refused before anything is written.
    if (folder->empty()) throw UsageError("option --extract needs a folder");
    for (const std::filesystem::path& written : archive.ExtractAll(*folder)) {
      std::cout << JsonObject().Add("extracted", written.string()).str() << "\n";
    }
    return 0;
  }
  for (const data::ZipEntry& entry : archive.entries()) {
    std::cout << JsonObject()
                     .Add("name", common::Cp950ToUtf8(entry.name))
                     .Add("size", static_cast<std::int64_t>(entry.size))
                     .Add("compressed_size", static_cast<std::int64_t>(entry.compressed_size))
                     .str()
              << "\n";
  }
  return 0;
}

const CommandRegistrar kRegistrar({
    "zip",
    "lists the entries of a zip archive, or extracts them by base name",
    "hisconv zip FILE [--extract DIR]\n"
    "  lists one JSON line per entry (name, size, compressed_size); with --extract writes every\n"
    "  file entry into DIR under its base name, never outside DIR",
    RunZip,
});

}  // namespace
}  // namespace hisconv::cli
