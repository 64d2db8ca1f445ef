#include "updater/update_signature.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "zip/failure.hpp"

namespace updater {

namespace {

// The signature file's text, or the failure where it is missing, unreadable or too long to be
// one. Opened as the archive is, so that a directory, a pipe or a device is refused alike.
std::string read_signature_text(const std::filesystem::path& file, const std::string& name) {
  try {
    const zip::ArchiveSource source = zip::ArchiveSource::open_file(file, name);
    if (source.size() > signature::MAX_SIGNATURE_FILE_BYTES) {
      throw SignatureFailure(name, std::string(signature::MALFORMED));
    }
    std::string text(static_cast<std::size_t>(source.size()), '\0');
    const std::size_t got =
        source.read_at(0, {reinterpret_cast<unsigned char*>(text.data()), text.size()});
    text.resize(got);
    return text;
  } catch (const std::system_error& failure) {
    if (failure.code() == std::errc::no_such_file_or_directory) {
      throw SignatureFailure(name, std::string(NO_SIGNATURE));
    }
    throw SignatureFailure(name, failure.code().message());
  }
}

}  // namespace

SignatureFailure::SignatureFailure(const std::string& file, std::string reason)
    : std::runtime_error(file + ": " + reason), reason_(std::move(reason)) {}

signature::PublicKey public_key_from_text(std::string_view text) {
  std::optional<signature::PublicKey> key = signature::parse_public_key(text);
  if (!key) {
    throw std::invalid_argument("not a minisign public key: \"" + std::string(text) + "\"");
  }
  return *key;
}

std::string signature_path(std::string_view archive) {
  std::string path(archive);
  path.append(signature::SIGNATURE_SUFFIX);
  return path;
}

signature::Signature read_signature(const signature::PublicKey& key,
                                    const std::filesystem::path& file, const std::string& name) {
  const std::string text = read_signature_text(file, name);
  try {
    signature::Signature signature = signature::parse_signature(text);
    signature::check_signer(key, signature);
    return signature;
  } catch (const signature::Refusal& refusal) {
    throw SignatureFailure(name, refusal.what());
  }
}

signature::Hash hash_archive(const zip::ArchiveSource& archive) {
  // Reads of a window's size and more go to the file directly.
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  signature::FileHash hash;
  // Every byte of the size the archive had when it was opened: a file that shrinks meanwhile
  // fails rather than passing on the bytes that are left.
  std::uint64_t offset = 0;
  while (offset < archive.size()) {
    const std::size_t got = archive.read_at(offset, buffer);
    if (got == 0) zip::throw_failure(archive.name(), zip::Reason::archive_changed);
    hash.update(std::span(buffer).first(got));
    offset += got;
  }
  return hash.finish();
}

std::function<void(const zip::ArchiveSource&)> signature_check(const signature::PublicKey& key,
                                                               signature::Signature signature,
                                                               std::string name) {
  return [key, signature = std::move(signature),
          name = std::move(name)](const zip::ArchiveSource& archive) {
    try {
      signature::check_hash(key, signature, hash_archive(archive));
    } catch (const signature::Refusal& refusal) {
      throw SignatureFailure(name, refusal.what());
    }
  };
}

}  // namespace updater
