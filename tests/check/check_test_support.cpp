/*
 * Runs the updater and the update-check program to their end and gathers what they leave, exit
 * status, log messages and error output, into plain structs that tests compare. Output goes
 * through files, which are read back only once the process has ended.
 */
#include "check/check_test_support.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/build_path.hpp"
#include "support/child_process.hpp"
#include "support/temp_cwd.hpp"

namespace check_test {

namespace fs = std::filesystem;

namespace {

// Runs `program` with `arguments` in `directory`, its standard output and error into files.
int run_process(const fs::path& program, const std::vector<std::string>& arguments,
                const fs::path& directory, const fs::path& out, const fs::path& err) {
  test_support::ProcessSetup setup;
  setup.command = {program.string()};
  setup.command.insert(setup.command.end(), arguments.begin(), arguments.end());
  setup.working_directory = directory;
  setup.out = out;
  setup.err = err;
  return test_support::run_to_end(setup).exit_status;
}

}  // namespace

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, so a test cannot tell a missing file from an
// empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

UpdaterRun run_updater(const test_support::InstallRoot& root) {
  const test_support::RunResult run = root.run();
  UpdaterRun result{run.exit_status,
                    test_support::log_messages(root / "logs/event.log"),
                    test_support::log_messages(root / "logs/error.log"),
                    {}};
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    // Lines may end in "\r\n" on Windows; without the '\r' they compare equal to the predicted
    // text.
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with("could not log ")) result.unlogged.push_back(line);
  }
  return result;
}

ProgramRun run_update_check(const std::vector<std::string>& arguments) {
  ProgramRun run;
  // Must stay in scope until both files are read back below.
  const test_support::TempDir streams;
  // The program starts in the test's own current directory, so relative paths in `arguments` mean
  // the same to both.
  run.exit_status = run_process(test_support::build_path(UPDATE_CHECK_BINARY), arguments,
                                fs::current_path(), streams.path() / "out", streams.path() / "err");
  run.out = read_file(streams.path() / "out");
  run.err = read_file(streams.path() / "err");
  return run;
}

fs::path source_path(const std::string& relative) {
  // An absolute `relative` would replace the source directory, as the path operator does.
  return fs::path(PROJECT_SOURCE_DIR) / relative;
}

}  // namespace check_test
