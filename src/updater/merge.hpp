// Merging the extracted update folder into the install root.
//
// Each entry of the update folder replaces the install root's entry of the same name, whole.
// The old entry is never deleted before the new one stands in its place on stable storage: it is
// first moved aside into the work directory MERGE_WORK_DIR of the install root and the new entry
// moved in; when every entry is in, the directories that changed are flushed, and only then are
// the old entries deleted. When a new entry cannot be moved in, its old one is moved back. An old
// entry that cannot be deleted because a running program or an open file holds it (Windows
// refuses that) waits in the work directory for a later run to delete. Apart from such leftovers
// the work directory exists only while a merge runs, so one left behind marks a run that was
// interrupted, by a kill or a power cut; recover_interrupted_merge() settles it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/contract.hpp"
#include "updater/refusals.hpp"

namespace updater {

// The work directory MERGE_WORK_DIR: while an entry is replaced, "replaced/<name>" holds the old
// entry and "incoming/<name>" a copy of the new one that is being made where a rename across
// file systems is not possible. "leftover/<number>-<name>" holds old entries, replaced already,
// that were in use when they were to be deleted. The journal MERGE_JOURNAL names each old entry
// set aside, recorded on stable storage before the entry moves into replaced/ (see
// merge_journal.hpp).
//
// The work directory and its parts are entries of the install root, which anyone who may write
// there can plant: nothing of them is followed out of it. The work directory, replaced/,
// incoming/, leftover/ or the journal, found as a symbolic link (on Windows a junction) or as
// anything else that is no directory, is removed itself, never followed, and nothing in it is
// looked at: its target is never emptied, moved into the install root, or written. Removing rather
// than refusing: none of them can hold anything of the player's, and a refusal would stop every
// later install. An entry in replaced/ is an old entry of the install root, which may be a link:
// it is moved back or deleted itself, never followed.

// The names of the install root's directories (following symbolic links) whose name begins
// with UPDATE_PREFIX, case-sensitively, in the order the file system lists them.
std::vector<std::string> find_update_folders(const std::filesystem::path& root);

// Lists `folder` once; fails with merge_refusal()'s text where it refuses the entries; else, in
// listing order, replaces root/<name> by folder/<name> for each entry, and stops at the first
// failure. Before the first entry moves, the folder's programs (PROGRAM_NAMES, regular files only)
// get mode 755 on stable storage (not on Windows). When it returns, the entries moved in are on
// stable storage (the directories whose names changed are flushed) and their old entries deleted;
// the new entries' data must be there already. A failure before the moved entries are durable is
// undone before it is thrown: the new entries are taken out again and the old ones put back by
// the recovery that a killed merge gets (recover_interrupted_merge()); where that fails too, the
// failure's text ends with MERGE_UNDONE_LATER and the work directory waits for the next run's
// recovery. A failure to delete an old entry afterwards is thrown with the new entries in place.
void merge_update_folder(const std::filesystem::path& folder, const std::filesystem::path& root);

// Replaces `destination` by `source`, using `work_dir` (on the file system of `destination`,
// beside it) to hold the old entry meanwhile. A destination that is a symbolic link to a
// directory is refused and left alone. When `source` cannot be moved in, the old entry is put
// back and the failure thrown, as merge_update_folder() undoes a failure. When the old entry
// cannot be deleted afterwards because it is in use, it is kept in the work directory's
// leftovers; any other failure to delete it is thrown with the new entry in place. A merge of one
// entry, made durable as merge_update_folder() does.
void replace_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::filesystem::path& work_dir);

// Moves `source` to `destination`, which must not exist, by renaming it; where the rename fails
// (across file systems, for one), by copy_entry() to `staging`, deleting `source`, and renaming
// `staging` to `destination`. Either the whole entry arrives at `destination` or nothing does;
// a copy is on stable storage before `source` is deleted.
void move_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                const std::filesystem::path& staging);

// The copy-and-delete fallback of move_entry(), on its own.
void move_by_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const std::filesystem::path& staging);

// Settles a work directory that an earlier run left in `root`: a partial copy in incoming/
// is deleted; an old entry in replaced/ that the journal names is moved back to its place where
// no entry of its name stands in the install root (the new one did not get in), and deleted
// otherwise; an entry in replaced/ that the journal does not name was never set aside by a merge
// and is deleted, not installed. Entries moved back are on stable storage before the journal
// goes. Leftovers are deleted, never moved back. The work directory is then removed, unless
// leftovers still in use wait in it. Does nothing when there is none.
void recover_interrupted_merge(const std::filesystem::path& root);

}  // namespace updater
