#include "check/check_test_support.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/build_path.hpp"
#include "support/child_process.hpp"
#include "support/temp_cwd.hpp"

namespace check_test {

namespace fs = std::filesystem;

namespace {

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A JSON string's content (between its quotation marks) with the escapes undone.
std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char escape = text[++i];
    switch (escape) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        std::uint32_t c =
            static_cast<std::uint32_t>(std::stoul(text.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (c >= 0xD800 && c < 0xDC00 && i + 6 < text.size() + 1 && text[i + 1] == '\\') {
          const auto low =
              static_cast<std::uint32_t>(std::stoul(text.substr(i + 3, 4), nullptr, 16));
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, c);
        break;
      }
      default:
        out += escape;
    }
  }
  return out;
}

// The messages of a log's records.
std::vector<std::string> log_messages(const fs::path& log) {
  static const std::regex record(
      R"re(^\{"timestamp": "[^"]*", "(event|error)": "What happened: (.*)"\}$)re");
  std::vector<std::string> messages;
  std::ifstream in(log, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();  // records end with CR LF on Windows
    std::smatch match;
    messages.push_back(std::regex_match(line, match, record) ? unescaped(match[2].str())
                                                             : "UNREADABLE RECORD: " + line);
  }
  return messages;
}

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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void prepare_install_root(const fs::path& root) {
  fs::create_directories(root / "logs");
  fs::copy_file(test_support::build_path(UPDATER_BINARY), root / "updater",
                fs::copy_options::overwrite_existing);
}

UpdaterRun run_updater(const fs::path& root) {
  UpdaterRun run;
  const test_support::TempDir streams;
  run.exit_status =
      run_process(root / "updater", {}, root, streams.path() / "out", streams.path() / "err");
  run.events = log_messages(root / "logs" / "event.log");
  run.errors = log_messages(root / "logs" / "error.log");
  return run;
}

ProgramRun run_update_check(const std::vector<std::string>& arguments) {
  ProgramRun run;
  const test_support::TempDir streams;
  run.exit_status = run_process(test_support::build_path(UPDATE_CHECK_BINARY), arguments,
                                fs::current_path(), streams.path() / "out", streams.path() / "err");
  run.out = read_file(streams.path() / "out");
  run.err = read_file(streams.path() / "err");
  return run;
}

fs::path source_path(const std::string& relative) {
  return fs::path(PROJECT_SOURCE_DIR) / relative;
}

}  // namespace check_test
