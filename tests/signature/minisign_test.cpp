// minisign's text forms as the minisign program writes them: its keys, its key ids, and its
// signatures, also after an editor has changed their line ends. The refusals of whole signed
// updates are tested where the updater runs (check/signed_update_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "signature/minisign.hpp"
#include "support/build_path.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The .pub file `name` of tests/signing: its comment line, which names the key id as minisign
// prints it, and its key line.
struct PublicKeyFile {
  std::string comment;
  std::string key;
};
PublicKeyFile public_key_file(const std::string& name) {
  const std::vector<std::string> lines =
      lines_of(read_text(test_support::build_path(PROJECT_SOURCE_DIR) / "tests/signing" / name));
  return {lines.at(0), lines.at(1)};
}

std::string signed_fixture(const std::string& name) {
  return read_text(test_support::build_path(SIGNED_FIXTURES_DIR) / name);
}

TEST(MinisignKey, ItsIdReadsAsMinisignPrintsIt) {
  for (const std::string name : {"test.pub", "other.pub"}) {
    const PublicKeyFile file = public_key_file(name);
    const std::optional<signature::PublicKey> key = signature::parse_public_key(file.key);
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(file.comment,
              "untrusted comment: minisign public key " + signature::key_id_text(key->id));
  }
}

TEST(MinisignKey, OnlyAnEd25519PublicKeyIsOne) {
  const std::string key = public_key_file("test.pub").key;
  EXPECT_TRUE(signature::parse_public_key("  " + key + "\r\n"));
  const std::vector<std::string> not_keys = {
      "",
      key.substr(0, key.size() - 4),                         // short
      key + "AAAA",                                          // long
      "RV" + key.substr(2),                                  // another algorithm
      key.substr(0, 20) + "*" + key.substr(21),              // not base64
      lines_of(signed_fixture("update.zip.minisig")).at(1),  // a signature
      lines_of(read_text(test_support::build_path(PROJECT_SOURCE_DIR) / "tests/signing/test.key"))
          .at(1),  // the secret key
  };
  for (const std::string& text : not_keys) {
    EXPECT_FALSE(signature::parse_public_key(text)) << text;
  }
}

// A signature whose line ends an editor turned into CR LF is the same signature.
TEST(MinisignSignature, ReadsAlikeWithEitherLineEnd) {
  const std::string unix_text = signed_fixture("update.zip.minisig");
  std::string windows_text;
  for (const std::string& line : lines_of(unix_text)) windows_text += line + "\r\n";
  const signature::PublicKey key = *signature::parse_public_key(public_key_file("test.pub").key);
  for (const std::string& text : {unix_text, windows_text}) {
    const signature::Signature read = signature::parse_signature(text);
    EXPECT_TRUE(read.prehashed);
    EXPECT_EQ(read.trusted_comment, "timestamp:1764999000\ttarnwick 2.0 test update");
    EXPECT_NO_THROW(signature::check_signer(key, read));
  }
}

TEST(MinisignSignature, AnythingButItsFourLinesIsMalformed) {
  const std::string text = signed_fixture("update.zip.minisig");
  const std::vector<std::string> lines = lines_of(text);
  const std::vector<std::string> malformed = {
      text + "a fifth line\n",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",  // no comment signature
      "untrusted: x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1] + "\ncomment: x\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1] + "A\n" + lines[2] + "\n" + lines[3] + "\n",
      std::string(text).replace(text.find("tarnwick"), 1, std::string(1, '\0')),
  };
  for (const std::string& bad : malformed) {
    EXPECT_THROW(
        {
          try {
            signature::parse_signature(bad);
          } catch (const signature::Refusal& refusal) {
            EXPECT_EQ(refusal.what(), signature::MALFORMED);
            throw;
          }
        },
        signature::Refusal)
        << bad;
  }
}

// The signing time of minisign's default trusted comment, and of comments that only look like one.
TEST(MinisignComment, TheTimestampIsAFieldOfDigitsAlone) {
  struct Row {
    std::string comment;
    std::optional<std::uint64_t> timestamp;
  };
  const std::vector<Row> rows = {
      {"timestamp:1765000000\tfile:update.zip\thashed", 1765000000},  // minisign's default
      {"timestamp:1765000000", 1765000000},
      {"file:update.zip\ttimestamp:42\thashed", 42},
      {"file:update.zip\ttimestamp:42", 42},
      {"timestamp:0", 0},
      {"timestamp:007", 7},
      {"timestamp:18446744073709551615", UINT64_MAX},
      {"timestamp:18446744073709551616", std::nullopt},  // one past the largest
      {"timestamp:99999999999999999999999", std::nullopt},
      {"tarnwick 2.0 test update", std::nullopt},
      {"", std::nullopt},
      {"timestamp:", std::nullopt},
      {"timestamp:-5", std::nullopt},
      {"timestamp:+5", std::nullopt},
      {"timestamp: 5", std::nullopt},
      {"timestamp:5 ", std::nullopt},
      {"timestamp:5x", std::nullopt},
      {"timestamp:0x10", std::nullopt},
      {"timestamp:1.5", std::nullopt},
      {"Timestamp:5", std::nullopt},
      {" timestamp:5", std::nullopt},
      {"mytimestamp:5", std::nullopt},
      {"tarnwick 2.0 timestamp:5", std::nullopt},  // a field is only what tabs delimit
      {"timestamp:5\ttimestamp:6", std::nullopt},  // which did the signer mean?
      {"timestamp:5\ttimestamp:x", std::nullopt},
      {"timestamp:x\ttimestamp:5", std::nullopt},
      {"timestamp:5\t", 5},
      {std::string("timestamp:5\0", 12), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(signature::comment_timestamp(row.comment), row.timestamp) << row.comment;
  }
}

}  // namespace
