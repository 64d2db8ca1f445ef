// Support for the checker's tests: archives with chosen attributes, and runs of the real updater
// and of the update-check program, whose outcome the checker's prediction must equal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/install_root.hpp"
#include "zip/zip_writer.hpp"

namespace check_test {

// A stored member with chosen attributes, and the archive of such members.
using Member = zip_test::Member;

inline std::string archive_bytes(const std::vector<Member>& members) {
  return zip_test::zip_bytes(members);
}
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

struct UpdaterRun {
  int exit_status = -1;
  std::vector<std::string> events;  // messages without "What happened: "
  std::vector<std::string> errors;
  // The lines on standard error that tell of a log line that could not be written.
  std::vector<std::string> unlogged;
};

// Runs the updater of `root`, with `root` as its working directory.
UpdaterRun run_updater(const test_support::InstallRoot& root);

struct ProgramRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the built update-check program with `arguments`, its output and errors kept.
ProgramRun run_update_check(const std::vector<std::string>& arguments);

// The path of a file of the source tree.
std::filesystem::path source_path(const std::string& relative);

}  // namespace check_test
