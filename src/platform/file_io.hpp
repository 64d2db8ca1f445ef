// Reading a file by offset, and writing a new file that is put in the place of another only once
// it is complete: the system calls under the ZIP library's archive source and pending files.
// Paths come in as std::filesystem::path; failures go out as the system's error codes, for the
// caller to report with the name it chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "platform/file_handle.hpp"

namespace platform {

// Opens the file at `path` to be read by offset with read_at(), and gives its size. Others may
// read the file meanwhile and, on Windows, rename or delete it. A directory fails with
// std::errc::is_a_directory; on POSIX any other file that is no regular file (a FIFO, a device)
// fails with std::errc::invalid_argument, without waiting for a writer.
std::error_code open_for_reading(const std::filesystem::path& path, FileHandle& file,
                                 std::uint64_t& size);

// Reads into `out` the bytes of `file` (opened by open_for_reading) from `offset` on, until `out`
// is full or the file ends, and gives in `done` how many were read. A read at an offset moves no
// shared position, so that threads may read one file at once.
std::error_code read_at(const FileHandle& file, std::uint64_t offset, std::span<unsigned char> out,
                        std::size_t& done) noexcept;

// Creates the file `path` for writing, with default permissions, hidden on Windows unless
// `hidden` is false (a file made at its final name). Where anything stands at `path` already it
// fails with std::errc::file_exists and leaves it alone.
std::error_code create_new_file(const std::filesystem::path& path, FileHandle& file,
                                bool hidden = true);

// Writes all of `bytes` to `file`.
std::error_code write_fully(const FileHandle& file, std::span<const unsigned char> bytes) noexcept;

// Puts the written file at `path` (open as `file`, or closed already) in the place of `target`,
// in the same file system, replacing what stands there. `keep` is the permission bits of the file
// replaced, where there was one: POSIX gives them to the new file (not set-user-ID and
// set-group-ID, which new content clears); Windows, which has no such bits, makes it read-only
// where they allow its owner no writing. The file is closed first, which may report a write that
// failed. On failure the file stays at `path`.
std::error_code put_in_place(const std::filesystem::path& path, FileHandle& file,
                             const std::filesystem::path& target,
                             std::optional<std::filesystem::perms> keep);

// Deletes the file at `path`, for files abandoned: a failure goes unreported.
void delete_file(const std::filesystem::path& path) noexcept;

}  // namespace platform
