/*
 * Carries out the store's operations on the real file system by forwarding each to
 * std::filesystem, the platform layer or the library's own helpers. The methods use no state of
 * the class. Failures of the std::filesystem calls come back through the error argument, and those
 * of the flushes as the returned code.
 */
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "zip/free_space.hpp"
#include "zip/pending_file.hpp"
#include "zip/tree_store.hpp"

namespace zip {

namespace fs = std::filesystem;

// Does not follow a link at the end of the path: the link itself is reported, not its target.
fs::file_status FileSystemStore::status(const fs::path& path, std::error_code& error) const {
  return fs::symlink_status(path, error);
}

fs::path FileSystemStore::read_link(const fs::path& path, std::error_code& error) const {
  return fs::read_symlink(path, error);
}

fs::path FileSystemStore::canonical(const fs::path& path, std::error_code& error) const {
  return fs::canonical(path, error);
}

// Unlike canonical, accepts a path whose last components do not exist yet.
fs::path FileSystemStore::weakly_canonical(const fs::path& path, std::error_code& error) const {
  return fs::weakly_canonical(path, error);
}

std::optional<std::string> FileSystemStore::aliased_name(const fs::path& path) const {
  return platform::aliased_name(path);
}

// Returns false without an error when the directory already exists, so callers must check the
// error to recognise a failure. The parent must exist.
bool FileSystemStore::create_directory(const fs::path& path, std::error_code& error) {
  return fs::create_directory(path, error);
}

void FileSystemStore::remove_stale_pending_files(const fs::path& directory) {
  // Without the zip:: qualifier the name would find this method and call it again without end.
  zip::remove_stale_pending_files(directory);
}

std::optional<std::uint64_t> FileSystemStore::available_space(const fs::path& path) const {
  return zip::available_space(path);
}

std::unique_ptr<PendingData> FileSystemStore::make_pending(const fs::path& directory,
                                                           std::uint64_t token,
                                                           std::string subject) {
  return std::make_unique<PendingFile>(directory, token, std::move(subject));
}

std::unique_ptr<PendingData> FileSystemStore::make_in_place(const fs::path& target,
                                                            std::string subject) {
  // The InPlace tag selects the constructor that takes the target itself instead of a directory
  // and a token.
  return std::make_unique<PendingFile>(target, std::move(subject), PendingFile::InPlace{});
}

std::error_code FileSystemStore::flush_file_system(const fs::path& path) {
  return platform::flush_file_system(path);
}

std::error_code FileSystemStore::open_file_system(const fs::path& path,
                                                  platform::FileHandle& file_system) {
  return platform::open_file_system(path, file_system);
}

std::error_code FileSystemStore::flush_file_system(const platform::FileHandle& file_system) {
  return platform::flush_file_system(file_system);
}

std::error_code FileSystemStore::flush_entry(const fs::path& path) {
  return platform::flush_entry(path);
}

}  // namespace zip
