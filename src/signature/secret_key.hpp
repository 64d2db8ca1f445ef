// Signing update archives as the minisign tool does, from one of its secret key files: the key is
// read (and, where minisign encrypted it with a password, decrypted: scrypt over the password,
// BLAKE2b to check the result), and a prehashed signature file is written for it, which
// `minisign -V` and the updater both accept. The cryptography is libsodium's; this file reads and
// writes minisign's text forms.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signature/minisign.hpp"

namespace signature {

// Why a secret key cannot be used; what() says it in a few plain words.
class KeyRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SecretKey {
  KeyId id{};
  std::array<unsigned char, 64> key{};  // Ed25519: the seed, then the public key
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();  // wipes the key

  PublicKey public_key() const;
};

// Whether the secret key file's text (its comment line, then the base64 line) holds a key that
// minisign encrypted with a password. Throws KeyRefusal where the text is no minisign secret key.
bool is_encrypted(std::string_view key_file_text);

// The key of a secret key file's text. `password` is asked for only where the key is encrypted.
// Throws KeyRefusal: not a minisign secret key, an algorithm other than Ed25519 with scrypt and
// BLAKE2b, no password given, or a wrong password (the decrypted key's checksum fails).
SecretKey read_secret_key(std::string_view key_file_text,
                          const std::function<std::optional<std::string>()>& password);

// The signature file's text for the file whose BLAKE2b-512 hash is `hash`, signed by `key`, with
// `trusted_comment` (no line breaks): minisign's four lines, as `minisign -S` writes them.
std::string sign_hash(const SecretKey& key, const Hash& hash, std::string_view trusted_comment);

}  // namespace signature
