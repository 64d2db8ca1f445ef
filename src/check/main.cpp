// update-check [--json] [--public-key KEY] ARCHIVE [INSTALL_ROOT]: tells what the updater would
// do with ARCHIVE as its update.zip, without writing anything. Exit status 0: it installs, nothing
// to warn about; 1: it would fail (or the command line is wrong); 2: it installs, with warnings;
// 3: it installs, and the players lose data.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.hpp"
#include "check/report.hpp"
#include "platform/platform.hpp"
#include "updater/update_signature.hpp"

namespace {

namespace fs = std::filesystem;

// The same status as an update that would fail, so a calling script cannot tell the two apart by
// the status alone.
constexpr int EXIT_USAGE = 1;
// Archives this long get a progress line on a terminal.
constexpr std::size_t LONG_MEMBER_COUNT = 1000;
// Widened before the shift, which makes 104,857,600 bytes; the test is strict, so an archive of
// exactly that size does not count as large.
constexpr std::uintmax_t LONG_ARCHIVE_BYTES = std::uintmax_t{100} << 20;

constexpr std::string_view USAGE =
    "usage: update-check [--json] [--public-key KEY] ARCHIVE [INSTALL_ROOT]\n"
    "Reads ARCHIVE as the updater reads its update.zip and tells what installing it would do,\n"
    "writing nothing. With INSTALL_ROOT, also the merge into that install root.\n"
    "With a minisign public key (KEY, the second line of its .pub file; by default the key\n"
    "this program was built with, if any), as an updater built with it: ARCHIVE must be\n"
    "signed by it, in ARCHIVE.minisig.\n"
    "Exit status:\n"
    "  0  the updater installs it, nothing to warn about\n"
    "  1  the updater would fail, or may fail depending on the file system's listing;\n"
    "     or the command line is wrong\n"
    "  2  the updater installs it, with warnings\n"
    "  3  the updater installs it, and the players lose data: the update replaces their\n"
    "     saves, logs or environment markers, or deletes files of theirs that it lacks\n";

// Standard error is asked, not standard output, so the progress line still shows while the report
// is redirected to a file.
bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Returns the exit status so that main can end with it in one statement. The usage text goes to
// standard error, which keeps standard output free for reports.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "update-check: %s\n%.*s", message.c_str(), static_cast<int>(USAGE.size()),
               USAGE.data());
  return EXIT_USAGE;
}

struct Arguments {
  bool json = false;
  std::optional<std::string> public_key;
  std::vector<std::string> paths;
};

// A progress line, redrawn a few times a second, for long archives on a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(bool large_archive)
      : terminal_(stderr_is_terminal()), large_archive_(large_archive) {}
  // A copy would carry its own shown_ and clear the terminal line a second time, perhaps over
  // later output.
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // When the check throws, unwinding runs this before the handler prints, so the failure message
  // does not land behind a half-drawn line.
  ~ProgressLine() { finish(); }

  void show(std::size_t member, std::size_t members) {
    // Either measure is enough: a large file with few members, or more than 1000 members in a
    // small one.
    if (!terminal_ || (!large_archive_ && members <= LONG_MEMBER_COUNT)) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once, as last_ holds no drawing time until shown_ is set; after that
    // at least 200 ms pass between drawings.
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    // The index counts from zero, so member 0 of 1500 shows as 1 of 1500. The carriage return
    // makes each drawing overwrite the one before.
    std::fprintf(stderr, "\rupdate-check: reading member %zu of %zu", member + 1, members);
    std::fflush(stderr);
  }

  // Clears the line, so the report starts on a clean one.
  void finish() {
    // Makes a second call harmless: main finishes the line itself and the destructor does so
    // again.
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool large_archive_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  // The loop below starts at index 0, so these words must not include the program's own name.
  const std::vector<std::string> words = platform::program_arguments(argc, argv);
  constexpr std::string_view KEY_OPTION = "--public-key";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view argument = words[i];
    if (argument == "--json") {
      arguments.json = true;
    } else if (argument == KEY_OPTION) {
      // The next word is taken as the key whatever it looks like, and the increment keeps the loop
      // from reading it again as an argument.
      if (i + 1 == words.size()) return usage_error("--public-key needs a key");
      arguments.public_key = words[++i];
    } else if (argument.starts_with(KEY_OPTION) && argument[KEY_OPTION.size()] == '=') {
      // The bare option was handled above, so the character after the prefix exists. In
      // "--public-key=abc" the prefix is 12 long, and the key "abc" starts at index 13.
      arguments.public_key = std::string(argument.substr(KEY_OPTION.size() + 1));
    } else if (argument == "--help" || argument == "-h") {
      // Printing without a length relies on USAGE viewing a whole string literal, whose terminator
      // follows it.
      std::fputs(USAGE.data(), stdout);
      return 0;
    } else if (argument.starts_with("-") && argument != "-") {
      return usage_error("unknown option " + std::string(argument));
    } else {
      arguments.paths.emplace_back(argument);
    }
  }
  if (arguments.paths.empty() || arguments.paths.size() > 2) {
    return usage_error("expected an archive and, optionally, an install root");
  }
  std::optional<signature::PublicKey> key;
  try {
    // A key on the command line takes precedence over the built-in one. Text that is no valid key
    // ends as a usage error, before the archive is looked at.
    key = arguments.public_key ? updater::public_key_from_text(*arguments.public_key)
                               : updater::built_in_public_key();
  } catch (const std::invalid_argument& failure) {
    return usage_error(failure.what());
  }
  try {
    const fs::path archive = platform::to_fs_path(arguments.paths[0]);
    std::error_code error;
    // A link that leads nowhere is the run's to tell: no archive waits.
    if (fs::symlink_status(archive, error).type() == fs::file_type::not_found) {
      return usage_error("no archive at " + arguments.paths[0]);
    }
    std::optional<fs::path> install_root;
    if (arguments.paths.size() == 2) {
      install_root = platform::to_fs_path(arguments.paths[1]);
      if (!fs::is_directory(*install_root, error)) {
        return usage_error("the install root " + arguments.paths[1] + " is no directory");
      }
    }
    // On failure this returns the largest value of its type, so the size counts only where error
    // is clear.
    const std::uintmax_t size = fs::file_size(archive, error);
    ProgressLine progress(!error && size > LONG_ARCHIVE_BYTES);
    const check::CheckResult result = check::check_update(
        archive, install_root,
        [&progress](std::size_t member, std::size_t members) { progress.show(member, members); },
        key);
    // Must come before the report is written: left to the destructor, the clearing would follow
    // the report on a shared terminal.
    progress.finish();
    const std::string report =
        arguments.json ? check::json_report(result) : check::text_report(result);
    std::fwrite(report.data(), 1, report.size(), stdout);
    return result.exit_status();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "update-check: %s\n", failure.what());
    return 1;
  }
}
