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

PendingFile::PendingFile(const std::filesystem::path& directory, std::uint64_t token,
                         std::string subject)
    : subject_(std::move(subject)) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    path_ = pending_path(directory, token + static_cast<std::uint64_t>(attempt));
    // 0666 before the umask: the platform's default for a new file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_.reset(fd);
      pending_ = true;
      return;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  platform::throw_path_error(platform::last_error(), subject_);
}

void PendingFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file_.native(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      platform::throw_path_error(platform::last_error(), subject_);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void PendingFile::commit(const std::filesystem::path& target,
                         std::optional<std::filesystem::perms> keep) {
  if (keep) {
    // Only the permission bits: set-user-ID and set-group-ID do not carry over to new content,
    // just as writing into the old file would have cleared them.
    const auto mode = static_cast<mode_t>(*keep & std::filesystem::perms::all);
    const int changed = file_ ? ::fchmod(file_.native(), mode) : ::chmod(path_.c_str(), mode);
    if (changed != 0) platform::throw_path_error(platform::last_error(), platform::to_utf8(target));
  }
  if (const std::error_code error = file_.close()) {
    platform::throw_path_error(error, platform::to_utf8(target));
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    platform::throw_path_error(platform::last_error(), platform::to_utf8(target));
  }
  pending_ = false;
}

void PendingFile::discard() noexcept {
  file_.reset();
  if (pending_) ::unlink(path_.c_str());
  pending_ = false;
}

}  // namespace zip
