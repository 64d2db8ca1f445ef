/*
 * Drives the updater from outside as a separate process and turns what it leaves behind into
 * values that tests can compare. An InstallRoot owns a temporary directory; a test puts a game
 * script and an archive in it, then runs the copied updater there. Both the Python archive writer
 * and the updater are started through one spawn helper, which blocks until the child ends. The
 * game is not waited for that way: its record file is polled for instead. The remaining functions
 * read back trees, log records and file modes after a run.
 */
#include "install_root.hpp"

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;

namespace updater_test {

namespace {

constexpr int GAME_RECORD_WAIT_STEP_MS = 20;

// Builds the archive from a member list of "D<TAB>name" and "F<TAB>name<TAB>hex" lines.
constexpr const char* ZIP_WRITER = R"(
import sys, zipfile
archive, listing = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for line in open(listing, encoding='utf-8').read().splitlines():
        kind, name, *data = line.split('\t')
        if kind == 'D':
            z.writestr(zipfile.ZipInfo(name), b'')
        else:
            z.writestr(name, bytes.fromhex(data[0]))
)";

// Two lowercase digits per byte, so that tabs, line feeds and zero bytes in a member's data cannot
// break the line-based listing. The byte 0x4A gives "4a".
std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside the digits; as
    // unsigned it gives 14 and 9, hence "e9".
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4U];
    text += digits[byte & 0xFU];
  }
  return text;
}

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// is tested and reported.
void check(int error, const char* what) {
  if (error != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(error));
}

// Spawns `argv` and waits for it, with optional redirections of the standard streams.
int spawn_and_wait(const std::vector<std::string>& argv, const fs::path& working_directory,
                   const fs::path* out, const fs::path* err, std::optional<int> leaked) {
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  int source_fd = -1;
  try {
    // Changes the directory in the child only, leaving the test program's own alone. File actions
    // run in the order added, so relative output paths would be resolved against the new
    // directory.
    check(posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str()), "addchdir");
    if (out != nullptr) {
      check(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644),
            "addopen");
    }
    if (err != nullptr) {
      check(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644),
            "addopen");
    }
    if (leaked) {
      // Close-on-exec keeps this descriptor's own number out of the child, which should see only
      // the number asked for.
      source_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (source_fd < 0) throw std::runtime_error("cannot open /dev/null");
      // dup2 in the child gives the new number without close-on-exec.
      check(posix_spawn_file_actions_adddup2(&actions, source_fd, *leaked), "adddup2");
    }
    // posix_spawn takes pointers to non-const char, hence the copy. The pointers are gathered once
    // the copy is complete, because they stay valid only while its strings are left alone.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    // No PATH search is made, so the first word must be a path. Passing environ lets variables set
    // in the test program reach the child.
    check(posix_spawn(&child, words[0].c_str(), &actions, nullptr, pointers.data(), environ),
          "posix_spawn");
    posix_spawn_file_actions_destroy(&actions);
    if (source_fd >= 0) ::close(source_fd);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    // Death by a signal is reported as a shell does it: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    if (source_fd >= 0) ::close(source_fd);
    throw;
  }
}

// The stand-in game: records where and how it was started, then lingers if asked to.
std::string game_script(const fs::path& record, int linger_seconds) {
  std::string script = "#!/bin/sh\n";
  // Single quotes keep spaces and dollar signs in the path literal; a path containing a single
  // quote would end the string early.
  script += "record='" + record.string() + "'\n";
  script +=
      "{\n"
      "  echo \"cwd=$(pwd -P)\"\n"
      "  echo \"argc=$#\"\n"
      "  if [ -e environment/recentlyupdated ]; then echo marker=yes; else echo marker=no; fi\n"
      "  if [ -e /proc/$$/fd/57 ]; then echo fd57=open; else echo fd57=closed; fi\n"
      "} > \"$record.tmp\"\n"
      "mv \"$record.tmp\" \"$record\"\n";
  // exec replaces the shell, so the lingering game remains one process with the same process ID.
  if (linger_seconds > 0) script += "exec sleep " + std::to_string(linger_seconds) + "\n";
  return script;
}

}  // namespace

void write_zip(const fs::path& archive, const std::vector<Member>& members) {
  const test_support::TempDir scratch;
  const fs::path listing = scratch.path() / "members.txt";
  std::string lines;
  for (const Member& member : members) {
    if (member.name.ends_with('/')) {
      lines += "D\t" + member.name + "\n";
    } else {
      lines += "F\t" + member.name + "\t" + hex(member.data) + "\n";
    }
  }
  write_all(listing, lines);
  // After -c, Python's sys.argv[1] is the archive and sys.argv[2] the listing. The child runs in
  // the scratch directory, so a relative archive path would be written there and removed with it.
  const int status =
      spawn_and_wait({PYTHON3_EXECUTABLE, "-c", ZIP_WRITER, archive.string(), listing.string()},
                     scratch.path(), nullptr, nullptr, std::nullopt);
  if (status != 0) throw std::runtime_error("writing " + archive.string() + " failed");
}

RunResult run_program(const fs::path& program, const fs::path& working_directory,
                      std::optional<int> leaked_descriptor) {
  const test_support::TempDir streams;
  // With files instead of pipes, large output cannot block the program, and a process it leaves
  // running with these streams open does not delay the return.
  const fs::path out = streams.path() / "stdout";
  const fs::path err = streams.path() / "stderr";
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  result.exit_status =
      spawn_and_wait({program.string()}, working_directory, &out, &err, leaked_descriptor);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.out = read_all(out);
  result.err = read_all(err);
  return result;
}

// Relies on dir_ being declared before root_, since members are initialised in that order.
InstallRoot::InstallRoot() : root_(fs::canonical(dir_.path())) {
  fs::copy_file(UPDATER_BINARY, root_ / "updater");
  fs::create_directory(root_ / "logs");
}

void InstallRoot::install_game(int linger_seconds) const {
  write_all(root_ / "tarnwick", game_script(root_ / "game.record", linger_seconds));
  // Replaces the whole mode with 0600, so the script starts out without an execute bit.
  fs::permissions(root_ / "tarnwick", fs::perms::owner_read | fs::perms::owner_write);
}

void InstallRoot::write_update(const std::vector<Member>& members) const {
  write_zip(root_ / "update.zip", members);
}

RunResult InstallRoot::run(const std::optional<fs::path>& working_directory,
                           std::optional<int> leaked_descriptor) const {
  return run_program(root_ / "updater", working_directory.value_or(root_), leaked_descriptor);
}

std::optional<GameRecord> InstallRoot::wait_for_game(double seconds) const {
  const fs::path record = root_ / "game.record";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Existence is enough to go on, as the script renames its finished record into place. The check
  // precedes the deadline, so even zero seconds allows one look. A record from an earlier run is
  // accepted at once.
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(GAME_RECORD_WAIT_STEP_MS));
  }
  GameRecord values;
  for (const std::string& line : test_support::read_lines(record)) {
    // Splits at the first equals sign only, so "cwd=/tmp/a=b" keeps "/tmp/a=b" as its value.
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::map<std::string, std::string> tree_of(const fs::path& root,
                                           const std::vector<std::string>& skip) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it.depth() == 0 &&
        std::find(skip.begin(), skip.end(), it->path().filename().string()) != skip.end()) {
      // Without this, the contents of a skipped directory would still be listed, since the skip
      // test applies only at depth 0.
      it.disable_recursion_pending();
      continue;
    }
    // Tested first because is_directory and is_regular_file follow links and would report the
    // target's kind.
    if (it->is_symlink()) {
      tree[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "dir";
    } else if (!it->is_regular_file()) {
      tree[relative] = "special";  // never opened: reading a pipe would wait for a writer
    } else {
      tree[relative] = "file:" + read_all(it->path());
    }
  }
  return tree;
}

std::vector<std::string> log_messages(const fs::path& log_file) {
  // Group 3 is the message; the optional fraction and the event or error key are matched but
  // dropped, so both kinds of record yield plain text.
  static const std::regex record(
      R"re(^\{"timestamp": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?", "(event|error)": "What happened: (.*)"\}$)re");
  std::vector<std::string> messages;
  for (const std::string& line : test_support::read_lines(log_file)) {
    std::smatch match;
    messages.push_back(std::regex_match(line, match, record) ? match[3].str()
                                                             : "MALFORMED: " + line);
  }
  return messages;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  // Masks off the file type but keeps the set-ID and sticky bits: 0100755 becomes 0755.
  return info.st_mode & 07777U;
}

}  // namespace updater_test
