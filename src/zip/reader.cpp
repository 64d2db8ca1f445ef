/*
 * Turns the central directory into members with decoded names and refuses those it cannot read.
 * read_members() builds the list, check_members() judges it from the directory alone, and
 * open_member() looks at one local header and returns what a decoder needs. Failures are thrown at
 * the first problem met, so the order of the checks decides which one is reported.
 */
#include "zip/reader.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zip/member_layout.hpp"
#include "zip/member_name.hpp"
#include "zip/member_path.hpp"

namespace zip {

std::vector<ArchiveMember> read_members(const ArchiveSource& source) {
  std::vector<zip::CentralEntry> entries = zip::read_central_directory(source);
  std::vector<ArchiveMember> members;
  members.reserve(entries.size());
  for (zip::CentralEntry& entry : entries) {
    // The list's size before the push is this member's position. The entry is moved from here on,
    // so later lines must read member.entry.
    ArchiveMember member{{members.size(), {}}, std::move(entry)};
    std::optional<std::string> name =
        decode_member_name(member.entry.raw_name, (member.entry.flags & zip::FLAG_UTF8_NAME) != 0);
    if (!name) throw_failure(source.name(), Reason::name_not_utf8, member);
    member.name = std::move(*name);
    // The low byte is the version; the high byte names a file-attribute system.
    const unsigned version = member.entry.version_needed & 0xFFU;
    if (version > zip::MAX_VERSION_NEEDED) {
      // The version is held as ten times the major number plus the minor: 64 is reported as 6.4.
      throw_failure(source.name(), Reason::version_unsupported, member,
                    std::to_string(version / 10) + "." + std::to_string(version % 10));
    }
    members.push_back(std::move(member));
  }
  return members;
}

namespace {

void check_readable(const ArchiveSource& source, const ArchiveMember& member) {
  const zip::CentralEntry& entry = member.entry;
  // Comes before the general encryption flag, because a strongly encrypted member sets both and
  // would otherwise be reported as plainly encrypted.
  if ((entry.flags & zip::FLAG_STRONG_ENCRYPTION) != 0) {
    throw_failure(source.name(), Reason::strong_encryption, member);
  }
  if ((entry.flags & zip::FLAG_ENCRYPTED) != 0) {
    throw_failure(source.name(), Reason::encrypted, member);
  }
  if ((entry.flags & zip::FLAG_COMPRESSED_PATCH) != 0) {
    throw_failure(source.name(), Reason::patch_data, member);
  }
  if (!zip::is_supported_method(entry.method)) {
    throw_failure(source.name(), Reason::method_unsupported, member,
                  zip::method_text(entry.method));
  }
}

// Damage that the directory's offsets and sizes show: a local header or data that cannot fit the
// file.
void check_recorded_sizes(const ArchiveSource& source, const ArchiveMember& member) {
  if (const std::optional<Reason> damage = zip::past_the_end(member.entry, source.size())) {
    throw_failure(source.name(), *damage, member);
  }
}

}  // namespace

void check_members(const ArchiveSource& source, std::span<const ArchiveMember> members) {
  // Two passes, so that an unreadable member anywhere is reported before a size that does not fit:
  // if member 0 runs past the end and member 3 is encrypted, the failure names member 3. Directory
  // members are skipped in both.
  for (const ArchiveMember& member : members) {
    if (!names_directory(member.name)) check_readable(source, member);
  }
  for (const ArchiveMember& member : members) {
    if (!names_directory(member.name)) check_recorded_sizes(source, member);
  }
}

zip::MemberData open_member(const ArchiveSource& source, const ArchiveMember& member) {
  const zip::CentralEntry& entry = member.entry;
  zip::MemberData data;
  // Goes first, so a bad local header is reported ahead of an unsupported method or encryption.
  data.offset = zip::member_data_offset(source, entry, member);
  check_readable(source, member);
  // Sizes and checksum come from the central directory, since a local header may leave them zero
  // when they follow the data.
  data.compressed_size = entry.compressed_size;
  data.uncompressed_size = entry.uncompressed_size;
  data.crc32 = entry.crc32;
  data.method = entry.method;
  data.lzma_end_marker = (entry.flags & zip::FLAG_LZMA_END_MARKER) != 0;
  return data;
}

}  // namespace zip
