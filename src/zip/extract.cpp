#include "zip/extract.hpp"

#include <random>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "zip/archive_source.hpp"
#include "zip/codecs.hpp"
#include "zip/member_path.hpp"
#include "zip/pending_file.hpp"
#include "zip/reader.hpp"
#include "zip/target_tree.hpp"

namespace zip {

namespace {

namespace fs = std::filesystem;

// What one extraction keeps from member to member.
struct Extraction {
  const ArchiveSource& source;
  TargetTree tree;
  zip::MemberDecoder decoder;
  std::uint64_t next_token;  // names the pending files
};

void extract_directory(Extraction& extraction, std::span<const std::string> parts) {
  extraction.tree.make_directory(parts);
}

// The member's data goes to a pending file beside the target, which replaces the target only
// once the data has decoded to its recorded size and CRC-32; or, in a directory this extraction
// created, to the target itself, deleted again when the data fails.
void extract_file(Extraction& extraction, const ArchiveMember& member,
                  std::span<const std::string> parts) {
  const zip::MemberData data = open_member(extraction.source, member);
  const fs::path directory = parts.empty()
                                 ? extraction.tree.root()
                                 : extraction.tree.make_directory(parts.first(parts.size() - 1));
  const fs::path target =
      parts.empty() ? directory : directory / platform::to_fs_path(parts.back());
  const TargetTree::FileTarget file_target = extraction.tree.check_file_target(target);

  PendingFile file(file_target.path, extraction.next_token,
                   extraction.tree.in_created_directory(file_target.path));
  extraction.next_token += 1U << 16;
  extraction.decoder.decode(extraction.source, data, member,
                            [&file](std::span<const unsigned char> bytes) { file.write(bytes); });
  file.commit(file_target.keep);
}

void extract_member(Extraction& extraction, const ArchiveMember& member) {
  const std::vector<std::string> parts = member_path_parts(member.name, platform::host_os);
  // Refused before anything of the member is made: its data would go to the device.
  if (const auto device = device_name_part(parts, platform::host_os)) {
    throw_failure(extraction.source.name(), Reason::device_name, member, *device);
  }
  if (names_directory(member.name)) {
    zip::member_data_offset(extraction.source, member.entry, member);
    extract_directory(extraction, parts);
  } else {
    extract_file(extraction, member, parts);
  }
}

// The file system's failures (std::system_error from the archive source, the target tree and
// the pending files) become Failures here, where the member they concern is known.
void extract_members(const fs::path& archive, const fs::path& root) {
  const ArchiveSource source = ArchiveSource::open_file(archive);
  const std::vector<ArchiveMember> members = read_members(source);
  std::random_device random;
  Extraction extraction{source, TargetTree(root), zip::MemberDecoder(),
                        (std::uint64_t{random()} << 32) | random()};
  for (const ArchiveMember& member : members) {
    try {
      extract_member(extraction, member);
    } catch (const std::system_error& failure) {
      throw_file_system_failure(failure, &member);
    }
  }
}

}  // namespace

void extract_archive(const fs::path& archive, const fs::path& root) {
  try {
    extract_members(archive, root);
  } catch (const std::system_error& failure) {
    throw_file_system_failure(failure, nullptr);
  }
}

}  // namespace zip
