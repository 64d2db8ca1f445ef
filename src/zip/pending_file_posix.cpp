// The pending file on POSIX systems: open(2) with O_EXCL, write(2), fchmod(2), rename(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "zip/pending_file.hpp"

namespace zip {

namespace {

constexpr int NAME_ATTEMPTS = 100;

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
      file_.reset(fd);
      in_place_ = true;
      return;
    }
    // A file of an earlier member of the same name: replaced the usual way.
    if (errno != EEXIST)
      platform::throw_path_error(platform::last_error(), platform::to_utf8(target_));
  }
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    path_ = pending_path(target.parent_path(), token + static_cast<std::uint64_t>(attempt));
    // 0666 before the umask: the platform's default for a new file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_.reset(fd);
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
    const ssize_t written = ::write(file_.native(), bytes.data(), bytes.size());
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
    if (::fchmod(file_.native(), mode) != 0) {
      platform::throw_path_error(platform::last_error(), platform::to_utf8(target_));
    }
  }
  if (const std::error_code error = file_.close()) {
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
  if (!file_) return;
  file_.reset();
  ::unlink(path_.c_str());
}

}  // namespace zip
