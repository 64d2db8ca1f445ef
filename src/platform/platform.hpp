// The platform layer under the helper library, the ZIP library and the updater: the system
// operations, implemented once for POSIX and once for Windows, over the pure rules of
// path_rules.hpp. Paths come in as std::filesystem::path and failures go out as the system's
// error codes; the "_or_throw" forms throw them as std::system_error naming the path, for the
// layers above that report failures so.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/path_rules.hpp"

namespace platform {

// ---- path texts ------------------------------------------------------------------------------

// A UTF-8 path text as a file-system path (wide on Windows).
std::filesystem::path to_fs_path(std::string_view utf8);
// A file-system path as UTF-8 text, with the platform's preferred separators.
std::string to_utf8(const std::filesystem::path& path);

// ---- failures ---------------------------------------------------------------------------------

// Throws std::system_error whose what() reads "<path>: <platform description>". On Windows a
// system error code is first turned into its generic condition (from_windows_error).
[[noreturn]] void throw_path_error(std::error_code error, std::string_view path);
// The calling thread's last system error (errno, or GetLastError through from_windows_error).
std::error_code last_error() noexcept;

// A Windows system error code (GetLastError) as the platform layer reports it: the generic
// condition of the same meaning where there is one, so that its text reads as on POSIX systems
// ("No such file or directory", "Permission denied"); otherwise the system's own code.
std::error_code from_windows_error(unsigned long code) noexcept;

// ---- clock ----------------------------------------------------------------------------------

// Broken-down local time of `seconds` under the system's time-zone rules.
std::tm local_time(std::time_t seconds);

// ---- files ------------------------------------------------------------------------------------

// Where append_to_file() puts what it appends.
enum class LineStart {
  // Right after the file's last byte.
  as_is,
  // On a line of its own: where the file's last byte is not a line feed (a line cut short, or
  // zeros where the file's size reached the disk before its data: what a power cut can leave),
  // the platform's line end goes first, in the same write. The damaged tail stays as it is:
  // another process may be appending, so the file is never truncated. A file that may be
  // written but not read is appended to as_is.
  own_line,
};

// Opens `path` for appending (creating it with default permissions, never its directory),
// writes `bytes` with a single write call at the end of the file, and closes it.
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes,
                               LineStart start = LineStart::as_is);
void append_to_file_or_throw(const std::filesystem::path& path, std::string_view bytes,
                             LineStart start = LineStart::as_is);

// A file's size and last byte, seen at one moment.
struct FileTail {
  std::uint64_t size = 0;
  char last_byte = 0;
};

// The last byte of a file that other processes may be appending to, as `observe` sees its
// tail (nothing for an empty or unreadable file), with `pause` between looks. A last byte other
// than a line feed counts only once the size has stood still over a pause: a record being
// appended becomes visible a page at a time, and its unfinished part is no cut line. After a
// few looks the last one counts.
std::optional<char> settled_last_byte(const std::function<std::optional<FileTail>()>& observe,
                                      const std::function<void()>& pause);

// Replaces the whole content of `path` with `bytes`: written to a temporary file in the same
// directory, flushed, then renamed over `path`, so a failed write never leaves `path` emptied or
// half written. When it returns, the new content and the rename are on stable storage (the
// directory is flushed too), so a power cut afterwards keeps them. On failure no
// temporary file is left behind.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes);
void replace_file_or_throw(const std::filesystem::path& path, std::string_view bytes);

// Reads the whole content of a file into `content`.
std::error_code read_file(const std::filesystem::path& path, std::string& content);
std::string read_file_or_throw(const std::filesystem::path& path);

// Creates a directory with every missing level; one that exists already, or that another
// process creates at the same moment, is accepted. Gives in `created` whether this call
// created `path` itself. The levels it created are on stable storage when it returns (each one's
// parent flushed), so that a file made durable in them cannot lose its way there at a power cut.
std::error_code create_directories(const std::filesystem::path& path, bool& created);
// Gives whether this call created `path`.
bool create_directories_or_throw(const std::filesystem::path& path);

// The existence test: true when an object of any kind is found at `path`, following symbolic
// links. A path that cannot be examined (dangling link, a regular file on the way, no search
// permission) counts as absent.
bool exists(const std::filesystem::path& path) noexcept;

// ---- removing and renaming entries ------------------------------------------------------------
//
// These give the failure as an error code, as std::filesystem does, for the caller to report
// with the path it chooses. On Windows, where the read-only attribute forbids deleting a file,
// a read-only entry is made writable and deleted all the same, as POSIX systems delete a file
// whatever its permission bits.

// Removes the file, symbolic link or empty directory at `path`; nothing there is no failure.
std::error_code remove_entry(const std::filesystem::path& path);

// Whether `path` (not followed where it is a link) still names the file open as `file`: the same
// file-system object, not another one renamed over it or made where it was. False also where
// nothing stands there or it cannot be told.
bool names_open_file(const std::filesystem::path& path, const FileHandle& file) noexcept;

// Removes `path` with everything in it, stopping at the first failure; a symbolic link is
// removed, never followed. Nothing there is no failure.
std::error_code remove_tree(const std::filesystem::path& path);

// The name under which the entry at `path` is stored: the last part of `path`, except on
// Windows, where `path` may spell it in another case or by its short 8.3 alias. Nothing where
// nothing stands there.
std::optional<std::filesystem::path> stored_name(const std::filesystem::path& path);

// The name under which the entry at `path` is stored, where it differs from the last part of
// `path` beyond case: on Windows, where that part is the entry's short 8.3 alias ("SAVEGA~1"
// for "savegames_of_player"), which reaches the entry as its own name does. Nothing where the
// names agree, where nothing stands there, and on POSIX, which has no aliases.
std::optional<std::string> aliased_name(const std::filesystem::path& path);

// Renames `from` to `to` within one file system; a file at `to` is replaced. On Windows the
// rename is written through (MOVEFILE_WRITE_THROUGH): it is on stable storage when this returns.
// On POSIX systems it is once its directories are flushed (flush_entry, flush_file_system).
std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `to` the modification time of `from`, each a file or a directory; links are followed.
// (MinGW's std::filesystem::last_write_time cannot set a directory's time.)
std::error_code copy_modification_time(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// What stands at a path itself.
enum class EntryType { none, file, directory, link, other };

// The type of the entry at `path` itself, a link there not followed: a symbolic link is `link`
// wherever it leads, and so on Windows is a junction (any reparse point that names another
// path). Nothing there is `none`; a path that cannot be examined sets `error`.
EntryType entry_type(const std::filesystem::path& path, std::error_code& error);

// The names in the directory `path`, hidden ones included, in the order the file system lists
// them; on Windows also where the path is longer than MAX_PATH.
std::error_code list_directory(const std::filesystem::path& path,
                               std::vector<std::filesystem::path>& names);

// `path` as the system's file functions take it at any length: on Windows a path of 248
// characters or more (the limit of a directory's name) becomes its full, extended-length form
// ("\\?\C:\...", or "\\?\UNC\server\share\..."), in which Windows lifts MAX_PATH. Shorter paths,
// and every path on POSIX systems, stay as they are. The platform layer's own operations apply
// it; the standard library's do not, and cannot take such a path.
std::filesystem::path extended_length_path(const std::filesystem::path& path);

// ---- stable storage ---------------------------------------------------------------------------
//
// A power cut loses what the system has not yet written to the disk, in whatever order it chose.
// A step that destroys something (a removal, a replacement) must come only after what replaces
// it is on stable storage; these force it there. They give the failure as an error code.

// Whether flush_file_system() can force a whole file system at once (syncfs(2) on Linux).
// Windows flushes a volume only for administrators, so there each file is flushed on its own.
inline constexpr bool can_flush_file_system = host_os == Os::posix;

// Forces every file and directory of the file system holding `path` to stable storage: syncfs(2)
// on Linux, which writes other programs' data on that file system too. Not supported on Windows.
std::error_code flush_file_system(const std::filesystem::path& path);

// Opens the file system holding `path` for flush_file_system(const FileHandle&). Not supported on
// Windows.
std::error_code open_file_system(const std::filesystem::path& path, FileHandle& file_system);
// flush_file_system() through a descriptor from open_file_system(). Linux reports a failed
// writeback to each open file description once (errseq_t): since Linux 5.8 syncfs(2) gives every
// failure on the file system since the descriptor was opened, also one that a flush through
// another descriptor reported already, but through one descriptor only once. A flush that must
// answer for everything written after some moment therefore flushes through a descriptor opened
// before it, and keeps every failure that descriptor gives.
std::error_code flush_file_system(const FileHandle& file_system);

// Forces the file or directory at `path` (following links) to stable storage: a file's data and
// metadata, a directory's entries (the names created, renamed and removed in it). POSIX:
// fsync(2). Windows: FlushFileBuffers on a handle opened for writing, with backup semantics for
// a directory; a file system that refuses to flush a directory (FAT) does so with "Invalid
// function" or "Access denied", which counts as done: there renames rely on
// MOVEFILE_WRITE_THROUGH alone.
std::error_code flush_entry(const std::filesystem::path& path);

// flush_entry() of `path` and, where it is a directory, of everything in it, links not followed;
// for copies, which are few and small enough that flushing each file is no burden. Links and
// special files are flushed with the directory that holds them.
std::error_code flush_tree(const std::filesystem::path& path);

// ---- locks ------------------------------------------------------------------------------------

// Takes an exclusive lock on the file at `path`, created when missing, held until the returned
// handle is closed (or the process ends): flock(2) on POSIX; on Windows the file opened sharing
// nothing. Nothing when another process holds it. The handle is not inherited by programs
// started later, so a game started meanwhile does not keep the lock.
//
// Only the lock's own user can hold it: on POSIX the file is created 0600, and one that others
// may open (a looser mode, another owner, a second name) is replaced by a new one, so that a
// process holding the old one holds nothing. A link at `path` is never followed but replaced,
// and so is an empty directory or, on POSIX, any other entry that is no regular file. A directory
// holding anything is refused with std::errc::directory_not_empty. Other failures throw
// std::system_error naming `path`.
std::optional<FileHandle> lock_exclusively(const std::filesystem::path& path);

// ---- processes --------------------------------------------------------------------------------

// The absolute path of the running executable, independent of the working directory.
std::filesystem::path executable_path();

// The program's arguments after its own name, as UTF-8 text. `argv` as main() got it serves on
// POSIX; on Windows it holds them in the legacy code page, which cannot spell every name, so
// they are read again from the wide command line.
std::vector<std::string> program_arguments(int argc, char** argv);

// Sets the permission bits of `path` to exactly rwxr-xr-x, following a symbolic link.
// Does nothing on Windows.
void make_executable(const std::filesystem::path& path);

// Starts `program` with no arguments beyond its own path, with `working_directory` as its
// working directory, the caller's environment and standard streams and no other inherited
// descriptors or handles. Does not wait for it. Throws std::system_error when it cannot start.
void start_program(const std::filesystem::path& program,
                   const std::filesystem::path& working_directory);

// The failure start_program() reports for a file the system does not take for a program (no
// executable image, no script naming its interpreter), as the system words it.
std::error_code not_a_program_error();

// Sleeps the calling thread for whole seconds.
void pause_seconds(unsigned seconds);

}  // namespace platform
