// The updater run on hostile and damaged archives: every truncation of a small archive of three
// members (Deflate, bzip2, LZMA), seeded single-byte corruptions of its headers and data, and
// archives built to escape the install root, to exhaust memory or to confuse the extraction.
//
// Every run must end with status 0 or 1 and exactly the lines of one outcome, create nothing
// outside the install root, leave no temporary entry behind and keep the archive when it fails.
// Its class (clean, damaged, other failure) must agree with CPython's zipfile, except where the
// updater's rules decide otherwise (RECORDED_DISAGREEMENTS says which and why).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "reliability/reliability_support.hpp"
#include "zip/extract.hpp"

namespace {

namespace fs = std::filesystem;
using reliability::Outcome;
using reliability::RunOutcome;
using test_support::read_all;
using test_support::write_all;

constexpr unsigned CORRUPTION_SEED = 20240517;
constexpr int CORRUPTIONS = 400;

// A class as zipfile_extract.py names them.
std::string class_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::complete:
    case Outcome::no_update_folder:
      return "clean";
    case Outcome::bad_archive:
      return "damaged";
    default:
      return "other";
  }
}

// Where the updater's rules class an archive otherwise than zipfile does. `detail` is the text
// of the failure as the in-process extraction reports it.
struct Disagreement {
  std::string label;
  std::string ours;
  std::string theirs;  // a regular expression over zipfile's class
  std::regex detail;
  std::string reason;
};

const std::vector<Disagreement>& recorded_disagreements() {
  static const std::vector<Disagreement> table = {
      {"sizes contradict the data", "damaged", "clean|other",
       std::regex("data is shorter than its recorded size|data is longer than its recorded "
                  "size|data runs past the end of the archive|stored sizes differ"),
       "the central directory's sizes contradict the member data, which makes it a damaged "
       "directory; zipfile reads until the compressed stream ends and checks neither size"},
      {"record runs past the directory", "damaged", "clean|other",
       std::regex("central directory is cut short"),
       "a central record whose name, extra field or comment runs past the end of the directory "
       "is a damaged directory; zipfile reads what is there and drops the members after it"},
      {"compressed data ends early", "other", "damaged", std::regex("compressed data ends early"),
       "compressed data that ends early is an ordinary failure; zipfile reports the CRC-32 of "
       "the partial data"},
      {"local header missing", "damaged", "other", std::regex("local header of .* is missing"),
       "a missing local header is damage; zipfile fails on its seek with an OSError"},
      {"members overlap", "damaged", "clean|other", std::regex("overlapping members"),
       "members whose data overlap (at one local header, or data running over the next "
       "member's header) are a damaged archive, as CPython's zipfile has them from 3.12 on; "
       "earlier versions extract the data again for each"},
      {"declared sizes exceed the free space", "other", "clean|damaged",
       std::regex("No space left on device"),
       "members that declare more data than the install root's file system has room for are "
       "refused before any is decoded; zipfile decodes until the data ends"},
      {"LZMA properties unreadable", "other", "damaged",
       std::regex("(unsupported|invalid) LZMA properties"),
       "LZMA properties that cannot be read make undecodable data; zipfile waits for "
       "properties past the end of the data and then reports the CRC-32 of nothing"},
  };
  return table;
}

struct ReaderVerdict {
  std::string cls;
  std::string detail;
};

// The class and failure text of the extraction alone, in this process.
ReaderVerdict extract_in_process(const fs::path& archive, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  try {
    zip::extract_archive(archive, scratch);
  } catch (const zip::BadArchive& failure) {
    return {"damaged", failure.what()};
  } catch (const std::exception& failure) {
    return {"other", failure.what()};
  }
  return {"clean", {}};
}

// Tallies of a family of runs, printed as the test's figures.
struct Tally {
  std::map<std::string, int> outcomes;
  std::map<std::string, int> disagreements;
  int runs = 0;
  int agreements = 0;
  int unclassed = 0;  // runs without a class of zipfile's to compare with

  void print(const std::string& family, double seconds) const {
    std::ostringstream line;
    line << "[ figures  ] " << family << ": " << runs << " runs in " << seconds << " s;";
    for (const auto& [outcome, count] : outcomes) line << " " << outcome << " " << count << ";";
    line << " zipfile agrees " << agreements;
    if (unclassed > 0) line << "; not classed by zipfile " << unclassed;
    for (const auto& [reason, count] : disagreements)
      line << "; recorded (" << reason << ") " << count;
    std::cout << line.str() << std::endl;
  }
};

class HostileArchives : public testing::Test {
 protected:
  explicit HostileArchives(const std::optional<fs::path>& sandbox_at = std::nullopt)
      : sandbox_(sandbox_at) {
    fs::create_directory(sandbox_.path() / "outside");
    write_all(sandbox_.path() / "outside/keep.txt", "outside the install root\n");
    fs::create_directory(archives());
  }

  fs::path archives() const { return scratch_.path() / "archives"; }

  // Writes the archives `names` of hostile_archives.py, or with no names all of them and the
  // base archive with its layout: copies of those the build wrote, where it wrote them.
  void write_archives(const std::vector<std::string>& names = {}) const {
#ifdef RELIABILITY_FIXTURES_DIR
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(name + ".zip");
    if (names.empty()) files = {"base.zip", "base.layout"};
    for (const std::string& file : files) {
      fs::copy_file(reliability::prebuilt("hostile/" + file), archives() / file);
    }
#else
    std::vector<std::string> arguments = {reliability::source_file("hostile_archives.py").string(),
                                          archives().string(), sandbox_.path().string()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    reliability::run_python(arguments);
#endif
  }

  // Runs the updater on `archive` in a fresh install root (after `prepare`, if given) and checks
  // what every run must leave. Gives the outcome.
  RunOutcome run_on(const fs::path& archive,
                    const std::function<void(const fs::path&)>& prepare = nullptr) {
    sandbox_.reset_root();
    if (prepare) prepare(sandbox_.root());
    fs::copy_file(archive, sandbox_.root() / "update.zip");
    const test_support::RunResult result = sandbox_.run();
    std::string problem;
    const std::optional<RunOutcome> outcome =
        reliability::read_outcome(sandbox_.root(), result, problem);
    const std::string where = archive.filename().string();
    EXPECT_TRUE(outcome.has_value()) << where << ": not one outcome of the table\n" << problem;
    EXPECT_EQ(sandbox_.top_level(), (std::vector<std::string>{"outside", "root"})) << where;
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.path() / "outside"),
                            fs::directory_iterator()),
              1)
        << where << ": something was written outside the install root";
    EXPECT_EQ(read_all(sandbox_.path() / "outside/keep.txt"), "outside the install root\n")
        << where;
    EXPECT_EQ(reliability::leftover_temporaries(sandbox_.root()), std::vector<std::string>{})
        << where;
    if (!outcome) return {};
    EXPECT_EQ(fs::exists(sandbox_.root() / "update.zip"), outcome->outcome != Outcome::complete)
        << where << ": a failed run keeps the archive, a complete one deletes it";
    return *outcome;
  }

  // Runs every archive, compares each class with zipfile's and the in-process extraction's,
  // and tallies the outcomes.
  Tally run_all(const std::vector<fs::path>& cases, const std::string& describe_case_prefix) {
    const std::map<std::string, std::string> theirs =
        reliability::zipfile_classes(cases, scratch_.path() / "zipfile");
    Tally tally;
    for (const fs::path& archive : cases) {
      const std::string name = archive.filename().string();
      const RunOutcome outcome = run_on(archive);
      ++tally.runs;
      ++tally.outcomes[reliability::name_of(outcome.outcome)];
      const auto their_class = theirs.find(name);
      check_class(name, class_of(outcome.outcome),
                  their_class == theirs.end() ? std::nullopt : std::optional(their_class->second),
                  extract_in_process(archive, scratch_.path() / "in-process"), tally,
                  describe_case_prefix);
      if (testing::Test::HasFailure()) break;  // one broken case tells enough
    }
    return tally;
  }

  // `theirs` is zipfile's class, where it is known (on Windows only for what the build
  // classed).
  static void check_class(const std::string& name, const std::string& ours,
                          const std::optional<std::string>& their_class,
                          const ReaderVerdict& reader, Tally& tally, const std::string& context) {
    EXPECT_EQ(ours, reader.cls) << context << name
                                << ": the run and the extraction alone class it differently: "
                                << reader.detail;
    if (!their_class) {
      ++tally.unclassed;
      return;
    }
    const std::string& theirs = *their_class;
    if (ours == theirs) {
      ++tally.agreements;
      return;
    }
    for (const Disagreement& known : recorded_disagreements()) {
      if (known.ours == ours && std::regex_match(theirs, std::regex(known.theirs)) &&
          std::regex_search(reader.detail, known.detail)) {
        ++tally.disagreements[known.label];
        return;
      }
    }
    ADD_FAILURE() << context << name << ": the updater says " << ours << ", zipfile says " << theirs
                  << "; failure text: " << reader.detail;
  }

  reliability::Sandbox sandbox_;
  test_support::TempDir scratch_;
};

std::vector<unsigned char> bytes_of(const fs::path& path) {
  const std::string text = read_all(path);
  return {text.begin(), text.end()};
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The families of damaged archives, hundreds of updater runs each: the suite's name labels them
// slow (tests/CMakeLists.txt).
class HostileArchivesSlow : public HostileArchives {};

TEST_F(HostileArchivesSlow, EveryTruncationPointIsABadArchive) {
  const auto start = std::chrono::steady_clock::now();
  write_archives();
  const std::vector<unsigned char> base = bytes_of(archives() / "base.zip");
  // Sanitized builds take every few cut points.
  const std::size_t stride =
      base.size() / static_cast<std::size_t>(reliability::scaled(static_cast<int>(base.size())));
  std::vector<fs::path> cases;
  for (std::size_t length = 0; length < base.size(); length += stride) {
    const fs::path path = scratch_.path() / ("cut-" + std::to_string(length) + ".zip");
    write_bytes(path, base, length);
    cases.push_back(path);
  }
  const Tally tally = run_all(cases, "cut at byte ");
  EXPECT_EQ(tally.outcomes.at("bad archive"), tally.runs);
  tally.print("truncations of a " + std::to_string(base.size()) + "-byte archive",
              seconds_since(start));
}

struct ByteRange {
  bool header = false;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<ByteRange> read_layout(const fs::path& path) {
  std::vector<ByteRange> ranges;
  std::istringstream lines(read_all(path));
  std::string kind;
  ByteRange range;
  while (lines >> kind >> range.begin >> range.end) {
    range.header = kind == "header";
    ranges.push_back(range);
  }
  return ranges;
}

TEST_F(HostileArchivesSlow, SeededCorruptionsOfHeadersAndDataEndInOneOutcome) {
  const auto start = std::chrono::steady_clock::now();
  write_archives();
  const std::vector<unsigned char> base = bytes_of(archives() / "base.zip");
  std::vector<std::size_t> header_bytes;
  std::vector<std::size_t> data_bytes;
  for (const ByteRange& range : read_layout(archives() / "base.layout")) {
    for (std::size_t at = range.begin; at < range.end; ++at) {
      (range.header ? header_bytes : data_bytes).push_back(at);
    }
  }
  ASSERT_EQ(header_bytes.size() + data_bytes.size(), base.size());

  // Half of the corruptions hit a header byte, half a data byte; each flips a random non-empty
  // set of bits. The case's file name tells the position and the new value.
  std::mt19937 random(CORRUPTION_SEED);
  std::vector<fs::path> cases;
  const int count = reliability::scaled(CORRUPTIONS);
  for (int i = 0; i < count; ++i) {
    const std::vector<std::size_t>& pool = i % 2 == 0 ? header_bytes : data_bytes;
    const std::size_t at =
        pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    const auto flip =
        static_cast<unsigned char>(std::uniform_int_distribution<int>(1, 255)(random));
    std::vector<unsigned char> damaged = base;
    damaged[at] = static_cast<unsigned char>(damaged[at] ^ flip);
    const fs::path path =
        scratch_.path() / ("flip-" + std::to_string(i) + "-at-" + std::to_string(at) + "-to-" +
                           std::to_string(damaged[at]) + ".zip");
    write_bytes(path, damaged, damaged.size());
    cases.push_back(path);
  }
  const Tally tally = run_all(cases, "corruption (seed " + std::to_string(CORRUPTION_SEED) + ") ");
  tally.print("seeded single-byte corruptions", seconds_since(start));
}

// What a run gives on Windows where its rules for member names differ: backslashes separate
// parts, drive letters and UNC prefixes are dropped, trailing dots cut, and names differing only
// in letter case name the same file.
struct OnWindows {
  Outcome outcome;
  std::map<std::string, std::string> files;
};

// A hostile archive of hostile_archives.py and what its run must give. In file names and
// contents, "{sandbox}" stands for the sandbox's path without its leading "/".
struct HostileCase {
  std::string name;
  Outcome outcome;
  // Files that must stand in the install root afterwards, with their content.
  std::map<std::string, std::string> files;
  // Entries of the install root made before the run (links leading out of it).
  std::function<void(const fs::path& root, const fs::path& sandbox)> prepare;
  // The number of files whose name begins with "file" the install root must hold, if given.
  std::optional<std::size_t> numbered_files;
  // The outcome and files on Windows, where they differ.
  std::optional<OnWindows> on_windows = std::nullopt;
};

// Failure messages name the case, not its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

std::string with_sandbox(std::string text, const fs::path& sandbox) {
  const std::string token = "{sandbox}";
  const std::size_t at = text.find(token);
  if (at != std::string::npos) {
    text.replace(at, token.size(), sandbox.relative_path().generic_string());
  }
  return text;
}

std::function<void(const fs::path&, const fs::path&)> link_to_outside(const std::string& name) {
  return [name](const fs::path& root, const fs::path& sandbox) {
    fs::create_directory_symlink(sandbox / "outside", root / name);
  };
}

const std::string README = "the update's own file\n";
const std::string ESCAPED = "escaped?\n";

const HostileCase HOSTILE_CASES[] = {
    {"dotdot", Outcome::complete, {{"readme.txt", README}, {"escaped.txt", ESCAPED}}, {}, {}},
    {"dotdot-deep", Outcome::complete, {{"{sandbox}/escaped-deep.txt", ESCAPED}}, {}, {}},
    {"dotdot-inside-folder", Outcome::complete, {{"escaped.txt", ESCAPED}}, {}, {}},
    {"absolute-into-sandbox",
     Outcome::complete,
     {{"{sandbox}/escaped-absolute.txt", ESCAPED}},
     {},
     {}},
    {"drive-letter",
     Outcome::complete,
     {{"C:/escaped-drive.txt", ESCAPED}},
     {},
     {},
     OnWindows{Outcome::complete, {{"escaped-drive.txt", ESCAPED}}}},
    {"drive-letter-backslash",
     Outcome::complete,
     {{"C:\\escaped-drive.txt", ESCAPED}},
     {},
     {},
     OnWindows{Outcome::complete, {{"escaped-drive.txt", ESCAPED}}}},
    {"backslash-dotdot",
     Outcome::complete,
     {{"..\\..\\escaped-backslash.txt", ESCAPED}},
     {},
     {},
     OnWindows{Outcome::complete, {{"escaped-backslash.txt", ESCAPED}}}},
    {"backslash-in-folder",
     Outcome::complete,
     {{"sub\\..\\..\\escaped.txt", ESCAPED}},
     {},
     {},
     OnWindows{Outcome::complete, {{"sub/escaped.txt", ESCAPED}}}},
    {"unc",
     Outcome::complete,
     {{"server/share/escaped-unc.txt", ESCAPED}},
     {},
     {},
     OnWindows{Outcome::complete, {{"escaped-unc.txt", ESCAPED}}}},
    // On Windows the name loses its trailing dots and with them its only part: its target is
    // the install root itself, which a file cannot replace.
    {"dots-only",
     Outcome::complete,
     {{"...", ESCAPED}},
     {},
     {},
     OnWindows{Outcome::other_failure, {}}},
    {"nul-then-dotdot", Outcome::complete, {{"safe.txt", "payload 0\n"}}, {}, {}},
    {"nul-first", Outcome::other_failure, {}, {}, {}},
    {"dotdot-directory-member", Outcome::complete, {{"escaped-dir/f.txt", "x"}}, {}, {}},
    {"long-name-part", Outcome::other_failure, {}, {}, {}},
    {"symlink-outward", Outcome::complete, {{"link", "/{sandbox}/outside"}}, {}, {}},
    {"symlink-then-through", Outcome::other_failure, {}, {}, {}},
    {"symlink-dotdot", Outcome::other_failure, {}, {}, {}},
    {"through-existing-link", Outcome::other_failure, {}, link_to_outside("escape"), {}},
    // A link at a file's target is written through only when it leads inside the root.
    {"over-existing-link",
     Outcome::other_failure,
     {},
     [](const fs::path& root, const fs::path& sandbox) {
       fs::create_symlink(sandbox / "outside/keep.txt", root / "escape.txt");
     },
     {}},
    // The run deletes the link, never following it, as it deletes any update folder that an
    // earlier run left where the archive's goes, and extracts into a folder of its own.
    {"into-linked-folder",
     Outcome::complete,
     {{"readme.txt", "the update's own file\n"}},
     link_to_outside("tarnwick_update_7"),
     {}},
    {"size-far-larger", Outcome::bad_archive, {}, {}, {}},
    {"compressed-size-far-larger", Outcome::bad_archive, {}, {}, {}},
    {"stored-size-far-larger", Outcome::bad_archive, {}, {}, {}},
    // 2^62 bytes fit on no disk: refused before any member is decoded.
    {"zip64-size-2-62", Outcome::other_failure, {}, {}, {}},
    {"lzma-huge-dictionary", Outcome::bad_archive, {}, {}, {}},
    {"lzma-size-smaller", Outcome::bad_archive, {}, {}, {}},
    {"deflate-bomb", Outcome::bad_archive, {}, {}, {}},
    {"overlap-same-offset", Outcome::bad_archive, {}, {}, {}},
    {"overlap-quoted", Outcome::bad_archive, {}, {}, {}},
    {"duplicate-files", Outcome::complete, {{"dup.txt", "second\n"}}, {}, {}},
    {"duplicate-file-then-directory", Outcome::other_failure, {}, {}, {}},
    {"duplicate-directory-then-file", Outcome::other_failure, {}, {}, {}},
    // On Windows both folders are one, the update folder, and A.TXT overwrites a.txt there.
    {"duplicate-folder-case",
     Outcome::complete,
     {{"TARNWICK_UPDATE_7/a.txt", "a"}, {"A.TXT", "b"}, {"readme.txt", README}},
     {},
     {},
     OnWindows{Outcome::complete, {{"a.txt", "b"}, {"readme.txt", README}}}},
    {"thousands",
     Outcome::complete,
     {{"dir00/file00000.txt", "member 0\n"}, {"dir49/file04999.txt", "member 4999\n"}},
     {},
     5000},
};

// Where the archive of a row was made for, where the build made it beforehand.
std::optional<fs::path> prebuilt_sandbox([[maybe_unused]] const std::string& name) {
#ifdef RELIABILITY_FIXTURES_DIR
  return reliability::prebuilt("sandboxes/" + name);
#else
  return std::nullopt;
#endif
}

// One row per named archive; HostileArchivesSlow above runs the families of damaged archives.
class HostileArchive : public HostileArchives, public testing::WithParamInterface<HostileCase> {
 protected:
  HostileArchive() : HostileArchives(prebuilt_sandbox(GetParam().name)) {}
};

TEST_P(HostileArchive, StaysInsideTheInstallRoot) {
  const HostileCase& c = GetParam();
  if (const auto reason = test_support::no_symbolic_links(); reason && c.prepare) {
    GTEST_SKIP() << *reason;
  }
  write_archives({c.name});
  const fs::path archive = archives() / (c.name + ".zip");
  const RunOutcome outcome =
      run_on(archive, c.prepare ? [&](const fs::path& root) { c.prepare(root, sandbox_.path()); }
                                : std::function<void(const fs::path&)>());
  // Windows' own rules decide where the row differs there.
  const bool windows_rules = platform::host_os == platform::Os::windows && c.on_windows;
  const Outcome expected = windows_rules ? c.on_windows->outcome : c.outcome;
  const std::map<std::string, std::string>& expected_files =
      windows_rules ? c.on_windows->files : c.files;
  EXPECT_EQ(reliability::name_of(outcome.outcome), std::string(reliability::name_of(expected)))
      << outcome.failure_text;
  for (const auto& [file_pattern, content_pattern] : expected_files) {
    const std::string file = with_sandbox(file_pattern, sandbox_.path());
    const fs::path path = sandbox_.root() / file;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file;
    if (fs::is_regular_file(fs::symlink_status(path))) {
      EXPECT_EQ(read_all(path), with_sandbox(content_pattern, sandbox_.path())) << file;
    }
  }
  if (c.numbered_files) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.root())) {
      if (entry.path().filename().string().starts_with("file")) ++files;
    }
    EXPECT_EQ(files, *c.numbered_files);
  }
  // Pre-existing links are the install root's, not the archive's: zipfile never sees them. Nor
  // does it know Windows' rules for names: zipfile_extract.py applies the POSIX ones.
  if (!c.prepare && !windows_rules) {
    const std::string name = archive.filename().string();
    Tally tally;
    check_class(name, class_of(outcome.outcome),
                reliability::zipfile_classes({archive}, scratch_.path() / "zipfile").at(name),
                extract_in_process(archive, scratch_.path() / "in-process"), tally, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Named, HostileArchive, testing::ValuesIn(HOSTILE_CASES),
                         [](const testing::TestParamInfo<HostileCase>& row) {
                           std::string name = row.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
