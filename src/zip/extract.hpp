// Extraction of a ZIP archive into a directory (the root), member by member.
#pragma once

#include <filesystem>

#include "zip/failure.hpp"

namespace zip {

// Extracts every member of `archive`, in central-directory order, into `root`. Every failure is
// thrown as a Failure carrying its reason and, where one was being read or written, the member:
// BadArchive for a damaged archive; Reason::file_system, with the platform's error and its text
// naming the path involved, for what the file system refuses.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& root);

}  // namespace zip
