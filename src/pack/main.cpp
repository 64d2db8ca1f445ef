// update-pack NEW_BUILD [--since LAST_RELEASE] -o update.zip [--sign KEY]: makes the update
// archive of a game build for the updater, proves it with update-check's run, and signs it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "pack/pack.hpp"
#include "platform/platform.hpp"
#include "platform/terminal.hpp"

namespace {

// Usage errors return this too, so a calling script sees only 0 or 1 from main's return
// statements.
constexpr int EXIT_REFUSED = 1;

constexpr std::string_view USAGE =
    "usage: update-pack NEW_BUILD [--since LAST_RELEASE] -o OUTPUT [--sign KEY] [options]\n"
    "Makes OUTPUT (update.zip) from the game build in NEW_BUILD: one folder\n"
    "tarnwick_update[_VERSION] laid out like the install root, checked by update-check's own\n"
    "run before it takes the name OUTPUT. On any failure nothing is left at OUTPUT.\n"
    "  --since LAST_RELEASE   pack only the top-level entries that changed since that release\n"
    "                         (each whole), and prove the update against it\n"
    "  --sign KEY             write OUTPUT.minisig, signed with that minisign secret key\n"
    "  --version VERSION      the folder's name after tarnwick_update_, and in the signature\n"
    "  --include NAME         pack the top-level entry NAME (logs, saves, environment, or a\n"
    "                         name the updater uses for its work) all the same\n"
    "  --password-file FILE   the secret key's password, the first line of FILE\n"
    "  --password-fd N        the same, read from file descriptor N\n"
    "  --jobs N               compress on N threads (default: every processor)\n"
    "Members carry the time SOURCE_DATE_EPOCH (seconds since 1970) when it is set, else\n"
    "1980-01-01 00:00:00; the signature carries the time of signing.\n"
    "Exit status: 0 made; 1 refused or failed (the reason on standard error).\n";

// Returns the exit status so that main can report and leave in one statement. The usage text is
// printed with an explicit length because a string_view does not promise a terminating zero.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "update-pack: %s\n%.*s", message.c_str(), static_cast<int>(USAGE.size()),
               USAGE.data());
  return EXIT_REFUSED;
}

// The first line of what `read` gives, without its line end.
std::string first_line(std::string text) {
  // "abc\r\nxyz" is cut to "abc\r" and then to "abc". Text without a line feed is kept whole apart
  // from one final carriage return, and empty text stays empty.
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Stops as soon as a line feed has arrived, so a pipe that its writer keeps open does not hold the
// program up. Bytes after the line feed may be in the result; first_line cuts them off.
std::string read_descriptor(int descriptor) {
  std::string text;
  char buffer[4096];
  while (true) {
#ifdef _WIN32
    const int got = _read(descriptor, buffer, sizeof buffer);
#else
    const auto got = read(descriptor, buffer, sizeof buffer);
#endif
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) break;
  }
  return text;
}

// An unset or empty variable gives 0.
std::int64_t member_time() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return 0;
  char* end = nullptr;
  const long long value = std::strtoll(epoch, &end, 10);
  // strtoll stops at the first character it cannot use, so "17x" leaves end at the x and is
  // rejected rather than read as 17. main turns the exception into a usage error.
  if (*end != '\0') throw std::invalid_argument("SOURCE_DATE_EPOCH is no number of seconds");
  return value;
}

// A bar on standard error, redrawn a few times a second, where it is a terminal.
class ProgressBar {
 public:
  ProgressBar() : terminal_(platform::is_terminal(stderr)) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  void show(std::uint64_t done, std::uint64_t total) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call and the one that reaches the total are drawn regardless of the clock; those
    // between must be 200 ms after the last drawing. Small members would otherwise spend their
    // time on terminal output.
    if (shown_ && done < total && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    constexpr int WIDTH = 30;
    // A total of 0, as with a build of empty files, counts as complete and avoids a division by
    // zero.
    const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    // A quarter done gives 7 marks (7.5 cut down) and 23 blanks. The two always add up to WIDTH,
    // so the closing bracket stays in place.
    const int filled = static_cast<int>(part * WIDTH);
    std::fprintf(stderr, "\rupdate-pack: [%.*s%*s] %3d%%  %llu of %llu MB", filled,
                 "##############################", WIDTH - filled, "", static_cast<int>(part * 100),
                 static_cast<unsigned long long>(done >> 20),
                 static_cast<unsigned long long>(total >> 20));
    std::fflush(stderr);
  }
  // Goes back to the start of the line and erases it, so that later output does not run into the
  // bar. Clearing shown_ makes a second call, such as the destructor's after main's own, do
  // nothing.
  void finish() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Written by length and not as a format string, so percent signs in a report come out unchanged.
void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

// Reads all arguments into PackOptions before anything is packed, then leaves the work to
// pack_update and prints its result. Mistakes in the arguments end in usage_error, failures of the
// packing in the handlers at the end.
int main(int argc, char** argv) {
  const std::vector<std::string> words = platform::program_arguments(argc, argv);
  pack::PackOptions options;
  std::optional<std::string> build;
  std::optional<std::string> output;
  std::optional<std::string> password_file;
  std::optional<int> password_fd;
  // hardware_concurrency() may return 0 when the number is not known; at least one worker is
  // needed.
  options.workers = std::max(1U, std::thread::hardware_concurrency());
  try {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      // Moves the loop's index on to the following word, so the loop does not see that word as an
      // option or a folder. The word is taken whatever it looks like: in "-o --sign", the output
      // is named "--sign". `word` was bound before the move and still names the option in the
      // message.
      const auto value = [&]() -> std::string {
        if (i + 1 == words.size()) throw std::invalid_argument(word + " needs a value");
        return words[++i];
      };
      if (word == "--help" || word == "-h") {
        print(std::string(USAGE));
        return 0;
      } else if (word == "-o" || word == "--output") {
        output = value();
      } else if (word == "--since") {
        options.since = platform::to_fs_path(value());
      } else if (word == "--sign") {
        options.key = platform::to_fs_path(value());
      } else if (word == "--version") {
        options.version = value();
      } else if (word == "--include") {
        // Repeated --include options add up, whereas for the options with a single value the last
        // one wins.
        options.included.push_back(value());
      } else if (word == "--password-file") {
        password_file = value();
      } else if (word == "--password-fd") {
        // stoi throws when the value does not start with a number, and the handler below reports
        // that as a usage error.
        password_fd = std::stoi(value());
      } else if (word == "--jobs") {
        // The lower bound is applied while the number is still signed. --jobs 0 and --jobs -1 both
        // give one thread; converted first, -1 would become a huge count.
        options.workers = static_cast<unsigned>(std::max(1, std::stoi(value())));
      } else if (word.starts_with("-")) {
        // Reached only after all known options have been compared. A build folder whose name
        // begins with '-' has to be given as "./-name".
        return usage_error("unknown option " + word);
      } else if (build) {
        return usage_error("one build folder only");
      } else {
        build = word;
      }
    }
    if (!build) return usage_error("no build folder given");
    if (!output) return usage_error("no output given (-o update.zip)");
    // Read inside the try block, so that a malformed SOURCE_DATE_EPOCH is reported like a bad
    // argument.
    options.member_time = member_time();
  } catch (const std::exception& failure) {
    return usage_error(failure.what());
  }
  options.build = platform::to_fs_path(*build);
  options.output = platform::to_fs_path(*output);
  options.signing_time =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  // Passed as a function, so no file is read and no prompt appears unless pack_update asks for the
  // password. A password file takes precedence over a descriptor, and the terminal is the last
  // resort. It refers to main's local variables, which outlive the call.
  options.password = [&]() -> std::optional<std::string> {
    if (password_file)
      return first_line(platform::read_file_or_throw(platform::to_fs_path(*password_file)));
    if (password_fd) return first_line(read_descriptor(*password_fd));
    return platform::read_password_from_terminal("Password for the secret key: ");
  };
  // Declared outside the try block because the handlers need it too: each erases the bar before
  // printing its message.
  ProgressBar bar;
  options.progress = [&bar](std::uint64_t done, std::uint64_t total) { bar.show(done, total); };
  try {
    const pack::PackResult result = pack::pack_update(options);
    bar.finish();
    // The list of changes makes sense only against an earlier release. When nothing changed, the
    // heading itself ends in " nothing" and no names follow.
    if (options.since) {
      std::printf("Changed since the last release, packed whole:%s\n",
                  result.packed.empty() ? " nothing" : "");
      for (const std::string& name : result.packed) std::printf("  %s\n", name.c_str());
      for (const std::string& name : result.not_removed) {
        std::printf(
            "Only the last release has \"%s\": an update cannot remove it; it stays in "
            "players' install roots\n",
            name.c_str());
      }
      std::printf("\n");
    }
    print(result.report);
    std::printf("\nupdate-pack: wrote %s (%zu members, folder \"%s\")\n", output->c_str(),
                result.members, result.folder.c_str());
    if (result.trusted_comment) {
      std::printf("update-pack: signed it: %s.minisig, trusted comment \"%s\"\n", output->c_str(),
                  result.trusted_comment->c_str());
    }
    return 0;
  } catch (const pack::ProofRefusal& refusal) {
    bar.finish();
    // The report goes to standard output, as it does after a success, and only the reason for the
    // refusal goes to standard error.
    print(refusal.report());
    std::fprintf(stderr, "update-pack: refused: %s\n", refusal.what());
  } catch (const pack::Refusal& refusal) {
    // Refusal is itself a std::exception, so this handler has to stand before the general one, or
    // the message would lose the word "refused".
    bar.finish();
    std::fprintf(stderr, "update-pack: refused: %s\n", refusal.what());
  } catch (const std::exception& failure) {
    bar.finish();
    std::fprintf(stderr, "update-pack: %s\n", failure.what());
  }
  // Reached from each of the three handlers; success has already returned 0 inside the try block.
  return EXIT_REFUSED;
}
