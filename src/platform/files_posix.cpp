// POSIX implementation of the file operations of the platform layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_handle.hpp"
#include "platform/limits.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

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

// The size and last byte of the open file `fd`; nothing when it is empty, no regular file, or
// cannot be read.
std::optional<FileTail> tail_of(int fd) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return {};
  char byte = 0;
  ssize_t read = -1;
  do {
    read = ::pread(fd, &byte, 1, info.st_size - 1);
  } while (read < 0 && errno == EINTR);
  if (read != 1) return {};
  return FileTail{static_cast<std::uint64_t>(info.st_size), byte};
}

// Whether `fd` is a directory on a FAT file system (vfat, msdos, exFAT). There a renamed entry's
// record in its new directory gets its start cluster and size only when the entry itself is
// written back: flushing the directory alone writes that record empty and the old one deleted,
// which loses the entry at a power cut. Such a directory is flushed with its whole file system,
// whose flush writes the moved entries before the directories' sectors.
bool is_directory_on_fat(int fd) noexcept {
  constexpr unsigned long MSDOS_MAGIC = 0x4d44;  // vfat and msdos
  constexpr unsigned long EXFAT_MAGIC = 0x2011bab0;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  const auto type = static_cast<unsigned long>(system.f_type);
  return type == MSDOS_MAGIC || type == EXFAT_MAGIC;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where `path` leads when it is a symbolic link, following every link on the way, also when
// the last one dangles: the file that opening `path` for writing would write or create. A value
// file that is a link is so replaced where the link leads, and the link stays. A loop of links
// is left to the open that follows, which reports it.
std::string resolve_link(const std::string& path) {
  std::string current = path;
  for (int followed = 0; followed < MAX_LINKS; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length <= 0) return current;
    target.resize(static_cast<std::size_t>(length));
    current = target.front() == '/' ? target : directory_of(current) + target;
  }
  return current;
}

// Creates a new file beside `target` under a name no one else uses, with the default
// permissions for new files (0666 less the umask).
std::pair<std::string, FileHandle> create_temporary_beside(const std::string& target) {
  const std::string prefix = directory_of(target) + "." + file_name_of(target) + ".tmp-";
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + std::to_string(::getpid()) + "-" +
                                  std::to_string((seed + attempt * 7919ULL) % 1000000007ULL);
    FileHandle file(open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (file) return {candidate, std::move(file)};
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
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

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes,
                               LineStart start) {
  const char* const name = path.c_str();
  constexpr int FLAGS = O_APPEND | O_CREAT;
  // Read access serves only to look at the last byte.
  const bool look = start == LineStart::own_line;
  FileHandle file(open_retrying(name, (look ? O_RDWR : O_WRONLY) | FLAGS, 0666));
  const bool readable = look && file;
  if (!file && look && errno == EACCES) {
    file = FileHandle(open_retrying(name, O_WRONLY | FLAGS, 0666));
  }
  if (!file) return last_error();
  std::string after_break;
  if (readable && needs_line_break(settled_last_byte(
                      [&] { return tail_of(file.native()); },
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))) {
    bytes = after_break.append(line_end(Os::posix)).append(bytes);
  }
  if (!write_all(file.native(), bytes)) return last_error();
  return file.close();
}

std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string target = resolve_link(path.native());
  // A file that may not be written is refused, as opening it for writing would be, rather than
  // silently replaced by the rename.
  {
    const FileHandle probe(open_retrying(target.c_str(), O_WRONLY | O_NONBLOCK, 0));
    if (!probe && errno != ENOENT) return last_error();
  }
  auto [temporary, file] = create_temporary_beside(target);
  if (!file) return last_error();

  std::error_code error;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // Replacing keeps the permission bits the file had, as overwriting it in place would.
    if (::fchmod(file.native(), existing.st_mode & 07777) != 0) error = last_error();
  }
  if (!error && !write_all(file.native(), bytes)) error = last_error();
  if (!error && ::fsync(file.native()) != 0) error = last_error();
  const std::error_code closed = file.close();
  if (!error) error = closed;
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename is durable once the directory holding both names is.
  const std::string directory = directory_of(target);
  return flush_entry(directory.empty() ? "." : directory);
}

std::error_code flush_file_system(const std::filesystem::path& path) {
  FileHandle handle;
  if (const std::error_code error = open_file_system(path, handle)) return error;
  return flush_file_system(handle);
}

std::error_code open_file_system(const std::filesystem::path& path, FileHandle& file_system) {
  file_system = FileHandle(open_retrying(path.c_str(), O_RDONLY, 0));
  return file_system ? std::error_code() : last_error();
}

std::error_code flush_file_system(const FileHandle& file_system) {
  return ::syncfs(file_system.native()) == 0 ? std::error_code() : last_error();
}

std::optional<std::filesystem::path> stored_name(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return path.filename();
}

std::optional<std::string> aliased_name(const std::filesystem::path&) {
  return std::nullopt;
}

bool names_open_file(const std::filesystem::path& path, const FileHandle& file) noexcept {
  struct stat opened {};
  struct stat named {};
  return ::fstat(file.native(), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::error_code flush_entry(const std::filesystem::path& path) {
  // A descriptor opened for reading flushes as well as one opened for writing, and directories
  // open no other way.
  const FileHandle handle(open_retrying(path.c_str(), O_RDONLY, 0));
  if (!handle) return last_error();
  if (is_directory_on_fat(handle.native())) {
    return ::syncfs(handle.native()) == 0 ? std::error_code() : last_error();
  }
  return handle.flush();
}

std::error_code read_file(const std::filesystem::path& path, std::string& content) {
  const FileHandle file(open_retrying(path.c_str(), O_RDONLY, 0));
  if (!file) return last_error();
  content.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.native(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return {};
}

EntryType entry_type(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) error = last_error();
    return EntryType::none;
  }
  if (S_ISLNK(info.st_mode)) return EntryType::link;
  if (S_ISDIR(info.st_mode)) return EntryType::directory;
  if (S_ISREG(info.st_mode)) return EntryType::file;
  return EntryType::other;
}

// On POSIX systems the standard library's operations are the platform's own.
std::error_code remove_entry(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  return error;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return error;
}

std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return error;
}

std::error_code copy_modification_time(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  std::error_code error;
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(from, error);
  if (!error) std::filesystem::last_write_time(to, modified, error);
  return error;
}

std::error_code list_directory(const std::filesystem::path& path,
                               std::vector<std::filesystem::path>& names) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename());
  }
  return error;
}

std::filesystem::path extended_length_path(const std::filesystem::path& path) {
  return path;
}

}  // namespace platform
