/*
 * Reads a minisign secret key file into a SecretKey and writes signature files with it.
 * key_bytes() decodes the base64 line into one buffer of fixed layout; is_encrypted() looks only
 * at its derivation field, while read_secret_key() decrypts the buffer's tail in place, checks it
 * and wipes it before returning. sign_hash() makes two signatures, the second covering the first,
 * and lays them out as text. These last three functions each start libsodium themselves, so
 * callers need no set-up.
 */
#include "signature/secret_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace signature {

namespace {

// minisign's secret key, after base64: the algorithms (signature, key derivation, checksum), the
// scrypt salt and limits, then the key number, the key and its checksum, the last three
// encrypted by XOR with the scrypt output where the key derivation is "Sc".
constexpr std::string_view SIGNATURE_ALGORITHM = "Ed";
constexpr std::string_view SCRYPT = "Sc";
// The explicit length keeps both zero bytes; a view of the bare literal would end at the first and
// be empty.
constexpr std::string_view NO_DERIVATION = std::string_view("\0\0", 2);
constexpr std::string_view BLAKE2B = "B2";
constexpr std::size_t SALT_BYTES = 32;
constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t KEY_BYTES = 64;
constexpr std::size_t CHECKSUM_BYTES = 32;
constexpr std::size_t ENCRYPTED_BYTES = KEY_ID_BYTES + KEY_BYTES + CHECKSUM_BYTES;
// 158 bytes: 6 of algorithm names, 32 of salt, 16 of limits and 104 of key data, which therefore
// starts at offset 54.
constexpr std::size_t KEY_FILE_BYTES = 2 + 2 + 2 + SALT_BYTES + 8 + 8 + ENCRYPTED_BYTES;
constexpr std::string_view PREFIX_HASHED = "ED";

[[noreturn]] void refuse(std::string_view why) {
  throw KeyRefusal(std::string(why));
}

void start_sodium() {
  // sodium_init() returns 1 when it has already run, so repeated calls pass; only a negative
  // result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::uint64_t little_endian(const unsigned char* bytes) {
  std::uint64_t value = 0;
  // Goes from the last byte, the most significant, down to the first: 00 01 followed by six zero
  // bytes gives 256.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::string_view text_of(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The decoded bytes of the key file's base64 line: the first line that is not a comment.
std::vector<unsigned char> key_bytes(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("untrusted comment:")) {
      std::vector<unsigned char> bytes(KEY_FILE_BYTES);
      size_t length = 0;
      const char* stop = nullptr;
      // Given a stop pointer, the decoder succeeds even when it ends early, so the line counts
      // only if stop is at its end. No characters are ignored, so a trailing space refuses the
      // key. A shorter key fails the length check, a longer one overflows the buffer and fails to
      // decode.
      if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                            &stop, sodium_base64_VARIANT_ORIGINAL) != 0 ||
          stop != line.data() + line.size() || length != KEY_FILE_BYTES) {
        // Only the first line that is neither empty nor a comment is tried; later lines cannot
        // rescue a bad one.
        break;
      }
      return bytes;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  refuse("not a minisign secret key");
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length includes a terminating zero, which the resize below drops: 74 bytes need
  // 101 characters here and leave 100.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return text;
}

}  // namespace

SecretKey::~SecretKey() {
  // sodium_memzero() is not optimised away as a plain fill before destruction could be. Each copy
  // of a key wipes its own bytes.
  sodium_memzero(key.data(), key.size());
}

PublicKey SecretKey::public_key() const {
  PublicKey result;
  result.id = id;
  // libsodium's 64-byte secret key ends with the public key, so nothing is computed;
  // read_secret_key() has checked that half against the seed.
  std::copy_n(key.begin() + 32, 32, result.key.begin());
  return result;
}

bool is_encrypted(std::string_view key_file_text) {
  start_sodium();
  const std::vector<unsigned char> bytes = key_bytes(key_file_text);
  return text_of(bytes.data() + 2, 2) == SCRYPT;
}

SecretKey read_secret_key(std::string_view key_file_text,
                          const std::function<std::optional<std::string>()>& password) {
  start_sodium();
  std::vector<unsigned char> bytes = key_bytes(key_file_text);
  const unsigned char* at = bytes.data();
  const std::string_view algorithm = text_of(at, 2);
  const std::string_view derivation = text_of(at + 2, 2);
  const std::string_view checksum_algorithm = text_of(at + 4, 2);
  if (algorithm != SIGNATURE_ALGORITHM || checksum_algorithm != BLAKE2B ||
      (derivation != SCRYPT && derivation != NO_DERIVATION)) {
    refuse("unsupported secret key algorithm");
  }
  const unsigned char* salt = at + 6;
  const std::uint64_t ops_limit = little_endian(at + 6 + SALT_BYTES);
  const std::uint64_t memory_limit = little_endian(at + 6 + SALT_BYTES + 8);
  // Points into the buffer, so decrypting through it changes bytes itself; without a password the
  // same place already holds plain data.
  unsigned char* encrypted = bytes.data() + KEY_FILE_BYTES - ENCRYPTED_BYTES;
  // Kept as a value because derivation is a view into bytes: after the wipe below it would read as
  // two zeros, which is NO_DERIVATION, and the final refusal would give the wrong reason.
  const bool encrypted_key = derivation == SCRYPT;
  if (encrypted_key) {
    std::optional<std::string> typed = password();
    if (!typed) refuse("the secret key is encrypted and no password was given");
    std::array<unsigned char, ENCRYPTED_BYTES> stream{};
    const int derived = crypto_pwhash_scryptsalsa208sha256(
        stream.data(), stream.size(), typed->data(), typed->size(), salt,
        static_cast<unsigned long long>(ops_limit), static_cast<size_t>(memory_limit));
    // Wiped before the result is looked at, so that a failed derivation leaves no password behind
    // either.
    sodium_memzero(typed->data(), typed->size());
    if (derived != 0) refuse("cannot derive the key from the password (out of memory?)");
    // A wrong password is not noticed here: it yields other bytes, which the checksum below then
    // refuses.
    for (std::size_t i = 0; i < ENCRYPTED_BYTES; ++i) encrypted[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  // If a check below throws, this object's destructor still wipes what was copied into it.
  SecretKey key;
  std::copy_n(encrypted, KEY_ID_BYTES, key.id.begin());
  std::copy_n(encrypted + KEY_ID_BYTES, KEY_BYTES, key.key.begin());
  // The checksum: BLAKE2b-256 of the signature algorithm, the key number and the key. minisign
  // leaves it zero in a key without a password (-W); there the key's public half must still be
  // the one its seed makes.
  std::array<unsigned char, CHECKSUM_BYTES> checksum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  crypto_generichash_update(&state, at, 2);
  // Must follow the decryption, as the checksum is over the plain bytes. The key number and key
  // are adjacent, so one call takes all 72.
  crypto_generichash_update(&state, encrypted, KEY_ID_BYTES + KEY_BYTES);
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  const unsigned char* stored = encrypted + KEY_ID_BYTES + KEY_BYTES;
  // Needs both conditions: an encrypted key whose checksum decrypts to zeros is still compared.
  const bool unchecked =
      derivation == NO_DERIVATION &&
      std::all_of(stored, stored + CHECKSUM_BYTES, [](unsigned char b) { return b == 0; });
  bool intact = unchecked || sodium_memcmp(checksum.data(), stored, CHECKSUM_BYTES) == 0;
  std::array<unsigned char, 32> public_half{};
  std::array<unsigned char, 64> remade{};
  // Takes the first 32 bytes as the seed and rebuilds the whole key from them. This check runs for
  // every key, since signatures made with a public half that is not the seed's would not verify.
  crypto_sign_seed_keypair(public_half.data(), remade.data(), key.key.data());
  intact = intact && sodium_memcmp(remade.data(), key.key.data(), remade.size()) == 0;
  sodium_memzero(remade.data(), remade.size());
  sodium_memzero(bytes.data(), bytes.size());
  if (!intact) {
    refuse(encrypted_key ? "wrong password for the secret key"
                         : "the secret key is damaged (its checksum fails)");
  }
  return key;
}

std::string sign_hash(const SecretKey& key, const Hash& hash, std::string_view trusted_comment) {
  start_sodium();
  // The signature line: the algorithm, the key number, the signature of the hash.
  std::array<unsigned char, 2 + KEY_ID_BYTES + 64> signature_bytes{};
  std::copy_n(PREFIX_HASHED.begin(), 2, signature_bytes.begin());
  std::copy(key.id.begin(), key.id.end(), signature_bytes.begin() + 2);
  unsigned char* signed_hash = signature_bytes.data() + 2 + KEY_ID_BYTES;
  // The hash is signed as an ordinary 64-byte message with plain Ed25519, not with libsodium's own
  // prehashed variant, whose signatures differ.
  crypto_sign_detached(signed_hash, nullptr, hash.data(), hash.size(), key.key.data());
  // The trusted comment is bound to that signature by a second one, over both.
  std::vector<unsigned char> bound(signed_hash, signed_hash + 64);
  bound.insert(bound.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<unsigned char, 64> comment_signature{};
  crypto_sign_detached(comment_signature.data(), nullptr, bound.data(), bound.size(),
                       key.key.data());
  // The comment is inserted as it is; a line break in it would add a line and spoil the four-line
  // form.
  return "untrusted comment: signature from minisign secret key\n" +
         base64(signature_bytes.data(), signature_bytes.size()) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64(comment_signature.data(), comment_signature.size()) + "\n";
}

}  // namespace signature
