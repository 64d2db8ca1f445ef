// Differential test over the ZIP corpus: every archive is extracted by CPython's zipfile
// (zipfile_extract.py) and by the installer, and the outcome classes and extracted trees must
// agree, except where the table below records why the installer decides otherwise.
#include <gtest/gtest.h>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zip/extract.hpp"
#include "zip/zip_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The corpus lies beside the checkout (shared/corpus/zip); ZIP_CORPUS_DIR names another place.
fs::path corpus_directory() {
  if (const char* configured = std::getenv("ZIP_CORPUS_DIR")) return configured;
  return fs::path(PROJECT_SOURCE_DIR).parent_path() / "shared" / "corpus" / "zip";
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

std::string our_class(const fs::path& archive, const fs::path& dest) {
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

TEST(ZipCorpus, AgreesWithZipfileOrRecordsWhy) {
  const fs::path corpus = corpus_directory();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no ZIP corpus at " << corpus;
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".zip") archives.push_back(entry.path());
  }
  std::sort(archives.begin(), archives.end());
  ASSERT_FALSE(archives.empty());

  const test_support::TempDir dir;
  const fs::path reference = dir.path() / "zipfile";
  const fs::path ours = dir.path() / "installer";
  fs::create_directories(reference);
  const fs::path classes = dir.path() / "classes.txt";
  std::string command =
      zip_test::shell_quote(PYTHON3_EXECUTABLE) + " " +
      zip_test::shell_quote(std::string(PROJECT_SOURCE_DIR) + "/tests/zip/zipfile_extract.py") +
      " " + zip_test::shell_quote(reference.string());
  for (const fs::path& archive : archives) command += " " + zip_test::shell_quote(archive.string());
  ASSERT_EQ(zip_test::run(command + " > " + zip_test::shell_quote(classes.string())), 0);

  std::map<std::string, std::string> reference_class;
  std::istringstream lines(test_support::read_all(classes));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    reference_class[line.substr(0, tab)] = line.substr(tab + 1);
  }

  for (const fs::path& archive : archives) {
    const std::string name = archive.filename().string();
    const std::string theirs = reference_class[name];
    const std::string mine = our_class(archive, ours / name);
    const bool trees_agree =
        zip_test::read_tree(reference / name) == zip_test::read_tree(ours / name);
    const auto known = DISAGREEMENTS.find(name);
    if (known == DISAGREEMENTS.end()) {
      EXPECT_EQ(mine, theirs) << name;
      EXPECT_TRUE(trees_agree) << name << ": extracted trees differ";
    } else {
      EXPECT_EQ(mine, known->second.installer) << name << ": " << known->second.reason;
      EXPECT_TRUE(mine != theirs || !trees_agree)
          << name << ": zipfile agrees now; drop the entry from the table";
    }
  }
}

}  // namespace
