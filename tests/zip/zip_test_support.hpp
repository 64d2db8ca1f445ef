// Shared helpers of the ZIP tests: fixtures written by zip_fixtures.py, and directory trees
// read back for comparison.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_cwd.hpp"

namespace zip_test {

namespace fs = std::filesystem;

// `text` quoted for a POSIX shell.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a shell command and gives its exit status.
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the fixtures `names` of zip_fixtures.py to `directory`, as NAME.zip, in one run of the
// script (starting Python is the slow part).
inline void write_fixtures(const fs::path& directory, const std::vector<std::string>& names) {
  const std::string script = std::string(PROJECT_SOURCE_DIR) + "/tests/zip/zip_fixtures.py";
  std::string command =
      shell_quote(PYTHON3_EXECUTABLE) + " " + shell_quote(script) + " " + shell_quote(directory);
  for (const std::string& name : names) command += " " + shell_quote(name);
  if (run(command) != 0) throw std::runtime_error("cannot write the fixtures");
}

// A directory tree as relative path -> content, with "<dir>" for directories and "<link>"
// followed by the target for symbolic links.
using Tree = std::map<std::string, std::string>;

inline Tree read_tree(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[relative] = "<link>" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "<dir>";
    } else {
      tree[relative] = test_support::read_all(it->path());
    }
  }
  return tree;
}

// The permission bits of `path`.
inline unsigned mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return static_cast<unsigned>(status.st_mode) & 07777U;
}

// The content of the large member of several fixtures (BIG in zip_fixtures.py).
inline std::string big_payload() {
  std::string text;
  char line[64];
  for (int i = 0; i < 80000; ++i) {
    const int length =
        std::snprintf(line, sizeof line, "line %08d of a file that compresses well\n", i);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

}  // namespace zip_test
