// Signed updates: an updater built with a public key installs only an archive that the key's
// holder signed with minisign. The signature lies beside the archive, named as it is with
// ".minisig" appended; all of it but the archive's hash is checked before the archive is opened,
// and the hash as the extraction reads the archive.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signature/minisign.hpp"
#include "zip/archive_source.hpp"

namespace updater {

// The reason given for a signature file that is not there.
inline constexpr std::string_view NO_SIGNATURE = "no signature";

// A signature that fails: what() reads "<signature file>: <reason>", as the updater logs it after
// "Failed to unpack update: ".
class SignatureFailure : public std::runtime_error {
 public:
  SignatureFailure(const std::string& file, std::string reason);
  // A few plain words: NO_SIGNATURE, a signature::Refusal's reason, or the system's text where
  // the file cannot be read.
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
  [[nodiscard]] bool missing() const noexcept { return reason_ == NO_SIGNATURE; }

 private:
  std::string reason_;
};

// The key this program was built with, which every update must be signed with; nothing for a
// build without one, whose updates go unsigned. Defined by each program (built_in_key.cpp).
std::optional<signature::PublicKey> built_in_public_key();

// The key in minisign's text form (the base64 line of its .pub file, "RWQ..."); throws
// std::invalid_argument naming what it was given otherwise.
signature::PublicKey public_key_from_text(std::string_view text);

// The signature file of the archive at `archive` (UTF-8 text, as messages name it).
std::string signature_path(std::string_view archive);

// Reads the signature file `file`, named `name` in texts, and checks all of it that needs no
// archive against `key` (signature::check_signer). Throws a SignatureFailure.
signature::Signature read_signature(const signature::PublicKey& key,
                                    const std::filesystem::path& file, const std::string& name);

// The BLAKE2b-512 hash of every byte of `archive`, read front to back on the calling thread, as
// a prehashed signature signs it.
signature::Hash hash_archive(const zip::ArchiveSource& archive);

// The archive check (zip::ExtractOptions::check_archive) of an archive signed by `signature`,
// read from the file named `name`: hashes the archive through the extraction's open file and
// checks the hash. Throws a SignatureFailure.
std::function<void(const zip::ArchiveSource&)> signature_check(const signature::PublicKey& key,
                                                               signature::Signature signature,
                                                               std::string name);

}  // namespace updater
