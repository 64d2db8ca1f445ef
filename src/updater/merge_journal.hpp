// The merge's journal: the names of the old entries that a merge sets aside into replaced/, each
// recorded on stable storage before its entry moves there. The recovery of an interrupted merge
// puts back only entries that the journal names, so an entry that anyone else put into replaced/
// is never installed.
//
// The journal is the directory MERGE_JOURNAL in the work directory, and a record is an empty
// directory in it named as the old entry is stored. The file system makes each name whole or not
// at all, so a power cut leaves no record cut short, and a name is kept exactly as the file system
// stores it, whatever its bytes or its case.
#pragma once

#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace updater {

// The names recorded in the journal of the work directory `work_dir`. None where no journal is
// there, or where anything but a directory stands at its path (a link is not followed). Throws
// where the journal cannot be read: what it names must not be lost.
std::vector<std::filesystem::path> read_journal(const std::filesystem::path& work_dir);

// Records `names` in the journal of `work_dir`, creating it; the records are on stable storage
// when it returns, and so is a journal it created once `work_dir` is flushed.
void record_in_journal(const std::filesystem::path& work_dir,
                       std::span<const std::filesystem::path> names);

// Removes the journal of `work_dir`, where there is one; a link there is removed itself. Each
// record is an empty directory that is removed by its name, which is cheaper than a removal of the
// whole tree that opens each one to look inside.
std::error_code remove_journal(const std::filesystem::path& work_dir);

}  // namespace updater
