// POSIX implementation of the file operations of the platform layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

namespace platform {
namespace {

// Closes a descriptor once; the destructor covers early exits.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now and reports the close's own failure (errno is kept).
  bool close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode) noexcept {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes everything; the first write normally takes it all, so a log line stays one append.
bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A value file that is a symbolic link is replaced where the link points, as writing through
// the link would do, rather than turning the link into a regular file.
std::string resolve_link(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Creates a new file beside `target` under a name no one else uses, with the default
// permissions for new files (0666 less the umask).
std::pair<std::string, int> create_temporary_beside(const std::string& target) {
  const std::string prefix = directory_of(target) + "." + file_name_of(target) + ".tmp-";
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + std::to_string(::getpid()) + "-" +
                                  std::to_string((seed + attempt * 7919ULL) % 1000000007ULL);
    const int fd = open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return {candidate, fd};
    if (errno != EEXIST) return {std::string(), -1};
  }
  errno = EEXIST;
  return {std::string(), -1};
}

}  // namespace

std::error_code last_error() noexcept {
  return {errno, std::system_category()};
}

std::tm local_time(std::time_t seconds) {
  std::tm result{};
  if (::localtime_r(&seconds, &result) == nullptr) {
    throw std::system_error(last_error(), "local time");
  }
  return result;
}

void append_to_file(std::string_view path, std::string_view bytes) {
  const std::string name(path);
  Descriptor file(open_retrying(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666));
  if (file.get() < 0) throw_path_error(last_error(), path);
  if (!write_all(file.get(), bytes)) {
    const std::error_code error = last_error();
    file.close();
    throw_path_error(error, path);
  }
  if (!file.close()) throw_path_error(last_error(), path);
}

void replace_file(std::string_view path, std::string_view bytes) {
  const std::string target = resolve_link(std::string(path));
  // A file that may not be written is refused, as opening it for writing would be, rather than
  // silently replaced by the rename.
  const int probe = open_retrying(target.c_str(), O_WRONLY | O_NONBLOCK, 0);
  if (probe >= 0) {
    ::close(probe);
  } else if (errno != ENOENT) {
    throw_path_error(last_error(), path);
  }
  auto [temporary, fd] = create_temporary_beside(target);
  if (fd < 0) throw_path_error(last_error(), path);
  Descriptor file(fd);

  std::error_code error;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // Replacing keeps the permission bits the file had, as overwriting it in place would.
    if (::fchmod(file.get(), existing.st_mode & 07777) != 0) error = last_error();
  }
  if (!error && !write_all(file.get(), bytes)) error = last_error();
  if (!error && ::fsync(file.get()) != 0) error = last_error();
  if (!file.close() && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    throw_path_error(error, path);
  }
}

std::string read_file(std::string_view path) {
  const std::string name(path);
  Descriptor file(open_retrying(name.c_str(), O_RDONLY, 0));
  if (file.get() < 0) throw_path_error(last_error(), path);
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_path_error(last_error(), path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace platform
