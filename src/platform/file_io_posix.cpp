// Reading by offset and pending files on POSIX systems: open(2), fstat(2), pread(2), open(2)
// with O_EXCL, write(2), fchmod(2) and rename(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace platform {

std::error_code open_for_reading(const std::filesystem::path& path, FileHandle& file,
                                 std::uint64_t& size) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever; the file's type is
  // known only once it is open (a check before opening could be raced).
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  FileHandle opened(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // Reads of a regular file never block anyway; the flag goes for clarity.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  // The file is read front to back: a larger read-ahead helps where it is not cached. Only a
  // hint, so its failure changes nothing.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file = std::move(opened);
  size = static_cast<std::uint64_t>(status.st_size);
  return {};
}

std::error_code read_at(const FileHandle& file, std::uint64_t offset, std::span<unsigned char> out,
                        std::size_t& done) noexcept {
  done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(file.native(), out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;  // the file ends, or shrank meanwhile: a short read
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Hidden files are a matter of their names on POSIX.
std::error_code create_new_file(const std::filesystem::path& path, FileHandle& file, bool) {
  int fd = -1;
  do {
    // 0666 before the umask: the platform's default for a new file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  file.reset(fd);
  return {};
}

std::error_code write_fully(const FileHandle& file, std::span<const unsigned char> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.native(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code put_in_place(const std::filesystem::path& path, FileHandle& file,
                             const std::filesystem::path& target,
                             std::optional<std::filesystem::perms> keep) {
  if (keep) {
    const auto mode = static_cast<mode_t>(*keep & std::filesystem::perms::all);
    const int changed = file ? ::fchmod(file.native(), mode) : ::chmod(path.c_str(), mode);
    if (changed != 0) return last_error();
  }
  if (const std::error_code error = file.close()) return error;
  if (::rename(path.c_str(), target.c_str()) != 0) return last_error();
  return {};
}

void delete_file(const std::filesystem::path& path) noexcept {
  ::unlink(path.c_str());
}

}  // namespace platform
