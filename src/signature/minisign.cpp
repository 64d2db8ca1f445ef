/*
 * Reads minisign public keys and signatures and checks them with libsodium against a file's
 * BLAKE2b-512 hash. parse_public_key and parse_signature turn text into values, check_signer ties
 * a signature and its trusted comment to the key, and check_hash tests the hash that FileHash
 * built up from the file's bytes. The trusted comment is proven only once check_signer has
 * returned, so its timestamp should be relied on only after that. An unusable key gives nullopt,
 * while an unusable signature throws Refusal.
 */
#include "signature/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace signature {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The algorithm names at the start of keys and signatures.
constexpr std::string_view ED25519 = "Ed";         // keys, and legacy signatures of the file
constexpr std::string_view ED25519_HASHED = "ED";  // signatures of the file's BLAKE2b-512 hash

// libsodium picks its fastest code for the processor once; later calls return at once.
void start_sodium() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

// The bytes of standard base64 `text`, which must decode to exactly `out.size()` bytes with
// nothing left over.
bool decode_base64(std::string_view text, std::span<unsigned char> out) {
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end and the length are compared as well.
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         end == text.data() + text.size() && length == out.size();
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::span<const unsigned char> bytes) {
  std::copy_n(bytes.begin(), N, out.begin());
}

std::string_view algorithm_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), 2};
}

// The lines of `text`, each without its line end ("\n" or "\r\n"); a last line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

[[noreturn]] void malformed() {
  throw Refusal(std::string(MALFORMED));
}

bool verifies(std::span<const unsigned char, 64> signed_by, std::span<const unsigned char> message,
              const PublicKey& key) {
  start_sodium();
  return crypto_sign_verify_detached(signed_by.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

// Prints the bytes last to first, reading the id as a little-endian number: bytes 01 02 03 04 05
// 06 07 08 give "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *byte);
    text.append(digits, 2);
  }
  return text;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  std::array<unsigned char, 2 + 8 + 32> bytes{};
  start_sodium();
  if (!decode_base64(text, bytes) || algorithm_of(bytes) != ED25519) return std::nullopt;
  // The decoded bytes are 2 of algorithm name, 8 of key id and 32 of key, hence the offsets 2 and
  // 10.
  PublicKey key;
  copy_into(key.id, std::span(bytes).subspan(2, 8));
  copy_into(key.key, std::span(bytes).subspan(10, 32));
  return key;
}

Signature parse_signature(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) malformed();
  const std::vector<std::string_view> lines = lines_of(text);
  // Exactly four lines: untrusted comment, signature, trusted comment, and the signature that
  // covers the trusted comment.
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    malformed();
  }
  std::array<unsigned char, 2 + 8 + 64> bytes{};
  Signature signature;
  start_sodium();
  if (!decode_base64(lines[1], bytes) || !decode_base64(lines[3], signature.comment_signature)) {
    malformed();
  }
  const std::string_view algorithm = algorithm_of(bytes);
  // Both algorithms parse here; check_signer then accepts only the hashed one.
  if (algorithm != ED25519 && algorithm != ED25519_HASHED) {
    throw Refusal(std::string(UNSUPPORTED_ALGORITHM));
  }
  signature.prehashed = algorithm == ED25519_HASHED;
  copy_into(signature.key_id, std::span(bytes).subspan(2, 8));
  copy_into(signature.signature, std::span(bytes).subspan(10, 64));
  signature.trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
  return signature;
}

void check_signer(const PublicKey& key, const Signature& signature) {
  if (!signature.prehashed) throw Refusal(std::string(UNSUPPORTED_ALGORITHM));
  if (signature.key_id != key.id) {
    throw Refusal("signed by another key (id " + key_id_text(signature.key_id) + ")");
  }
  // The second signature covers the 64 bytes of the first followed by the comment, so a comment
  // cannot be moved from one signature to another.
  std::vector<unsigned char> message(signature.signature.begin(), signature.signature.end());
  message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verifies(signature.comment_signature, message, key)) {
    throw Refusal(std::string(COMMENT_MISMATCH));
  }
}

std::optional<std::uint64_t> comment_timestamp(std::string_view trusted_comment) {
  constexpr std::string_view FIELD = "timestamp:";
  std::optional<std::uint64_t> found;
  bool seen = false;
  for (std::string_view rest = trusted_comment;;) {
    const std::size_t end = rest.find('\t');
    const std::string_view field = rest.substr(0, end);
    if (field.starts_with(FIELD)) {
      // A repeated field is ambiguous and gives none, even after a valid first one:
      // "file:a\ttimestamp:5" gives 5, "timestamp:5\ttimestamp:5" gives none.
      if (seen) return std::nullopt;
      seen = true;
      const std::string_view digits = field.substr(FIELD.size());
      std::uint64_t number = 0;
      const auto [stop, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), number);
      // from_chars takes no sign for an unsigned type; a value out of range is an error.
      if (!digits.empty() && error == std::errc() && stop == digits.data() + digits.size()) {
        found = number;
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return found;
}

struct FileHash::State {
  crypto_generichash_blake2b_state blake2b;
};

FileHash::FileHash() : state_(std::make_unique<State>()) {
  start_sodium();
  // The hash is unkeyed, and the length set here must match the one that finish asks for.
  crypto_generichash_blake2b_init(&state_->blake2b, nullptr, 0, HASH_BYTES);
}

// Defaulted here, where State is complete, because destroying the unique_ptr needs the full type.
FileHash::~FileHash() = default;
FileHash::FileHash(FileHash&&) noexcept = default;
FileHash& FileHash::operator=(FileHash&&) noexcept = default;

void FileHash::update(std::span<const unsigned char> bytes) {
  crypto_generichash_blake2b_update(&state_->blake2b, bytes.data(), bytes.size());
}

// Closes the hash: libsodium's state takes no more data afterwards, so call it once, after the
// last update.
Hash FileHash::finish() {
  Hash hash{};
  crypto_generichash_blake2b_final(&state_->blake2b, hash.data(), hash.size());
  return hash;
}

// The signed message is the hash itself, not the file, which fits only prehashed signatures;
// check_signer must therefore have accepted this signature first.
void check_hash(const PublicKey& key, const Signature& signature, const Hash& hash) {
  if (!verifies(signature.signature, hash, key)) throw Refusal(std::string(ARCHIVE_MISMATCH));
}

}  // namespace signature
