// The room an extraction needs against the room on its root's file system, compared before any
// member is decoded: an archive whose members declare more than fits fails at once, in the file
// system's own words, rather than after its pending files filled the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "zip/reader.hpp"

namespace zip {

// The bytes that the file members of `members` declare they decode to, together; the largest
// value where they add up to more. Directory members write no data.
std::uint64_t declared_size(std::span<const ArchiveMember> members) noexcept;

// Where `need` bytes exceed the `available` ones, how the refusal names the two: "the archive
// needs 5.4 GiB, 600 MiB are free", in exact bytes where the rounded figures would read alike.
// Nothing where they fit.
std::optional<std::string> space_shortfall(std::uint64_t need, std::uint64_t available);

// The bytes that this process may still write on the file system of `path`; nothing where the
// file system does not tell.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

// Throws std::system_error (no space on device) whose text names `root` and the shortfall where
// `members` need more than the `available` bytes and those that `freed` gives (where set:
// called only where `available` is known); nothing where `available` is unknown.
void check_space(std::span<const ArchiveMember> members, const std::filesystem::path& root,
                 std::optional<std::uint64_t> available,
                 const std::function<std::uint64_t()>& freed = {});

}  // namespace zip
