// Why reading or extracting an archive failed: a reason code, the member involved, and a text
// made from one table that pairs every reason with its words, so that callers decide on the
// code and the logs read the same whatever code path threw.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zip {

enum class Reason {
  // Damage: the archive is no ZIP archive or a damaged one (thrown as BadArchive).
  no_end_record,
  spans_disks,
  zip64_end_record_before_start,
  central_directory_before_start,
  central_directory_cut_short,
  central_signature_bad,
  extra_field_damaged,
  zip64_extra_field_damaged,
  local_header_missing,
  local_signature_bad,
  local_header_cut_short,
  local_name_mismatch,
  overlapping_members,
  data_past_end,
  data_longer_than_recorded,
  data_shorter_than_recorded,
  stored_sizes_differ,
  crc_mismatch,
  // Everything else: members this reader does not handle, data that cannot be decoded, and
  // what the file system refuses.
  name_not_utf8,
  version_unsupported,
  strong_encryption,
  encrypted,
  patch_data,
  method_unsupported,
  data_undecodable,
  data_ends_early,
  decoder_unavailable,
  lzma_properties_unsupported,
  lzma_properties_invalid,
  device_name,
  // The archive's file changed while it was read: the bytes decoded are not those checked.
  archive_changed,
  file_system,
};

// The words of `reason`, where {name} stands for the member's name, {number} for its position
// counted from 1 and {value} for the one variable detail (a method number, a version, a codec);
// for file_system, {value} is the platform's own "<path>: <description>".
std::string_view describe(Reason reason) noexcept;

// Whether `reason` shows the archive to be damaged or no ZIP archive (BadArchive).
bool is_damage(Reason reason) noexcept;

// The reason's identifier ("crc_mismatch"), for diagnostics.
std::string_view reason_id(Reason reason) noexcept;
std::ostream& operator<<(std::ostream& out, Reason reason);

// The member a failure concerns: its position in central-directory order, from 0, and its
// decoded name (empty where the name itself could not be decoded).
struct MemberRef {
  std::size_t index = 0;
  std::string name;

  friend bool operator==(const MemberRef&, const MemberRef&) = default;
};
// "member <index> \"<name>\"", for diagnostics.
std::ostream& operator<<(std::ostream& out, const MemberRef& member);

// A failure of the ZIP library. what() is the text the updater logs: "<archive>: " and the
// reason's words, with "bad ZIP file: " between them for damage; for file_system it is the
// platform's text naming the path, and code() the platform's error.
class Failure : public std::runtime_error {
 public:
  Failure(Reason reason, std::optional<MemberRef> member, const std::string& text,
          std::error_code code = {});

  Reason reason() const noexcept { return reason_; }
  const std::optional<MemberRef>& member() const noexcept { return member_; }
  // The platform's error for file_system; no error otherwise.
  const std::error_code& code() const noexcept { return code_; }

 private:
  Reason reason_;
  std::optional<MemberRef> member_;
  std::error_code code_;
};

// The archive is damaged or no ZIP archive at all: no end-of-central-directory record, a
// truncated or damaged central directory or extra field, a missing or damaged local header, a
// local name differing from the central one, members whose data overlap, or member data that
// contradicts its recorded sizes or fails its CRC-32.
class BadArchive : public Failure {
 public:
  using Failure::Failure;
};

// Throws the failure `reason` of the archive named `archive` (BadArchive for damage), about the
// archive as a whole or about `member`; `value` fills the reason's {value}.
[[noreturn]] void throw_failure(std::string_view archive, Reason reason);
[[noreturn]] void throw_failure(std::string_view archive, Reason reason, const MemberRef& member,
                                std::string_view value = {});

// Rethrows a file-system failure as Reason::file_system with the same text and error, about
// `member` when one was being extracted.
[[noreturn]] void throw_file_system_failure(const std::system_error& failure,
                                            const MemberRef* member);

}  // namespace zip
