/*
 * Turns a reason code into an exception whose text comes from a single table. Both throw_failure
 * overloads go through throw_with, which looks up the reason's row once, fills in its placeholders
 * and lets the row's damage flag choose both the text's prefix and the exception type. File-system
 * errors take a separate path that adds no archive name. The describe, is_damage and reason_id
 * lookups read the same table, so they cannot disagree with what is thrown.
 */
#include "zip/failure.hpp"

#include <ostream>
#include <utility>

namespace zip {

namespace {

// The views point at string literals, so rows can be returned by value and their words handed out
// without an owner. A row built from a temporary string would leave them dangling.
struct ReasonRow {
  std::string_view id;
  bool damage;
  std::string_view words;
};

constexpr bool DAMAGE = true;
constexpr bool OTHER = false;

// The one table. A switch rather than an array, so that the compiler names a reason left out.
constexpr ReasonRow row(Reason reason) noexcept {
  // A default label would silence the compiler's warning about a missing reason. Placeholders must
  // be spelled exactly as fill() compares them, or they reach the text as written.
  switch (reason) {
    case Reason::no_end_record:
      return {"no_end_record", DAMAGE, "no end-of-central-directory record"};
    case Reason::spans_disks:
      return {"spans_disks", DAMAGE, "archive spans several disks"};
    case Reason::zip64_end_record_before_start:
      return {"zip64_end_record_before_start", DAMAGE,
              "ZIP64 end record lies before the start of the file"};
    case Reason::central_directory_before_start:
      return {"central_directory_before_start", DAMAGE,
              "central directory lies before the start of the file"};
    case Reason::central_directory_cut_short:
      return {"central_directory_cut_short", DAMAGE, "central directory is cut short"};
    case Reason::central_signature_bad:
      return {"central_signature_bad", DAMAGE, "bad signature in the central directory"};
    case Reason::extra_field_damaged:
      return {"extra_field_damaged", DAMAGE, "damaged extra field"};
    case Reason::zip64_extra_field_damaged:
      return {"zip64_extra_field_damaged", DAMAGE, "damaged ZIP64 extra field"};
    case Reason::local_header_missing:
      return {"local_header_missing", DAMAGE, "local header of \"{name}\" is missing"};
    case Reason::local_signature_bad:
      return {"local_signature_bad", DAMAGE, "bad local header signature for \"{name}\""};
    case Reason::local_header_cut_short:
      return {"local_header_cut_short", DAMAGE, "local header of \"{name}\" is cut short"};
    case Reason::local_name_mismatch:
      return {"local_name_mismatch", DAMAGE, "local header of \"{name}\" holds a different name"};
    case Reason::overlapping_members:
      return {"overlapping_members", DAMAGE,
              "overlapping members: the data of \"{name}\" runs into the next member or the "
              "central directory"};
    case Reason::data_past_end:
      return {"data_past_end", DAMAGE, "member \"{name}\": data runs past the end of the archive"};
    case Reason::data_longer_than_recorded:
      return {"data_longer_than_recorded", DAMAGE,
              "member \"{name}\": data is longer than its recorded size"};
    case Reason::data_shorter_than_recorded:
      return {"data_shorter_than_recorded", DAMAGE,
              "member \"{name}\": data is shorter than its recorded size"};
    case Reason::stored_sizes_differ:
      return {"stored_sizes_differ", DAMAGE, "member \"{name}\": stored sizes differ"};
    case Reason::crc_mismatch:
      return {"crc_mismatch", DAMAGE, "member \"{name}\": CRC-32 mismatch"};
    // Uses the member's number because its name is what failed to decode.
    case Reason::name_not_utf8:
      return {"name_not_utf8", OTHER,
              "the name of member {number} is flagged as UTF-8 but is not valid UTF-8"};
    case Reason::version_unsupported:
      return {"version_unsupported", OTHER,
              "member \"{name}\" needs ZIP version {value}, above the supported 6.3"};
    case Reason::strong_encryption:
      return {"strong_encryption", OTHER, "member \"{name}\": strong encryption is not supported"};
    case Reason::encrypted:
      return {"encrypted", OTHER, "member \"{name}\": encrypted members are not supported"};
    case Reason::patch_data:
      return {"patch_data", OTHER, "member \"{name}\": compressed patch data is not supported"};
    case Reason::method_unsupported:
      return {"method_unsupported", OTHER,
              "member \"{name}\": compression method {value} is not supported"};
    case Reason::data_undecodable:
      return {"data_undecodable", OTHER, "member \"{name}\": invalid {value} data"};
    case Reason::data_ends_early:
      return {"data_ends_early", OTHER, "member \"{name}\": compressed data ends early"};
    case Reason::decoder_unavailable:
      return {"decoder_unavailable", OTHER, "member \"{name}\": cannot start the {value} decoder"};
    case Reason::lzma_properties_unsupported:
      return {"lzma_properties_unsupported", OTHER,
              "member \"{name}\": unsupported LZMA properties"};
    case Reason::lzma_properties_invalid:
      return {"lzma_properties_invalid", OTHER, "member \"{name}\": invalid LZMA properties"};
    case Reason::device_name:
      return {"device_name", OTHER,
              "member \"{name}\": \"{value}\" is a reserved device name on Windows"};
    case Reason::archive_changed:
      return {"archive_changed", OTHER, "the archive changed while it was read"};
    case Reason::file_system:
      return {"file_system", OTHER, "{value}"};
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer.
  return {"unknown", OTHER, "unknown failure"};
}

// The reason's words with its placeholders filled in. Only the words are scanned, so braces in
// a member's name stay as they are.
std::string fill(std::string_view words, const MemberRef* member, std::string_view value) {
  std::string text;
  // Counts one name and one value, enough to avoid regrowth for words that use each once; the
  // result does not depend on it.
  text.reserve(words.size() + value.size() + (member != nullptr ? member->name.size() : 0));
  while (!words.empty()) {
    const std::size_t open = words.find('{');
    // Without a brace, open is npos and substr takes all that is left, so the tail is appended
    // before the loop ends.
    text += words.substr(0, open);
    if (open == std::string_view::npos) break;
    words.remove_prefix(open);
    // The words now start with '{', so the field is never empty and each round makes progress. In
    // `member "{name}": CRC-32 mismatch`, open is 8, close is 5 and the field is the six
    // characters {name}; the next round finds no brace and ends.
    const std::size_t close = words.find('}');
    const std::string_view field =
        close == std::string_view::npos ? words : words.substr(0, close + 1);
    if (field == "{name}" && member != nullptr) {
      text += member->name;
    } else if (field == "{number}" && member != nullptr) {
      // Index 0 reads as member 1 here, while the stream operator for MemberRef prints the index
      // as it is, from 0.
      text += std::to_string(member->index + 1);
    } else if (field == "{value}") {
      text += value;
    } else {
      // An unknown placeholder stays visible in the text, as does {name} or {number} when no
      // member was given.
      text += field;
    }
    words.remove_prefix(field.size());
  }
  return text;
}

[[noreturn]] void throw_with(std::string_view archive, Reason reason, const MemberRef* member,
                             std::string_view value) {
  const ReasonRow words = row(reason);
  std::string text(archive);
  // For an archive named a.zip, damage reads "a.zip: bad ZIP file: bad signature in the central
  // directory", and another failure "a.zip: the archive changed while it was read".
  text += words.damage ? ": bad ZIP file: " : ": ";
  text += fill(words.words, member, value);
  // The exception outlives the caller's MemberRef, so it carries a copy instead of the pointer.
  std::optional<MemberRef> ref;
  if (member != nullptr) ref = *member;
  // BadArchive derives from Failure, so a handler for it must stand before one for Failure.
  if (words.damage) throw BadArchive(reason, std::move(ref), text);
  throw Failure(reason, std::move(ref), text);
}

}  // namespace

// The placeholders are still unfilled in what this returns.
std::string_view describe(Reason reason) noexcept {
  return row(reason).words;
}

bool is_damage(Reason reason) noexcept {
  return row(reason).damage;
}

std::string_view reason_id(Reason reason) noexcept {
  return row(reason).id;
}

std::ostream& operator<<(std::ostream& out, Reason reason) {
  return out << reason_id(reason);
}

std::ostream& operator<<(std::ostream& out, const MemberRef& member) {
  return out << "member " << member.index << " \"" << member.name << '"';
}

// The text must arrive complete, prefix included, since nothing is added to it here.
Failure::Failure(Reason reason, std::optional<MemberRef> member, const std::string& text,
                 std::error_code code)
    : std::runtime_error(text), reason_(reason), member_(std::move(member)), code_(code) {}

// With no member and an empty value, this overload suits only reasons whose words have no
// placeholders.
void throw_failure(std::string_view archive, Reason reason) {
  throw_with(archive, reason, nullptr, {});
}

void throw_failure(std::string_view archive, Reason reason, const MemberRef& member,
                   std::string_view value) {
  throw_with(archive, reason, &member, value);
}

// The member goes into member() but not into the text, as the words for this reason are {value}
// alone. Braces in a path survive, because fill() does not scan the value.
void throw_file_system_failure(const std::system_error& failure, const MemberRef* member) {
  std::optional<MemberRef> ref;
  if (member != nullptr) ref = *member;
  throw Failure(Reason::file_system, std::move(ref),
                fill(describe(Reason::file_system), member, failure.what()), failure.code());
}

}  // namespace zip
