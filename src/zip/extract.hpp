// Extraction of a ZIP archive into a directory (the root), member by member.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace zip {

// The archive is damaged or no ZIP archive at all: no end-of-central-directory record, a
// truncated or damaged central directory or extra field, a missing or damaged local header, a
// local name differing from the central one, or member data failing its CRC-32.
class BadArchive : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Extracts every member of `archive`, in central-directory order, into `root`. Throws BadArchive
// for a damaged archive; every other failure is thrown as an exception derived from
// std::exception (std::system_error for the file system) whose what() is the text of the
// failure, naming the path involved.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& root);

}  // namespace zip
