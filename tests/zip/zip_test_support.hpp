// Shared helpers of the ZIP tests: the committed fixtures, CPython's zipfile as a reference
// reader, and the digest of an extracted tree that is compared with zipfile's.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/zip_writer.hpp"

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
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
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

// The committed fixtures, made by zip_fixtures.py.
inline fs::path fixtures_directory() {
  return fs::path(PROJECT_SOURCE_DIR) / "tests" / "zip" / "data" / "fixtures";
}

// Writes the fixtures `names` to `directory` as NAME.zip: copies of the committed files, but
// "stored", too large to keep in the repository, is written here.
inline void write_fixtures(const fs::path& directory, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const fs::path target = directory / (name + ".zip");
    if (name == "stored") {
      write_zip(target, {{"dir/stored.txt", big_payload()}});
    } else {
      fs::copy_file(fixtures_directory() / (name + ".zip"), target,
                    fs::copy_options::overwrite_existing);
    }
  }
}

// Extracts each of `archives` with CPython's zipfile (zipfile_extract.py) into
// `trees`/<file name>, in one Python process, and gives each file name's outcome class:
// "clean", "damaged" or "other".
inline std::map<std::string, std::string> zipfile_classes(const std::vector<fs::path>& archives,
                                                          const fs::path& trees) {
  fs::create_directories(trees);
  const fs::path listing = trees / "classes.txt";
  const std::string script = std::string(PROJECT_SOURCE_DIR) + "/tests/zip/zipfile_extract.py";
  // zipfile warns about duplicate names; only the classes and trees matter here.
  std::string command = shell_quote(PYTHON3_EXECUTABLE) + " -W ignore::UserWarning " +
                        shell_quote(script) + " " + shell_quote(trees.string());
  for (const fs::path& archive : archives) command += " " + shell_quote(archive.string());
  if (run(command + " > " + shell_quote(listing.string())) != 0) {
    throw std::runtime_error("zipfile_extract.py failed: " + command);
  }
  std::map<std::string, std::string> classes;
  std::istringstream lines(test_support::read_all(listing));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) classes[line.substr(0, tab)] = line.substr(tab + 1);
  }
  fs::remove(listing);
  return classes;
}

// 64-bit FNV-1a over the entries of a tree in path order, each as
// "<length>:<path><length>:<value>"; tree_digest() of zipfile_extract.py computes the same over a
// directory.
inline std::string tree_digest(const test_support::Tree& tree) {
  std::uint64_t digest = test_support::fnv1a("");
  const auto add = [&digest](const std::string& text) {
    digest = test_support::fnv1a(std::to_string(text.size()) + ":" + text, digest);
  };
  for (const auto& [path, value] : tree) {
    add(path);
    add(value);
  }
  return test_support::hex64(digest);
}

// The permission bits of `path`. Windows keeps only the read-only attribute, shown as 0444 for
// a read-only file and 0666 for any other.
inline unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

inline void set_mode(const fs::path& path, unsigned mode) {
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// The mode of a file that the extraction creates: 0666 less the umask; on Windows a writable
// file.
inline unsigned new_file_mode() {
#ifdef _WIN32
  return 0666U;
#else
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
#endif
}

// A mode unlike a new file's, which a file that is replaced or left alone must keep: `posix` on
// POSIX, read-only on Windows.
inline unsigned kept_mode(unsigned posix) {
#ifdef _WIN32
  static_cast<void>(posix);
  return 0444U;
#else
  return posix;
#endif
}

}  // namespace zip_test
