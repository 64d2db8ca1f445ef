// POSIX implementation of the exclusive lock: flock(2) on a file that only its owner can open.
//
// Anyone who can open a lock file can flock it and hold it, so the file is created 0600. What
// stands at the path and is not such a file (a link, a directory, a file others can open or that
// belongs to another user) is replaced by a new one: a process holding the old file then holds
// nothing that counts. Replacing exchanges the new file, locked already, with what stands there,
// and puts back what it took out when that turns out to be another run's lock file after all:
// a plain rename could take the name from a run that locked it a moment before.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_handle.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

constexpr mode_t LOCK_MODE = 0600;
// Each attempt that fails does so because another run changed the path meanwhile.
constexpr int MAX_ATTEMPTS = 100;

// Opens `path` itself for reading and writing: a link there is not followed, and a pipe or a
// device is not waited on.
int open_entry(const std::string& path, int flags, mode_t mode) noexcept {
  int fd = -1;
  do {
    fd =
        ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[noreturn]] void fail(int error, const std::string& path) {
  throw_path_error({error, std::system_category()}, path);
}

// Whether `info` is a lock file that only the user of this process can open: a regular file of
// one name, owned by that user, whose mode lets no one else in. Where the file system keeps no
// owner or mode of a file's own (FAT: the mount decides them), only its kind and name count.
bool is_private_lock(const struct stat& info, bool modes_kept) noexcept {
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  return !modes_kept || (info.st_uid == ::geteuid() && (info.st_mode & 077) == 0);
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Taken { locked, held, moved };

// Locks the open file `fd`, then checks that `path` still names it, as a private lock file:
// another run may have replaced it between the open and the lock.
Taken lock_if_still_named(int fd, const std::string& path, bool modes_kept) {
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return Taken::held;
    fail(errno, path);
  }
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0) fail(errno, path);
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return Taken::moved;
    fail(errno, path);
  }
  return same_file(opened, named) && is_private_lock(named, modes_kept) ? Taken::locked
                                                                        : Taken::moved;
}

// A new lock file beside the lock, under a name of its own, locked already.
struct Fresh {
  std::string name;
  FileHandle file;
  struct stat info {};
};

Fresh make_fresh(const std::string& path) {
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    Fresh fresh;
    fresh.name = path + ".new-" + std::to_string(::getpid()) + "-" +
                 std::to_string((seed + attempt * 7919ULL) % 1000000007ULL);
    fresh.file = FileHandle(open_entry(fresh.name, O_CREAT | O_EXCL, LOCK_MODE));
    if (!fresh.file) {
      if (errno == EEXIST) continue;
      fail(errno, path);
    }
    if (::flock(fresh.file.native(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(fresh.file.native(), &fresh.info) != 0) {
      const int error = errno;
      ::unlink(fresh.name.c_str());
      fail(error, path);
    }
    return fresh;
  }
  fail(EEXIST, path);
}

int exchange_names(const std::string& a, const std::string& b) noexcept {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// Puts what `fresh` took out back at `path`, and drops `fresh`.
void give_back(Fresh& fresh, const std::string& path) {
  if (exchange_names(fresh.name, path) != 0) fail(errno, path);
  ::unlink(fresh.name.c_str());
}

// Removes `displaced`, the entry that stood at the lock's path: a directory only when it is
// empty. A directory holding anything is no lock of the updater's, and is refused.
int remove_displaced(const std::string& displaced, const struct stat& info) noexcept {
  if (!S_ISDIR(info.st_mode)) return ::unlink(displaced.c_str()) == 0 ? 0 : errno;
  if (::rmdir(displaced.c_str()) == 0) return 0;
  return errno == EEXIST ? ENOTEMPTY : errno;
}

// Where the file system cannot exchange two names (FAT before Linux 6.0, NFS): a directory is
// removed, and a retry creates the lock in its place; anything else is renamed over. Two runs
// starting together there may then both replace the entry; on FAT, which has neither links nor
// modes, only a directory is ever replaced.
bool replace_without_exchange(Fresh& fresh, const std::string& path) {
  struct stat current {};
  const bool found = ::lstat(path.c_str(), &current) == 0;
  if (found && !S_ISDIR(current.st_mode)) {
    if (::rename(fresh.name.c_str(), path.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(fresh.name.c_str());
    fail(error, path);
  }
  ::unlink(fresh.name.c_str());
  if (found && ::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    fail(errno == EEXIST ? ENOTEMPTY : errno, path);
  }
  return false;
}

// Puts `fresh` at `path` in place of what stands there, which is no private lock file. Gives
// whether it stands there now; false where another run changed the path meanwhile.
bool put_in_place(Fresh& fresh, const std::string& path, bool modes_kept) {
  if (exchange_names(fresh.name, path) != 0) {
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
      return replace_without_exchange(fresh, path);
    }
    ::unlink(fresh.name.c_str());
    if (error == ENOENT) return false;  // gone meanwhile: the retry creates the lock
    fail(error, path);
  }
  struct stat displaced {};
  if (::lstat(fresh.name.c_str(), &displaced) != 0) fail(errno, path);
  if (is_private_lock(displaced, modes_kept)) {
    // Another run put its lock file there after this one looked.
    give_back(fresh, path);
    return false;
  }
  if (const int error = remove_displaced(fresh.name, displaced)) {
    give_back(fresh, path);
    fail(error, path);
  }
  return true;
}

// The turn to replace what stands at the lock's path: a second lock file beside it, held while
// one run exchanges entries there. Without it, two runs exchanging at once shuffle each other's
// names, and one gives back what the other put in, leaving two runs each holding a lock file.
// The same check after locking as for the lock itself; the holder deletes it before closing,
// so a run that locked it meanwhile finds its name gone and tries again. Nothing where another
// run has the turn: that run is about to hold the lock.
std::optional<FileHandle> take_turn(const std::string& turn_name) {
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    FileHandle turn(open_entry(turn_name, O_CREAT, LOCK_MODE));
    if (!turn) {
      // A link or a directory put there: removed itself, never followed.
      if (errno != ELOOP && errno != EISDIR) fail(errno, turn_name);
      if (::unlink(turn_name.c_str()) != 0 && ::rmdir(turn_name.c_str()) != 0) {
        fail(errno, turn_name);
      }
      continue;
    }
    // Only a run that can write into the root can put a file there: its kind and single name
    // count, not its owner and mode, which FAT does not keep.
    switch (lock_if_still_named(turn.native(), turn_name, false)) {
      case Taken::locked:
        return turn;
      case Taken::held:
        return std::nullopt;
      case Taken::moved:
        // Replaced meanwhile, or a file of two names: removed where it still stands.
        struct stat opened {};
        struct stat named {};
        if (::fstat(turn.native(), &opened) == 0 && ::lstat(turn_name.c_str(), &named) == 0 &&
            same_file(opened, named)) {
          ::unlink(turn_name.c_str());
        }
        continue;
    }
  }
  fail(EAGAIN, turn_name);
}

void end_turn(FileHandle& turn, const std::string& turn_name) noexcept {
  ::unlink(turn_name.c_str());
  turn.reset();
}

}  // namespace

std::optional<FileHandle> lock_exclusively(const std::filesystem::path& path) {
  const std::string name = path.native();
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    FileHandle file(open_entry(name, 0, 0));
    if (!file && errno == ENOENT) {
      file = FileHandle(open_entry(name, O_CREAT | O_EXCL, LOCK_MODE));
      if (!file && errno == EEXIST) continue;
      if (!file) fail(errno, name);
    }
    struct stat info {};
    if (!file) {
      // A link, or an entry that cannot be opened: replaced where it can be looked at.
      const int error = errno;
      if (::lstat(name.c_str(), &info) != 0) {
        if (errno == ENOENT) continue;
        fail(error, name);
      }
    } else if (::fstat(file.native(), &info) != 0) {
      fail(errno, name);
    }
    bool modes_kept = true;
    if (!file || !is_private_lock(info, modes_kept)) {
      const std::string turn_name = name + ".replacing";
      std::optional<FileHandle> turn = take_turn(turn_name);
      if (!turn) return std::nullopt;
      struct TurnEnd {
        FileHandle& turn;
        const std::string& name;
        ~TurnEnd() { end_turn(turn, name); }
      } const turn_end{*turn, turn_name};
      Fresh fresh = make_fresh(name);
      modes_kept = is_private_lock(fresh.info, true);
      if (modes_kept || !file || !is_private_lock(info, false)) {
        file.reset();
        if (!put_in_place(fresh, name, modes_kept)) continue;
        file = std::move(fresh.file);
      } else {
        // The file system gives every file the mount's owner and mode: no file can be more
        // private than the one there.
        ::unlink(fresh.name.c_str());
      }
    }
    switch (lock_if_still_named(file.native(), name, modes_kept)) {
      case Taken::locked:
        return file;
      case Taken::held:
        return std::nullopt;
      case Taken::moved:
        continue;
    }
  }
  fail(EAGAIN, name);
}

}  // namespace platform
