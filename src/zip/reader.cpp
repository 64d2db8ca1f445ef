#include "zip/reader.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zip/member_name.hpp"

namespace zip {

std::vector<ArchiveMember> read_members(const ArchiveSource& source) {
  std::vector<zip::CentralEntry> entries = zip::read_central_directory(source);
  std::vector<ArchiveMember> members;
  members.reserve(entries.size());
  for (zip::CentralEntry& entry : entries) {
    ArchiveMember member{{members.size(), {}}, std::move(entry)};
    std::optional<std::string> name =
        decode_member_name(member.entry.raw_name, (member.entry.flags & zip::FLAG_UTF8_NAME) != 0);
    if (!name) throw_failure(source.name(), Reason::name_not_utf8, member);
    member.name = std::move(*name);
    // The low byte is the version; the high byte names a file-attribute system.
    const unsigned version = member.entry.version_needed & 0xFFU;
    if (version > zip::MAX_VERSION_NEEDED) {
      throw_failure(source.name(), Reason::version_unsupported, member,
                    std::to_string(version / 10) + "." + std::to_string(version % 10));
    }
    members.push_back(std::move(member));
  }
  return members;
}

zip::MemberData open_member(const ArchiveSource& source, const ArchiveMember& member) {
  const zip::CentralEntry& entry = member.entry;
  zip::MemberData data;
  data.offset = zip::member_data_offset(source, entry, member);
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
    throw_failure(source.name(), Reason::method_unsupported, member, std::to_string(entry.method));
  }
  data.compressed_size = entry.compressed_size;
  data.uncompressed_size = entry.uncompressed_size;
  data.crc32 = entry.crc32;
  data.method = entry.method;
  data.lzma_end_marker = (entry.flags & zip::FLAG_LZMA_END_MARKER) != 0;
  return data;
}

}  // namespace zip
