// Copying an entry of the update folder where it cannot be renamed (across file systems).
#pragma once

#include <filesystem>

namespace updater {

// Copies `source` to `target`, which must not exist yet: a regular file with its content,
// permission bits and modification time; a directory as a whole tree, each level with its
// permission bits and modification time; a symbolic link, also inside a tree, as a new link to
// the same target. Other kinds of file (pipes, sockets, devices) are refused. Throws
// std::system_error naming the path that failed; a partial copy may be left at `target`.
void copy_entry(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace updater
