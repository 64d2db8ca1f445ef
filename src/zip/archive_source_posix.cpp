// The file-backed archive source on POSIX systems: open(2), fstat(2) and pread(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "zip/archive_source.hpp"

namespace zip {

ArchiveSource ArchiveSource::open_file(const std::filesystem::path& path, std::string name) {
  ArchiveSource source;
  source.name_ = name.empty() ? platform::to_utf8(path) : std::move(name);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever; the file's type is
  // known only once it is open (a check before opening could be raced).
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) platform::throw_path_error(platform::last_error(), source.name_);
  source.file_ = std::make_shared<const platform::FileHandle>(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) platform::throw_path_error(platform::last_error(), source.name_);
  if (S_ISDIR(status.st_mode)) {
    platform::throw_path_error(std::make_error_code(std::errc::is_a_directory), source.name_);
  }
  if (!S_ISREG(status.st_mode)) {
    platform::throw_path_error(std::make_error_code(std::errc::invalid_argument), source.name_);
  }
  // Reads of a regular file never block anyway; the flag goes for clarity.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    platform::throw_path_error(platform::last_error(), source.name_);
  }
  source.size_ = static_cast<std::uint64_t>(status.st_size);
  // The members are read front to back: a larger read-ahead helps where the archive is not
  // cached. Only a hint, so its failure changes nothing.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return source;
}

std::size_t ArchiveSource::read_file_at(std::uint64_t offset, std::span<unsigned char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(file_->native(), out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      platform::throw_path_error(platform::last_error(), name_);
    }
    if (got == 0) break;  // the file shrank under us; the caller sees a short read
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace zip
