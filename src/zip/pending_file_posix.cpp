// The pending file on POSIX systems: open(2) with O_EXCL, write(2), fchmod(2), rename(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/platform.hpp"
#include "zip/pending_file.hpp"

namespace zip {


namespace {

constexpr int NAME_ATTEMPTS = 100;

std::filesystem::path pending_name(const std::filesystem::path& directory, std::uint64_t token) {
  char name[32];
  std::snprintf(name, sizeof name, ".extract-%016llx.part", static_cast<unsigned long long>(token));
  return directory / name;
}

}  // namespace

PendingFile::PendingFile(const std::filesystem::path& target, std::uint64_t token, bool in_place)
    : target_(target) {
  if (in_place) {
    int fd = -1;
    do {
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      path_ = target;
      file_ = fd;
      in_place_ = true;
      return;
    }
    // A file of an earlier member of the same name: replaced the usual way.
    if (errno != EEXIST)
      platform::throw_path_error(platform::last_error(), platform::to_utf8(target_));
  }
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    path_ = pending_name(target.parent_path(), token + static_cast<std::uint64_t>(attempt));
    // 0666 before the umask: the platform's default for a new file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_ = fd;
      return;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  platform::throw_path_error(platform::last_error(), platform::to_utf8(target_));
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(file_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      platform::throw_path_error(platform::last_error(), platform::to_utf8(target_));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void PendingFile::commit(std::optional<std::filesystem::perms> keep) {
  if (keep) {
    // Only the permission bits: set-user-ID and set-group-ID do not carry over to new content,
    // just as writing into the old file would have cleared them.
    const auto mode = static_cast<mode_t>(*keep & std::filesystem::perms::all);
    if (::fchmod(static_cast<int>(file_), mode) != 0) {
      platform::throw_path_error(platform::last_error(), platform::to_utf8(target_));
    }
  }
  const int fd = static_cast<int>(std::exchange(file_, NO_FILE));
  if (::close(fd) != 0) {
    const std::error_code error = platform::last_error();
    ::unlink(path_.c_str());
    platform::throw_path_error(error, platform::to_utf8(target_));
  }
  if (!in_place_ && ::rename(path_.c_str(), target_.c_str()) != 0) {
    const std::error_code error = platform::last_error();
    ::unlink(path_.c_str());
    platform::throw_path_error(error, platform::to_utf8(target_));
  }
}

void PendingFile::discard() noexcept {
  if (file_ == NO_FILE) return;
  ::close(static_cast<int>(std::exchange(file_, NO_FILE)));
  ::unlink(path_.c_str());
}

}  // namespace zip
