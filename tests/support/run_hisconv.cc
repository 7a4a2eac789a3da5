/*
 * Runs the built binary as a child process whose standard input, output and error are files in a
 * temporary folder. It waits for the child, then reads the two output files back. The folder and
 * its files are removed when RunHisconv returns.
 */
#include "support/run_hisconv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/temp_dir.h"

namespace hisconv::testing {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

CommandResult RunHisconv(const std::vector<std::string>& args, std::string_view input) {
  TempDir dir;
  const std::string in_path = (dir / "in").string();
  WriteFile(in_path, input);
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  const std::string binary = std::string(HISCONV_BIN_DIR) + "/hisconv";

  // posix_spawn needs mutable char pointers ending in nullptr. The strings stay alive until the
  // spawn has copied them.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions open descriptors 0, 1 and 2 in the child only, leaving the test's own streams
  // untouched.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno. environ passes the test's
  // environment on unchanged.
  int spawn_error = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) throw std::runtime_error("cannot start " + binary);

  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  CommandResult result;
  // A death by signal maps to 128 plus the signal, as shells report it. For example, SIGKILL (9)
  // gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after waitpid, so the child has finished writing.
  result.out = ReadAll(out_path);
  result.err = ReadAll(err_path);
  return result;
}

}  // namespace hisconv::testing
