/*
 * Gives the anonymiser and HIS-detection tests a way to snapshot a whole folder tree as a
 * path-to-content map, copy trees, and build one converted sample clinic. ConvertedSampleVornelo
 * runs the `hisconv` tool twice, `sample` and then `convert`, with a fixed clock and seed. It
 * caches the resulting path in function statics, so later calls in the same binary reuse it, and
 * tests should copy the folder before changing it.
 */
#include "support/tool_fixtures.h"

#include <memory>
#include <stdexcept>

#include "common/files.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  // An error while checking is treated like a missing root, so the result is an empty map rather
  // than an exception.
  if (!fs::exists(root, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    // Links are checked first because is_directory follows a link, so a link to a folder would
    // otherwise be recorded as "<folder>". Its target text is stored instead, and the iterator
    // does not descend into it.
    if (it->is_symlink()) {
      tree[relative] = "<link>" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "<folder>";
    } else {
      tree[relative] = common::ReadFileText(it->path());
    }
  }
  return tree;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  // copy_symlinks copies links as links instead of copying what they point to, so ReadTree of the
  // copy matches the source.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

const fs::path& ConvertedSampleVornelo() {
  static std::unique_ptr<TempDir> dir;
  static fs::path vornelo;
  // A throw below leaves vornelo empty, so the next call runs the whole sample-and-convert
  // sequence again in a fresh TempDir.
  if (!vornelo.empty()) return vornelo;
  dir = std::make_unique<TempDir>();
  const fs::path home = dir->path() / "home";
  const fs::path source = dir->path() / "src";
  const std::string now = "2026-12-12T10:00:00";
  CommandResult r = RunHisconv({"sample", "--out", source.string(), "--patients", "80", "--visits",
                                "900", "--seed", "7", "--clinic-code", kSampleCode, "--now", now,
                                "--home", home.string()});
  if (r.exit_code != 0) throw std::runtime_error("hisconv sample failed: " + r.err);
  r = RunHisconv({"convert", "--home", home.string(), "--source", source.string(), "--now", now});
  if (r.exit_code != 0) throw std::runtime_error("hisconv convert failed: " + r.err + r.out);
  vornelo = home / "RS" / kSampleCode / "1151212_1" / "Vornelo";
  // Checks that convert really wrote the clinic folder, so tests fail here with the path instead
  // of later with confusing differences.
  if (!fs::is_directory(vornelo / kSampleCode)) {
    throw std::runtime_error("no clinic folder in " + vornelo.string());
  }
  return vornelo;
}

}  // namespace hisconv::testing
