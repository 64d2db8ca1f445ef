// Which folder the updater merges: the one rule, for the updater and for update-check alike.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace updater {

// The update folders that an archive wrote into the install root, in the order of `listing` (the
// names of the root's directories after the extraction, as the file system lists them): the
// names in `written` (the directories the archive writes into, as it spells them) that begin
// with UPDATE_PREFIX, case-sensitively. The first is merged.
//
// A folder that an earlier run left and that this archive did not write into is passed over:
// merging it would install an older update and report success. So is one that the archive
// reached only by another spelling (Windows ignores case): the archive's own spelling names no
// update folder, on any platform, and the old folder's entries are not the archive's.
std::vector<std::string> extracted_update_folders(std::span<const std::string> listing,
                                                  std::span<const std::string> written);

}  // namespace updater
