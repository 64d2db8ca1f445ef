#include "reliability/reliability_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zip/zip_test_support.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fs = std::filesystem;

namespace reliability {

namespace {

#ifdef RELIABILITY_SANITIZED_BUILD
constexpr int SANITIZED_DIVISOR = 4;
#else
constexpr int SANITIZED_DIVISOR = 1;
#endif

const std::string FAILED_PREFIX = "Failed to unpack update: ";
const std::string BAD_ARCHIVE_PREFIX = "Failed to unpack update: bad ZIP file ";

bool is_temporary_name(const std::string& name) {
  const bool extraction_part = name.starts_with(".extract-") && name.ends_with(".part");
  const bool value_file_part = name.starts_with('.') && name.find(".tmp-") != std::string::npos;
  return name == ".tarnwick-merge" || extraction_part || value_file_part;
}

// The event lines of a complete installation, in order, without the marker's own lines.
std::vector<std::string> complete_events(const std::string& root, const std::string& folder) {
  return {"Updater started.", "Unpacking update from " + root + "/update.zip...",
          "Moving files from " + root + "/" + folder + " into root directory...",
          "Update unpacked and merged successfully!", "Removed update zip " + root + "/update.zip"};
}

// The update folder named in a "Moving files from" line, or an empty text.
std::string folder_of(const std::vector<std::string>& events, const std::string& root) {
  const std::string prefix = "Moving files from " + root + "/";
  const std::string suffix = " into root directory...";
  for (const std::string& line : events) {
    if (line.starts_with(prefix) && line.ends_with(suffix)) {
      return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    }
  }
  return {};
}

bool is_prefix(const std::vector<std::string>& lines, const std::vector<std::string>& of) {
  return lines.size() <= of.size() && std::equal(lines.begin(), lines.end(), of.begin());
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

int scaled(int count) {
  return std::max(1, count / SANITIZED_DIVISOR);
}

const char* name_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::complete:
      return "complete";
    case Outcome::no_update_zip:
      return "no update ZIP";
    case Outcome::no_update_folder:
      return "no update folder";
    case Outcome::bad_archive:
      return "bad archive";
    case Outcome::other_failure:
      return "other failure";
  }
  return "?";
}

Sandbox::Sandbox() : sandbox_(fs::canonical(dir_.path())), root_(sandbox_ / "root") {
  fs::create_directory(root_);
  fs::copy_file(UPDATER_BINARY, root_ / "updater");
  fs::create_directory(root_ / "logs");
}

updater_test::RunResult Sandbox::run() const {
  return updater_test::run_program(root_ / "updater", root_);
}

void Sandbox::reset_root() const {
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.path().filename() == "updater") continue;
    fs::remove_all(entry.path());
  }
  fs::create_directory(root_ / "logs");
}

std::vector<std::string> Sandbox::top_level() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sandbox_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<RunOutcome> read_outcome(const fs::path& root, const updater_test::RunResult& result,
                                       std::string& problem) {
  const std::string root_text = root.string();
  const std::vector<std::string> events = updater_test::log_messages(root / "logs/event.log");
  const std::vector<std::string> errors = updater_test::log_messages(root / "logs/error.log");
  std::ostringstream why;
  why << "exit status " << result.exit_status << "\nevents:" << joined(events)
      << "\nerrors:" << joined(errors) << "\nstdout: " << result.out << "\nstderr: " << result.err;
  problem = why.str();
  if (!result.out.empty() || !result.err.empty() || errors.size() != 1) return std::nullopt;
  const std::string& error = errors.front();
  const std::vector<std::string> complete =
      complete_events(root_text, folder_of(events, root_text));

  if (result.exit_status == 0) {
    const std::vector<std::string> expected_tail = {
        "Directory created: environment", "Constant 'true' written to environment/recentlyupdated",
        "Updater finished successfully."};
    std::vector<std::string> expected = complete;
    expected.insert(expected.end(), expected_tail.begin(), expected_tail.end());
    if (events != expected || error != "Executable not found: " + root_text + "/tarnwick") {
      return std::nullopt;
    }
    return RunOutcome{Outcome::complete, {}};
  }
  if (result.exit_status != 1) return std::nullopt;

  if (error == "No update ZIP found at " + root_text + "/update.zip") {
    if (events != std::vector<std::string>{"Updater started."}) return std::nullopt;
    return RunOutcome{Outcome::no_update_zip, {}};
  }
  // Every other failure follows the first two lines of a complete run, and at most reaches
  // its last event line.
  if (events.size() < 2 || !is_prefix(events, complete)) return std::nullopt;
  if (error == "No extracted update folder found after unpacking") {
    if (events.size() != 2) return std::nullopt;
    return RunOutcome{Outcome::no_update_folder, {}};
  }
  if (error == BAD_ARCHIVE_PREFIX + root_text + "/update.zip") {
    return RunOutcome{Outcome::bad_archive, {}};
  }
  if (error.starts_with(FAILED_PREFIX) && !error.starts_with(BAD_ARCHIVE_PREFIX)) {
    return RunOutcome{Outcome::other_failure, error.substr(FAILED_PREFIX.size())};
  }
  return std::nullopt;
}

std::vector<std::string> leftover_temporaries(const fs::path& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (is_temporary_name(it->path().filename().string())) {
      found.push_back(fs::relative(it->path(), root).string());
      it.disable_recursion_pending();
    }
  }
  return found;
}

StartedProgram::StartedProgram(const fs::path& program, const fs::path& working_directory,
                               const fs::path& streams) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) throw std::runtime_error("spawn actions");
  const std::string out = (streams / "stdout").string();
  const std::string err = (streams / "stderr").string();
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string argument = program.string();
  char* argv[] = {argument.data(), nullptr};
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program.string());
}

StartedProgram::~StartedProgram() {
  if (reaped_) return;
  kill();
  wait();
}

void StartedProgram::kill() const {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

int StartedProgram::wait() {
  if (reaped_) return status_;
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status_;
}

TreeDigest tree_digest(const fs::path& root, const std::vector<std::string>& skip) {
  TreeDigest tree;
  std::vector<char> buffer(1 << 20);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && std::find(skip.begin(), skip.end(), name) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "dir";
    } else {
      // FNV-1a over the content: enough to tell a truncated or stale file from the right one.
      std::uint64_t hash = 14695981039346656037ULL;
      std::uintmax_t size = 0;
      std::ifstream in(it->path(), std::ios::binary);
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
          hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
        }
        size += got;
      }
      tree[relative] = "file:" + std::to_string(size) + ":" + std::to_string(hash);
    }
  }
  return tree;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void run_python(const std::vector<std::string>& arguments) {
  std::string command = zip_test::shell_quote(PYTHON3_EXECUTABLE);
  for (const std::string& argument : arguments) command += " " + zip_test::shell_quote(argument);
  if (zip_test::run(command) != 0) throw std::runtime_error("failed: " + command);
}

fs::path source_file(const std::string& name) {
  return fs::path(PROJECT_SOURCE_DIR) / "tests" / "reliability" / name;
}

std::map<std::string, std::string> zipfile_classes(const std::vector<fs::path>& archives,
                                                   const fs::path& scratch) {
  const fs::path trees = scratch / "trees";
  std::map<std::string, std::string> classes = zip_test::zipfile_classes(archives, trees);
  fs::remove_all(trees);
  return classes;
}

}  // namespace reliability
