// The names update-pack accepts: a name the updater installs as the same file on Linux and on
// Windows. Each rule says in a few words why a name breaks it, so that a refusal can name both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pack {

// The rule that the path part `part` (one file or directory name, UTF-8) breaks on Linux or
// Windows; nothing where both take it as it is. Letter case and whole-path lengths are the
// proof's (update-check's findings), which sees the archive as a whole.
std::optional<std::string> name_fault(std::string_view part);

}  // namespace pack
