// Differential test over the ZIP corpus of the repository (tests/zip/data/corpus): every archive
// is extracted by CPython's zipfile (zipfile_extract.py) and by the installer, and the outcome
// classes and extracted trees must agree, except where the table below records why the installer
// decides otherwise. One row per archive, named after its file.
//
// A Windows program cannot start Python (not under Wine, at least), so there the installer is
// compared with zipfile's outcome recorded on Linux (data/corpus/zipfile_outcomes.txt: class and
// tree digest per archive). On Linux every row also checks that the record still says what
// zipfile says, so the record cannot go stale unnoticed: the build runs zipfile over the corpus
// once (ZIPFILE_CORPUS_OUTCOMES), rather than each row starting Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "zip/extract.hpp"
#include "zip/zip_test_support.hpp"

namespace {

namespace fs = std::filesystem;

fs::path corpus_directory() {
  return fs::path(PROJECT_SOURCE_DIR) / "tests" / "zip" / "data" / "corpus" / "zip";
}

// The archives of the corpus, sorted; none when the directory cannot be read (the presence test
// below says so, where a throw here would stop the test program before any test runs).
std::vector<std::string> corpus_archives() {
  std::vector<std::string> archives;
  std::error_code error;
  for (fs::directory_iterator it(corpus_directory(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".zip") archives.push_back(it->path().string());
  }
  std::sort(archives.begin(), archives.end());
  return archives;
}

// The row name of an archive: its file name without ".zip", any character but a letter or digit
// as "_".
std::string row_name(const fs::path& archive) {
  std::string name = archive.stem().string();
  for (char& c : name) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) c = '_';
  }
  return name;
}

struct Disagreement {
  std::string installer;  // the installer's class
  std::string reason;
};

// An encrypted member is refused from the central directory, before any member is written: an
// update sure to fail leaves the install as it was. zipfile extracts the members before it, then
// fails on it.
const char* const ENCRYPTED_MEMBER = "an encrypted member is refused before any member is written";

// Where the installer's documented behaviour differs from zipfile's.
const std::map<std::string, Disagreement> DISAGREEMENTS = {
    {"incons-cdoffset.zip",
     {"damaged",
      "the end record gives a wrong directory offset, so the local header is not where the "
      "directory says: a missing local header is damage. zipfile computes a negative offset "
      "and fails on its seek with an OSError (other)."}},
    {"encrypt-aes128.zip",
     {"other", ENCRYPTED_MEMBER}},
    {"encrypt-aes192.zip",
     {"other", ENCRYPTED_MEMBER}},
    {"encrypt-aes256.zip",
     {"other", ENCRYPTED_MEMBER}},
    {"encrypt-pkware-noentropy-2.zip",
     {"other", ENCRYPTED_MEMBER}},
    {"incons-central-compsize-larger-toolarge.zip",
     {"damaged",
      "a stored member whose compressed and uncompressed sizes differ is a damaged central "
      "directory. zipfile reads the smaller count of bytes and, the CRC-32 matching, calls "
      "it clean."}},
    {"incons-central-size-larger.zip",
     {"damaged",
      "as above, with the uncompressed size the larger one: the data does not reach its "
      "recorded size. zipfile stops at the compressed size and calls it clean."}},
    {"incons-central-compsize-smaller.zip",
     {"other",
      "the Deflate stream is cut by a too-small compressed size: compressed data that ends "
      "early is an ordinary failure. zipfile stops decoding there and reports the CRC-32 "
      "mismatch of the partial data (damaged)."}},
};

// Where the installer on Windows differs from zipfile's outcome recorded on Linux: names that
// Windows refuses or that its rules change.
const std::map<std::string, Disagreement> WINDOWS_DISAGREEMENTS = {
    {"test-cp437-comment-utf-8.zip",
     {"other",
      "the members' names hold control characters, which Windows refuses in file names (its "
      "rules turn only : < > | \" ? * into underscores), so the file system refuses the first "
      "member. CPython's zipfile fails alike on Windows."}},
};

// The disagreement recorded for `name` on this platform, if any.
const Disagreement* disagreement_of(const std::string& name) {
  if (platform::host_os == platform::Os::windows) {
    if (const auto known = WINDOWS_DISAGREEMENTS.find(name); known != WINDOWS_DISAGREEMENTS.end()) {
      return &known->second;
    }
  }
  const auto known = DISAGREEMENTS.find(name);
  return known == DISAGREEMENTS.end() ? nullptr : &known->second;
}

// zipfile's outcome for one archive: its class and the digest of the tree it extracted.
struct Outcome {
  std::string outcome_class;
  std::string tree_digest;
};

// zipfile's outcomes by archive file name as `zipfile_extract.py --record` lists them in the
// file `path`; empty when it cannot be read.
std::map<std::string, Outcome> outcomes_in(const fs::path& path) {
  std::map<std::string, Outcome> outcomes;
  std::istringstream lines(test_support::read_all(path));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    outcomes[line.substr(0, first)] = {line.substr(first + 1, second - first - 1),
                                       line.substr(second + 1)};
  }
  return outcomes;
}

// The record of zipfile's outcomes by archive file name; empty when it cannot be read.
std::map<std::string, Outcome> recorded_outcomes() {
  return outcomes_in(corpus_directory().parent_path() / "zipfile_outcomes.txt");
}

const char* const RERECORD =
    "; record again: python3 tests/zip/zipfile_extract.py --record "
    "tests/zip/data/corpus/zip/*.zip > tests/zip/data/corpus/zipfile_outcomes.txt";

// The installer's class of an archive and, for a failure, its text.
struct InstallerOutcome {
  std::string outcome_class;
  std::string failure;
};

InstallerOutcome installer_outcome(const fs::path& archive, const fs::path& dest) {
  fs::create_directories(dest);
  try {
    zip::extract_archive(archive, dest);
  } catch (const zip::BadArchive& failure) {
    return {"damaged", failure.what()};
  } catch (const std::exception& failure) {
    return {"other", failure.what()};
  }
  return {"clean", ""};
}

// The corpus is part of the repository: its absence is a failure, never a reason to skip.
TEST(ZipCorpusData, IsInTheRepositoryWithEveryArchiveOfTheTable) {
  const std::vector<std::string> archives = corpus_archives();
  ASSERT_FALSE(archives.empty()) << "no archives in " << corpus_directory();
  for (const auto* table : {&DISAGREEMENTS, &WINDOWS_DISAGREEMENTS}) {
    for (const auto& [name, disagreement] : *table) {
      EXPECT_TRUE(fs::is_regular_file(corpus_directory() / name))
          << name << " is in a table of disagreements but not in the corpus";
    }
  }
  std::map<std::string, Outcome> recorded = recorded_outcomes();
  for (const std::string& archive : archives) {
    const std::string name = fs::path(archive).filename().string();
    EXPECT_EQ(recorded.erase(name), 1U) << name << " has no recorded outcome" << RERECORD;
  }
  for (const auto& [name, outcome] : recorded) {
    ADD_FAILURE() << name << " is recorded but not in the corpus" << RERECORD;
  }
}

// The parameter is the archive's path.
class ZipCorpus : public testing::TestWithParam<std::string> {};

TEST_P(ZipCorpus, AgreesWithZipfile) {
  const fs::path archive = GetParam();
  const std::string name = archive.filename().string();
  const test_support::TempDir dir;
  const fs::path ours = dir.path() / "installer" / name;

  const std::map<std::string, Outcome> recorded = recorded_outcomes();
  ASSERT_TRUE(recorded.contains(name)) << "no recorded outcome" << RERECORD;
  const Outcome& record = recorded.at(name);
  std::string theirs = record.outcome_class;
  std::string their_digest = record.tree_digest;
#ifdef ZIPFILE_CORPUS_OUTCOMES
  {
    // zipfile's outcomes now: the build ran `zipfile_extract.py --record` over the corpus.
    const std::map<std::string, Outcome> now = outcomes_in(ZIPFILE_CORPUS_OUTCOMES);
    ASSERT_TRUE(now.contains(name))
        << "zipfile's outcome is missing from " << ZIPFILE_CORPUS_OUTCOMES;
    theirs = now.at(name).outcome_class;
    their_digest = now.at(name).tree_digest;
    EXPECT_EQ(record.outcome_class, theirs)
        << "zipfile's class differs from the record" << RERECORD;
    EXPECT_EQ(record.tree_digest, their_digest)
        << "zipfile's tree differs from the record" << RERECORD;
  }
#endif
  const InstallerOutcome installer = installer_outcome(archive, ours);
  const std::string& mine = installer.outcome_class;
  const bool trees_agree = zip_test::tree_digest(test_support::tree_of(ours)) == their_digest;

  if (const Disagreement* known = disagreement_of(name); known == nullptr) {
    EXPECT_EQ(mine, theirs) << "the installer and zipfile class " << name << " differently; "
                            << installer.failure;
    EXPECT_TRUE(trees_agree) << "the installer and zipfile extract different trees";
  } else {
    EXPECT_EQ(mine, known->installer) << known->reason << "; " << installer.failure;
    EXPECT_TRUE(mine != theirs || !trees_agree)
        << "zipfile agrees now; drop " << name << " from the table of disagreements";
  }
}

INSTANTIATE_TEST_SUITE_P(Libzip, ZipCorpus, testing::ValuesIn(corpus_archives()),
                         [](const testing::TestParamInfo<std::string>& row) {
                           return row_name(row.param);
                         });

}  // namespace
