// Signatures of update archives as the minisign tool makes them: Ed25519 over the BLAKE2b-512
// hash of the file ("prehashed"), and a trusted comment bound to that signature by a second
// Ed25519 signature. The hashing and every signature check are libsodium's; this file reads
// minisign's text forms and says which check refused what.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace signature {

// A signature file's name is its archive's with this appended.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

// Why a signature is refused; what() is the reason in a few plain words.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reasons, as what() gives them.
inline constexpr std::string_view MALFORMED = "malformed signature file";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM = "unsupported signature algorithm";
inline constexpr std::string_view ARCHIVE_MISMATCH = "signature does not match the archive";
inline constexpr std::string_view COMMENT_MISMATCH = "trusted comment does not match its signature";
// "signed by another key (id <key id>)" is made by check_signer().

// The eight bytes by which minisign tells keys apart; not secret.
using KeyId = std::array<unsigned char, 8>;

// A key id as minisign prints it: 16 upper-case hexadecimal digits, the last byte first.
std::string key_id_text(const KeyId& id);

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};  // Ed25519
};

// The public key in minisign's text form: the base64 line of a .pub file ("RWQ..."), spaces
// around it ignored. Nothing where the text is no Ed25519 public key.
std::optional<PublicKey> parse_public_key(std::string_view text);

// The largest signature file read; minisign's own are below 1 KiB unless the trusted comment is
// long.
inline constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = std::size_t{64} << 10;

struct Signature {
  bool prehashed = false;  // "ED": over the file's BLAKE2b-512 hash; "Ed" (legacy): the file
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> comment_signature{};
};

// Reads a signature file's text (its four lines: untrusted comment, signature, trusted comment,
// the trusted comment's signature). Throws a Refusal: MALFORMED, or UNSUPPORTED_ALGORITHM for
// a signature of an algorithm other than Ed25519.
Signature parse_signature(std::string_view text);

// The checks that need no archive, in this order: a prehashed signature (a legacy one is
// refused as UNSUPPORTED_ALGORITHM: it signs the whole file, which would then have to be held in
// memory), by `key` (else "signed by another key (id <its key id>)"), with its trusted comment
// intact (else COMMENT_MISMATCH). Throws the first Refusal.
void check_signer(const PublicKey& key, const Signature& signature);

// The signing time that minisign's default trusted comment carries, "timestamp:<seconds>", one of
// its tab-separated fields ("timestamp:1765000000\tfile:update.zip\thashed"). Nothing where no
// field is "timestamp:" and decimal digits alone, where the number overflows, and where two
// fields carry one: which of them the signer meant cannot be told.
std::optional<std::uint64_t> comment_timestamp(std::string_view trusted_comment);

// The size of the hash a prehashed signature signs: BLAKE2b-512.
inline constexpr std::size_t HASH_BYTES = 64;
using Hash = std::array<unsigned char, HASH_BYTES>;

// The BLAKE2b-512 hash of bytes fed in order, unkeyed, as minisign hashes a file.
class FileHash {
 public:
  FileHash();
  ~FileHash();
  FileHash(FileHash&&) noexcept;
  FileHash& operator=(FileHash&&) noexcept;
  FileHash(const FileHash&) = delete;
  FileHash& operator=(const FileHash&) = delete;

  void update(std::span<const unsigned char> bytes);
  // The hash of everything fed; the object is spent.
  Hash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks that `signature` (from check_signer()) signs `hash`; throws ARCHIVE_MISMATCH otherwise.
void check_hash(const PublicKey& key, const Signature& signature, const Hash& hash);

}  // namespace signature
