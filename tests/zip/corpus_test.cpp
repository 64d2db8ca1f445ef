// Differential test over the ZIP corpus of the repository (tests/zip/data/corpus): every archive
// is extracted by CPython's zipfile (zipfile_extract.py) and by the installer, and the outcome
// classes and extracted trees must agree, except where the table below records why the installer
// decides otherwise. One row per archive, named after its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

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

// Where the installer's documented behaviour differs from zipfile's.
const std::map<std::string, Disagreement> DISAGREEMENTS = {
    {"incons-cdoffset.zip",
     {"damaged",
      "the end record gives a wrong directory offset, so the local header is not where the "
      "directory says: a missing local header is damage. zipfile computes a negative offset "
      "and fails on its seek with an OSError (other)."}},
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

std::string installer_class(const fs::path& archive, const fs::path& dest) {
  fs::create_directories(dest);
  try {
    zip::extract_archive(archive, dest);
  } catch (const zip::BadArchive&) {
    return "damaged";
  } catch (const std::exception&) {
    return "other";
  }
  return "clean";
}

// The corpus is part of the repository: its absence is a failure, never a reason to skip.
TEST(ZipCorpusData, IsInTheRepositoryWithEveryArchiveOfTheTable) {
  const std::vector<std::string> archives = corpus_archives();
  ASSERT_FALSE(archives.empty()) << "no archives in " << corpus_directory();
  for (const auto& [name, disagreement] : DISAGREEMENTS) {
    EXPECT_TRUE(fs::is_regular_file(corpus_directory() / name))
        << name << " is in the table of disagreements but not in the corpus";
  }
}

// The parameter is the archive's path.
class ZipCorpus : public testing::TestWithParam<std::string> {};

TEST_P(ZipCorpus, AgreesWithZipfile) {
  const fs::path archive = GetParam();
  const std::string name = archive.filename().string();
  const test_support::TempDir dir;
  const fs::path reference = dir.path() / "zipfile";
  const fs::path ours = dir.path() / "installer" / name;

  const std::string theirs = zip_test::zipfile_classes({archive}, reference).at(name);
  const std::string mine = installer_class(archive, ours);
  const bool trees_agree = zip_test::read_tree(reference / name) == zip_test::read_tree(ours);

  const auto known = DISAGREEMENTS.find(name);
  if (known == DISAGREEMENTS.end()) {
    EXPECT_EQ(mine, theirs) << "the installer and zipfile class " << name << " differently";
    EXPECT_TRUE(trees_agree) << "the installer and zipfile extract different trees";
  } else {
    EXPECT_EQ(mine, known->second.installer) << known->second.reason;
    EXPECT_TRUE(mine != theirs || !trees_agree)
        << "zipfile agrees now; drop " << name << " from the table of disagreements";
  }
}

INSTANTIATE_TEST_SUITE_P(Libzip, ZipCorpus, testing::ValuesIn(corpus_archives()),
                         [](const testing::TestParamInfo<std::string>& row) {
                           return row_name(row.param);
                         });

}  // namespace
