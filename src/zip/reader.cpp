#include "zip/reader.hpp"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "zip/member_name.hpp"
#include "zip/member_path.hpp"

namespace zip {

namespace {

[[noreturn]] void fail(const ArchiveSource& source, std::string_view detail) {
  throw std::runtime_error(source.name() + ": " + std::string(detail));
}

[[noreturn]] void fail_member(const ArchiveSource& source, const ArchiveMember& member,
                              std::string_view detail) {
  fail(source, "member \"" + member.name + "\": " + std::string(detail));
}

}  // namespace

std::vector<ArchiveMember> read_members(const ArchiveSource& source) {
  std::vector<zip::CentralEntry> entries = zip::read_central_directory(source);
  std::vector<ArchiveMember> members;
  members.reserve(entries.size());
  std::size_t index = 0;
  for (zip::CentralEntry& entry : entries) {
    ++index;
    std::optional<std::string> name =
        decode_member_name(entry.raw_name, (entry.flags & zip::FLAG_UTF8_NAME) != 0);
    if (!name) {
      fail(source, "the name of member " + std::to_string(index) +
                       " is flagged as UTF-8 but is not valid UTF-8");
    }
    // The low byte is the version; the high byte names a file-attribute system.
    const unsigned version = entry.version_needed & 0xFFU;
    if (version > zip::MAX_VERSION_NEEDED) {
      fail(source, "member \"" + *name + "\" needs ZIP version " + std::to_string(version / 10) +
                       "." + std::to_string(version % 10) + ", above the supported 6.3");
    }
    members.push_back({std::move(entry), std::move(*name)});
  }
  return members;
}

zip::MemberData open_member(const ArchiveSource& source, const ArchiveMember& member) {
  const zip::CentralEntry& entry = member.entry;
  zip::MemberData data;
  data.offset = zip::member_data_offset(source, entry, member.name);
  if ((entry.flags & zip::FLAG_STRONG_ENCRYPTION) != 0) {
    fail_member(source, member, "strong encryption is not supported");
  }
  if ((entry.flags & zip::FLAG_ENCRYPTED) != 0) {
    fail_member(source, member, "encrypted members are not supported");
  }
  if ((entry.flags & zip::FLAG_COMPRESSED_PATCH) != 0) {
    fail_member(source, member, "compressed patch data is not supported");
  }
  if (!zip::is_supported_method(entry.method)) {
    fail_member(source, member,
                "compression method " + std::to_string(entry.method) + " is not supported");
  }
  data.compressed_size = entry.compressed_size;
  data.uncompressed_size = entry.uncompressed_size;
  data.crc32 = entry.crc32;
  data.method = entry.method;
  data.lzma_end_marker = (entry.flags & zip::FLAG_LZMA_END_MARKER) != 0;
  return data;
}

void read_archive_in_memory(std::span<const unsigned char> bytes, std::size_t buffer_size) {
  const ArchiveSource source = ArchiveSource::from_memory(bytes, "archive");
  zip::MemberDecoder decoder(buffer_size);
  const zip::DataSink discard = [](std::span<const unsigned char>) {};
  for (const ArchiveMember& member : read_members(source)) {
    if (names_directory(member.name)) {
      zip::member_data_offset(source, member.entry, member.name);
      continue;
    }
    decoder.decode(source, open_member(source, member), member.name, discard);
  }
}

}  // namespace zip
