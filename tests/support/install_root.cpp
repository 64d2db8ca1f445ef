#include "support/install_root.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/child_process.hpp"
#ifdef _WIN32
#include "zip/zip_writer.hpp"
#endif

namespace fs = std::filesystem;

namespace test_support {

namespace {

// The pause between two looks for the record: a wait of 5 seconds makes at most about 250 of them.
constexpr int GAME_RECORD_WAIT_STEP_MS = 20;

#ifndef _WIN32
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

// Hex keeps tabs, line ends and zero bytes of a member's data out of the line-based listing: "Hi"
// becomes 4869. The cast to unsigned char matters where char is signed, since a byte such as 0xE9
// would otherwise give a negative index.
std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4U];
    text += digits[byte & 0xFU];
  }
  return text;
}

// The stand-in game: records where and how it was started, then lingers if asked to.
std::string game_script(const fs::path& record, int linger_seconds) {
  std::string script = "#!/bin/sh\n";
  // The path stands between single quotes in the script, so it must not contain one itself.
  script += "record='" + record.string() + "'\n";
  // The record is written under another name and then renamed, so wait_for_game(), which only
  // looks for the file's existence, cannot read a half-written one. The descriptor looked for is
  // number 57, so a test must leak that very number to see "open".
  script +=
      "{\n"
      "  echo \"cwd=$(pwd -P)\"\n"
      "  echo \"argc=$#\"\n"
      "  if [ -e environment/recentlyupdated ]; then echo marker=yes; else echo marker=no; fi\n"
      "  if [ -e /proc/$$/fd/57 ]; then echo leaked=open; else echo leaked=closed; fi\n"
      "} > \"$record.tmp\"\n"
      "mv \"$record.tmp\" \"$record\"\n";
  // The record is already in place when the sleep begins, and exec lets sleep take over the
  // shell's process instead of running as a child of it.
  if (linger_seconds > 0) script += "exec sleep " + std::to_string(linger_seconds) + "\n";
  return script;
}
#endif

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& text, std::uint32_t code) {
  // Each branch puts the high bits into the lead byte and six bits into each byte after it: 0xE9
  // gives C3 A9, and 0x20AC gives E2 82 AC.
  if (code < 0x80U) {
    text += static_cast<char>(code);
  } else if (code < 0x800U) {
    text += static_cast<char>(0xC0U | (code >> 6U));
    text += static_cast<char>(0x80U | (code & 0x3FU));
  } else if (code < 0x10000U) {
    text += static_cast<char>(0xE0U | (code >> 12U));
    text += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    text += static_cast<char>(0x80U | (code & 0x3FU));
  } else {
    text += static_cast<char>(0xF0U | (code >> 18U));
    text += static_cast<char>(0x80U | ((code >> 12U) & 0x3FU));
    text += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    text += static_cast<char>(0x80U | (code & 0x3FU));
  }
}

// The text of a JSON string's content, or nothing when an escape is malformed.
std::optional<std::string> json_unescaped(const std::string& escaped) {
  std::string text;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      text += escaped[i];
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == escaped.size()) return std::nullopt;
    switch (escaped[i]) {
      case '"':
        text += '"';
        break;
      case '\\':
        text += '\\';
        break;
      case '/':
        text += '/';
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        // Reads the four hex digits at `at`, lower case only. The digits are checked first because
        // std::stoul would skip leading spaces, accept a sign and stop quietly at a wrong
        // character.
        const auto unit = [&](std::size_t at) -> std::optional<std::uint32_t> {
          if (at + 4 > escaped.size()) return std::nullopt;
          const std::string digits = escaped.substr(at, 4);
          if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return std::nullopt;
          }
          return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
        };
        std::optional<std::uint32_t> code = unit(i + 1);
        if (!code) return std::nullopt;
        // This leaves `i` on the last digit; the loop's own increment moves past it.
        i += 4;
        // A high surrogate counts only together with a low one escaped right behind it; alone it
        // makes the text malformed.
        if (*code >= 0xD800U && *code < 0xDC00U) {
          const std::optional<std::uint32_t> low =
              escaped.compare(i + 1, 2, "\\u") == 0 ? unit(i + 3) : std::nullopt;
          if (!low || *low < 0xDC00U || *low >= 0xE000U) return std::nullopt;
          // Each half carries ten bits: d83d and de00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          code = 0x10000U + ((*code - 0xD800U) << 10U) + (*low - 0xDC00U);
          i += 6;
        }
        append_utf8(text, *code);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

// Lays out the install root `root` with the updater `updater`; gives its canonical path.
fs::path lay_out_install_root(const fs::path& root, const fs::path& updater = UPDATER_BINARY) {
  fs::create_directories(root);
  // copy_file throws when the target exists, so a root can be laid out only where no updater lies
  // yet.
  fs::copy_file(build_path(updater.string()), root / "updater");
  fs::create_directory(root / "logs");
  // canonical() needs an existing path, so it comes last. With links resolved, the path can be
  // compared with the game's "cwd", which comes from `pwd -P`.
  return fs::canonical(root);
}

}  // namespace

void write_zip(const fs::path& archive, const std::vector<Member>& members) {
#ifdef _WIN32
  std::vector<zip_test::Member> stored;
  for (const Member& member : members) stored.push_back({member.name, member.data});
  zip_test::write_zip(archive, stored);
#else
  const test_support::TempDir scratch;
  const fs::path listing = scratch.path() / "members.txt";
  std::string lines;
  // One line for each member, split at tabs by the script, so a name must hold neither a tab nor a
  // line end. The data of a directory member is ignored.
  for (const Member& member : members) {
    if (member.name.ends_with('/')) {
      lines += "D\t" + member.name + "\n";
    } else {
      lines += "F\t" + member.name + "\t" + hex(member.data) + "\n";
    }
  }
  write_all(listing, lines);
  ProcessSetup python;
  // After -c, Python's sys.argv[1] is the archive. The script runs in the scratch directory, so a
  // relative archive path would be resolved there and not in the caller's directory.
  python.command = {PYTHON3_EXECUTABLE, "-c", ZIP_WRITER, archive.string(), listing.string()};
  python.working_directory = scratch.path();
  if (run_to_end(python).exit_status != 0) {
    throw std::runtime_error("writing " + archive.string() + " failed");
  }
#endif
}

std::string joined(const fs::path& directory, const std::string& name) {
  // Joined as text, since operator/ would let an absolute `name` replace the directory.
  return directory.string() + static_cast<char>(fs::path::preferred_separator) + name;
}

std::optional<std::string> no_symbolic_links() {
#ifdef _WIN32
  return "MinGW's libstdc++ cannot create symbolic links (and Windows lets only privileged "
         "users make them)";
#else
  return std::nullopt;
#endif
}

RunResult run_program(const fs::path& program, const fs::path& working_directory,
                      std::optional<int> leaked_descriptor,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  // The streams go to files, so a child with much output cannot block on a full pipe, and a game
  // still lingering with them open does not hold up the reading.
  const test_support::TempDir streams;
  ProcessSetup setup;
  setup.command = {program.string()};
  setup.working_directory = working_directory;
  setup.out = streams.path() / "stdout";
  setup.err = streams.path() / "stderr";
  setup.leaked_descriptor = leaked_descriptor;
  setup.environment = environment;
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  result.exit_status = run_to_end(setup).exit_status;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.out = read_all(*setup.out);
  result.err = read_all(*setup.err);
  return result;
}

// `dir_` is declared before `root_` and so is ready when the layout asks for its path.
InstallRoot::InstallRoot() : dir_(std::in_place), root_(lay_out_install_root(dir_->path())) {}

// `dir_` stays empty here, so nothing removes the root at destruction.
InstallRoot::InstallRoot(const fs::path& root) : root_(lay_out_install_root(root)) {}

InstallRoot::InstallRoot(const Updater& updater)
    : dir_(std::in_place), root_(lay_out_install_root(dir_->path(), updater.binary)) {}

void InstallRoot::clear() const {
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.path().filename() != "updater") fs::remove_all(entry.path());
  }
  // The loop removed logs with everything else, so it is made anew.
  fs::create_directory(root_ / "logs");
}

void InstallRoot::install_game(int linger_seconds) {
#ifdef _WIN32
  fs::copy_file(build_path(FAKE_GAME_BINARY), root_ / "tarnwick");
  // Only remembered here: run() hands it to the game through the environment. Elsewhere the time
  // is written into the script and this field stays 0.
  game_linger_seconds_ = linger_seconds;
#else
  write_all(root_ / "tarnwick", game_script(root_ / "game.record", linger_seconds));
  // Without an execute bit the script cannot be started by its path until one is set.
  fs::permissions(root_ / "tarnwick", fs::perms::owner_read | fs::perms::owner_write);
#endif
}

void InstallRoot::write_update(const std::vector<Member>& members) const {
  write_zip(root_ / "update.zip", members);
}

RunResult InstallRoot::run(const std::optional<fs::path>& working_directory,
                           std::optional<int> leaked_descriptor) const {
  std::vector<std::pair<std::string, std::string>> environment;
  if (game_linger_seconds_ > 0) {
    environment.emplace_back("TARNWICK_TEST_GAME_LINGER", std::to_string(game_linger_seconds_));
  }
  return run_program(root_ / "updater", working_directory.value_or(root_), leaked_descriptor,
                     environment);
}

std::optional<GameRecord> InstallRoot::wait_for_game(double seconds) const {
  const fs::path record = root_ / "game.record";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Existence is tested before the deadline, so a record already there is returned even with a
  // wait of 0. A record from an earlier run counts too unless clear() has removed it.
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(GAME_RECORD_WAIT_STEP_MS));
  }
  GameRecord values;
  for (const std::string& line : test_support::read_lines(record)) {
    // Split at the first equals sign, so a directory such as /tmp/a=b stays whole in the value.
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::vector<std::string> log_messages(const fs::path& log_file) {
#ifdef _WIN32
  static const std::regex record(
      R"re(^\{"timestamp": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?", "(event|error)": "What happened: (.*)"\}\r$)re");
#else
  static const std::regex record(
      R"re(^\{"timestamp": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?", "(event|error)": "What happened: (.*)"\}$)re");
#endif
  std::vector<std::string> messages;
  for (const std::string& line : test_support::read_lines(log_file)) {
    std::smatch match;
    std::optional<std::string> message;
    if (std::regex_match(line, match, record)) message = json_unescaped(match[3].str());
    // A line that does not match and one with a broken escape both end up here, so the result has
    // one entry for each line, in order.
    messages.push_back(message.value_or("MALFORMED: " + line));
  }
  return messages;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line end still counts, while a final line end adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
#ifdef _WIN32
    if (line.ends_with('\r')) {
      line.pop_back();
    } else {
      line = "NO CR: " + line;
    }
#endif
    lines.push_back(std::move(line));
  }
  return lines;
}

unsigned mode_of(const fs::path& path) {
  // The mask keeps the set-user-ID, set-group-ID and sticky bits beside the usual nine.
  return static_cast<unsigned>(fs::status(path).permissions()) & 07777U;
}

}  // namespace test_support
