// Reading a ZIP archive member by member: the central directory with decoded names, the checks
// each member must pass before its data is read, and the decoding itself.
#pragma once

#include <span>
#include <vector>

#include "zip/archive_source.hpp"
#include "zip/codecs.hpp"
#include "zip/failure.hpp"
#include "zip/format.hpp"

namespace zip {

// A member as the central directory describes it: its position and name (decoded to UTF-8 and
// cut at the first NUL), which failures about it carry, and its record.
struct ArchiveMember : MemberRef {
  zip::CentralEntry entry;
};

// Reads the central directory, checks every member's needed version and decodes every name,
// so that what the directory alone shows fails before any member is extracted: BadArchive for
// damage; Failure for a version above 6.3 or a name flagged as UTF-8 that is not.
std::vector<ArchiveMember> read_members(const ArchiveSource& source);

// Checks, by the central directory alone, that every file member can be read (Failure for
// encryption of any kind, patch data or a method this reader lacks), then that its data fits the
// archive as recorded (BadArchive for data that runs past the end of the file): what the
// directory shows fails before anything is written, and a
// damaged archive is called damaged before its sizes are taken for the room it needs.
void check_members(const ArchiveSource& source, std::span<const ArchiveMember> members);

// Checks the member's local header (BadArchive when missing, damaged or naming another member)
// and that its data can be read, as check_members() does. Gives where its data lies and what it
// decodes to.
zip::MemberData open_member(const ArchiveSource& source, const ArchiveMember& member);

}  // namespace zip
