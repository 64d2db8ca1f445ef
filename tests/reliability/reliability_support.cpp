/*
 * Turns a finished updater run into one outcome that a test can compare, and prepares the
 * directories, processes and archives such runs need. A Sandbox holds the install root one level
 * down, so its own listing shows what landed beside the root. After a run, read_outcome builds the
 * event lines that a complete installation would log and holds the logs, exit status and streams
 * against them. The archive classes come from a table written at build time, from Python at test
 * time, or from both, depending on the build macros.
 */
#include "reliability/reliability_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <sstream>
#include <stdexcept>

#include "zip/zip_test_support.hpp"

namespace fs = std::filesystem;
using test_support::joined;

namespace reliability {

namespace {

#if defined(RELIABILITY_SANITIZED_BUILD) || defined(_WIN32)
constexpr int SLOW_BUILD_DIVISOR = 4;
#else
constexpr int SLOW_BUILD_DIVISOR = 1;
#endif

const std::string FAILED_PREFIX = "Failed to unpack update: ";
// Begins with FAILED_PREFIX, so a line matching this one matches both; read_outcome has to tell
// them apart by testing this longer prefix as well.
const std::string BAD_ARCHIVE_PREFIX = "Failed to unpack update: bad ZIP file ";

// Matches by shape alone: any text may stand between ".extract-" and ".part", so a name without a
// proper token counts as a temporary too.
bool is_temporary_name(const std::string& name) {
  const bool extraction_part = name.starts_with(".extract-") && name.ends_with(".part");
  const bool value_file_part = name.starts_with('.') && name.find(".tmp-") != std::string::npos;
  return name == ".tarnwick-merge" || extraction_part || value_file_part;
}

// The event lines of a complete installation, in order, without the marker's own lines.
std::vector<std::string> complete_events(const fs::path& root, const std::string& folder) {
  return {"Updater started.", "Unpacking update from " + joined(root, "update.zip") + "...",
          "Moving files from " + joined(root, folder) + " into root directory...",
          "Update unpacked and merged successfully!",
          "Removed update zip " + joined(root, "update.zip")};
}

// The update folder named in a "Moving files from" line, or an empty text.
std::string folder_of(const std::vector<std::string>& events, const fs::path& root) {
  // Joining an empty name gives the root's path as it stands in front of a folder name, so what
  // lies between prefix and suffix is the bare folder name.
  const std::string prefix = "Moving files from " + joined(root, "");
  const std::string suffix = " into root directory...";
  for (const std::string& line : events) {
    if (line.starts_with(prefix) && line.ends_with(suffix)) {
      return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    }
  }
  return {};
}

// `location` emptied, or made; gives its canonical path.
fs::path made_afresh(const fs::path& location) {
  // The order matters: the old tree goes first so that nothing of it survives, and canonical()
  // needs a path that exists.
  fs::remove_all(location);
  fs::create_directories(location);
  return fs::canonical(location);
}

bool is_prefix(const std::vector<std::string>& lines, const std::vector<std::string>& of) {
  // The size test comes first because std::equal reads as many elements from `of` as `lines` has.
  // An empty `lines` is a prefix of anything.
  return lines.size() <= of.size() && std::equal(lines.begin(), lines.end(), of.begin());
}

std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

int scaled(int count) {
  // With a divisor of 4, 10 becomes 2 by integer division, and 3 becomes 0, which max raises to 1
  // so that a loop still runs once.
  return std::max(1, count / SLOW_BUILD_DIVISOR);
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
  // Reached only by a value that is none of the enumerators. The switch has no default, so
  // compilers can warn when a new outcome lacks its case.
  return "?";
}

// Relies on the order of the members in the class: dir_ starts empty, is filled while sandbox_ is
// initialised, and root_ is built from the finished sandbox_. With a given location dir_ stays
// empty, which the destructor uses to tell the two cases apart.
Sandbox::Sandbox(const std::optional<fs::path>& location)
    : sandbox_(location ? made_afresh(*location) : dir_.emplace().path()),
      root_(sandbox_ / "root") {}

Sandbox::~Sandbox() {
  if (dir_) return;  // the temporary directory removes itself
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(sandbox_, ignored);
}

test_support::RunResult Sandbox::run() const {
  return root_.run();
}

void Sandbox::reset_root() const {
  root_.clear();
}

std::vector<std::string> Sandbox::top_level() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sandbox_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets a test compare the list with a fixed
  // one.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<RunOutcome> read_outcome(const fs::path& root, const test_support::RunResult& result,
                                       std::string& problem) {
  const std::string marker = test_support::joined("environment", "recentlyupdated");
  const std::vector<std::string> events = test_support::log_messages(root / "logs/event.log");
  const std::vector<std::string> errors = test_support::log_messages(root / "logs/error.log");
  std::ostringstream why;
  why << "exit status " << result.exit_status << "\nevents:" << listed(events)
      << "\nerrors:" << listed(errors) << "\nstdout: " << result.out << "\nstderr: " << result.err;
  // Filled before any check, so each return without a value already has its explanation. It is
  // filled for a recognised outcome too, so a non-empty text is no sign of failure.
  problem = why.str();
  // Exactly one error line is expected even of a complete run, because the game's executable is
  // missing here and the updater logs that.
  if (!result.out.empty() || !result.err.empty() || errors.size() != 1) return std::nullopt;
  const std::string& error = errors.front();
  // The folder name is taken from the log itself, so any name is accepted. Without a "Moving
  // files" line it is empty, which affects only the third expected line, one that a run stopped
  // after two lines is not compared with.
  const std::vector<std::string> complete = complete_events(root, folder_of(events, root));

  if (result.exit_status == 0) {
    const std::vector<std::string> expected_tail = {"Constant 'true' written to " + marker,
                                                    "Updater finished successfully."};
    std::vector<std::string> expected = complete;
    expected.insert(expected.end(), expected_tail.begin(), expected_tail.end());
    // The marker's directory is made before the archive goes: a run stopped in between leaves it
    // to the next, which makes none and logs no line for it.
    std::vector<std::string> made_here = expected;
    // Inserts before the last two lines: the five installation lines stay in front, the directory
    // line becomes the sixth, and the two marker lines follow, eight in all.
    made_here.insert(made_here.end() - static_cast<std::ptrdiff_t>(expected_tail.size()),
                     "Directory created: environment");
    if ((events != made_here && events != expected) ||
        error != "Executable not found: " + joined(root, "tarnwick")) {
      return std::nullopt;
    }
    return RunOutcome{Outcome::complete, {}};
  }
  if (result.exit_status != 1) return std::nullopt;

  if (error == "No update ZIP found at " + joined(root, "update.zip")) {
    if (events != std::vector<std::string>{"Updater started."}) return std::nullopt;
    return RunOutcome{Outcome::no_update_zip, {}};
  }
  // Every other failure follows the first two lines of a complete run, and at most reaches
  // its last event line.
  if (events.size() < 2 || !is_prefix(events, complete)) return std::nullopt;
  if (error == "No extracted update folder found after unpacking") {
    // Exactly two events: unpacking was announced, but no move was. A third line would mean that a
    // folder had been found after all.
    if (events.size() != 2) return std::nullopt;
    return RunOutcome{Outcome::no_update_folder, {}};
  }
  if (error == BAD_ARCHIVE_PREFIX + joined(root, "update.zip")) {
    return RunOutcome{Outcome::bad_archive, {}};
  }
  // A bad ZIP line that names some other path fails the test above and would pass as another
  // failure here, so the longer prefix is excluded and such a run gets no outcome.
  if (error.starts_with(FAILED_PREFIX) && !error.starts_with(BAD_ARCHIVE_PREFIX)) {
    return RunOutcome{Outcome::other_failure, error.substr(FAILED_PREFIX.size())};
  }
  return std::nullopt;
}

std::vector<std::string> leftover_temporaries(const fs::path& root) {
  std::vector<std::string> found;
  // The iterator is written out because disable_recursion_pending() is a member of it, which a
  // range-based for would hide.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (is_temporary_name(it->path().filename().string())) {
      found.push_back(fs::relative(it->path(), root).generic_string());
      // A matching directory is reported once, without its contents: a merge directory holding ten
      // files gives one entry. This has to happen before the increment, which is what descends.
      it.disable_recursion_pending();
    }
  }
  return found;
}

test_support::ProcessSetup updater_run(const fs::path& root, const fs::path& streams) {
  test_support::ProcessSetup setup;
  setup.command = {(root / "updater").string()};
  setup.working_directory = root;
  setup.out = streams / "stdout";
  setup.err = streams / "stderr";
  return setup;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  // Links are copied as links instead of what they point to. No overwrite option is given, so a
  // file that already exists in `to` makes the copy throw.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void run_python(const std::vector<std::string>& arguments) {
#ifdef _WIN32
  (void)arguments;
  throw std::runtime_error("a Windows test program cannot start Python; use prebuilt()");
#else
  std::string command = zip_test::shell_quote(PYTHON3_EXECUTABLE);
  // The command is one shell line, so each argument is quoted by itself to keep spaces and special
  // characters within it.
  for (const std::string& argument : arguments) command += " " + zip_test::shell_quote(argument);
  if (zip_test::run(command) != 0) throw std::runtime_error("failed: " + command);
#endif
}

fs::path source_file(const std::string& name) {
  return test_support::build_path(PROJECT_SOURCE_DIR) / "tests" / "reliability" / name;
}

fs::path prebuilt(const std::string& name) {
#ifdef RELIABILITY_FIXTURES_DIR
  return test_support::build_path(RELIABILITY_FIXTURES_DIR) / name;
#else
  throw std::runtime_error("no prebuilt fixtures in this build: " + name);
#endif
}

std::map<std::string, std::string> zipfile_classes(const std::vector<fs::path>& archives,
                                                   [[maybe_unused]] const fs::path& scratch) {
  std::map<std::string, std::string> classes;
  std::vector<fs::path> unclassed;
#ifdef RELIABILITY_FIXTURES_DIR
  std::map<std::string, std::string> known;
  for (const std::string& line : test_support::read_lines(prebuilt("hostile/classes.txt"))) {
    // Splits at the first tab: "a.zip", a tab and "clean" give the key "a.zip" and the value
    // "clean". Lines without a tab are skipped, and a repeated name keeps its last class.
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) known[line.substr(0, tab)] = line.substr(tab + 1);
  }
  for (const fs::path& archive : archives) {
    // Looked up by file name without the directory, so archives of the same name in different
    // directories share one entry.
    const auto found = known.find(archive.filename().string());
    if (found != known.end()) {
      classes.insert(*found);
    } else {
      unclassed.push_back(archive);
    }
  }
#else
  unclassed = archives;
#endif
#ifndef _WIN32
  if (!unclassed.empty()) {
    const fs::path trees = scratch / "trees";
    // merge() leaves entries already present as they are, so a class from the prebuilt table wins
    // over one from Python under the same name.
    classes.merge(zip_test::zipfile_classes(unclassed, trees));
    fs::remove_all(trees);
  }
#endif
  // On Windows an archive missing from the table has no entry here, so a caller has to expect
  // absent keys.
  return classes;
}

}  // namespace reliability
