/*
 * Predicts what a maker of an update archive should be warned about, for one platform at a time.
 * find_findings() runs a Finder in a fixed order: first the choice of update folder, then each
 * member in archive order, then what can be told only after the last member. The per-member checks
 * share state that grows along the way, such as the spellings met, the protected names reported
 * and whether the game was seen, so a Finder serves one pass. Names are split and compared by the
 * rules of the platform asked for, not those of the machine running the check.
 */
#include "check/findings.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/limits.hpp"
#include "platform/path_rules.hpp"
#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "zip/codecs.hpp"
#include "zip/extract.hpp"
#include "zip/format.hpp"
#include "zip/member_name.hpp"
#include "zip/member_path.hpp"

namespace check {

namespace {

using platform::Os;

using platform::LINUX_NAME_MAX_BYTES;
using platform::WINDOWS_MAX_PATH;
using updater::GAME_EXECUTABLE;
// What a game team builds on Windows by habit; the updater starts GAME_EXECUTABLE alone.
constexpr std::string_view GAME_WITH_EXTENSION = "tarnwick.exe";
// The updater of Linux, which a self-update carries.
constexpr std::string_view LINUX_UPDATER = "updater";
// "Version made by" systems whose external attributes hold a Unix mode: Unix and macOS.
constexpr unsigned SYSTEM_UNIX = 3;
constexpr unsigned SYSTEM_MACOS = 19;
// The type bits are masked out of the mode: 0120777 & 0170000 gives 0120000, a link. MODE_EXECUTE
// covers the execute bits of owner, group and others, any of which counts.
constexpr unsigned MODE_TYPE = 0170000;
constexpr unsigned MODE_LINK = 0120000;
constexpr unsigned MODE_REGULAR = 0100000;
constexpr unsigned MODE_EXECUTE = 0111;

// A top-level entry of the install root that the merge replaces whole, with the words that tell
// the loss. Names are in lower case because Windows names are lowered before they are compared
// with them.
struct ProtectedEntry {
  std::string_view name;
  std::string_view loss;
  bool player_data;  // false for the updater, which is the game team's to replace
};
constexpr std::array<ProtectedEntry, 5> PROTECTED = {{
    {"logs", "the players' event and error logs are lost", true},
    {"saves", "the players' saved settings are lost", true},
    {"environment", "the recently-updated marker and the other environment markers are lost", true},
    {"updater", "the updater replaces itself", false},
    {"updater.exe", "the updater replaces itself", false},
}};
// Names and order must match the updater's own list, so a name added there stops the build until
// its loss and owner are stated here.
static_assert(std::ranges::equal(PROTECTED, updater::PROTECTED_NAMES, {}, &ProtectedEntry::name));

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string joined(std::span<const std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// Adds a backslash only where the text does not already end in a separator: "C:\game" and
// "C:\game\" with the parts "a" and "b" both give "C:\game\a\b". A doubled separator would make
// the measured length one too long.
std::string windows_joined(std::string_view root, std::span<const std::string> parts) {
  std::string text(root);
  for (const std::string& part : parts) {
    if (!text.empty() && text.back() != '\\' && text.back() != '/') text += '\\';
    text += part;
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Windows compares names by their upper-case forms; Unicode case folding gives the same pairs
// for the letters that game files use.
std::string case_folded(std::string_view utf8) {
  // ASCII folds to its lower case; most names are all ASCII.
  if (std::ranges::all_of(utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80U; })) {
    // Must agree with the ICU branch below, whose folding also takes A to Z to a to z; otherwise a
    // path mixing ASCII and other parts would fold inconsistently.
    return ascii_lower(utf8);
  }
  std::string folded;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .foldCase()
      .toUTF8String(folded);
  return folded;
}

// The high byte of "version made by" names the system, and the upper half of the external
// attributes holds the mode. With 0x031E and 0x81ED0000 the system is 3 and the mode 0x81ED, which
// is octal 0100755. Other systems give nullopt, as their upper bits are no Unix mode.
std::optional<unsigned> unix_mode(const zip::CentralEntry& entry) {
  const unsigned system = entry.version_made_by >> 8U;
  if (system != SYSTEM_UNIX && system != SYSTEM_MACOS) return std::nullopt;
  return entry.external_attributes >> 16U;
}

// Takes three bits at a time from the low end and puts each digit in front: 0755 yields 5, then
// 55, then 755, and the result is "0755".
std::string octal(unsigned mode) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + (mode & 7U)));
    mode >>= 3U;
  } while (mode != 0);
  return "0" + text;
}

// Collects the findings of one platform, member by member.
class Finder {
 public:
  // Keeps references only, so the context, the folder choice and the member paths must outlive the
  // Finder.
  Finder(Os os, const FindingContext& context, const UpdateFolderChoice& folder,
         const MemberPaths& paths)
      : os_(os), context_(context), folder_(folder), paths_(paths) {}

  // Moves the findings out, so it comes last.
  std::vector<Finding> take() { return std::move(findings_); }

  void folder_findings() {
    for (const std::string& name : context_.existing_directories) {
      // A directory already among the candidates is dealt with by the loop further down, so it is
      // passed over here and not reported twice.
      if (!updater::is_update_folder_name(name) ||
          std::ranges::find(folder_.candidates, name) != folder_.candidates.end()) {
        continue;
      }
      add(FindingKind::other_candidate, name,
          "stands in the install root, left by an earlier run, and the archive writes nothing "
          "into it: the updater merges only a folder that its extraction wrote into, and leaves "
          "this one where it stands");
    }
    // With no folder found, in_folder() is false for every member, so the checks tied to the
    // folder stay silent and this one finding speaks for them.
    if (!folder_.found()) {
      add(FindingKind::no_update_folder, "",
          "no folder whose name begins with " + in_quotes(updater::UPDATE_PREFIX) +
              ": the updater stops with an error before it writes anything, and keeps the archive");
      return;
    }
    for (std::size_t i = 1; i < folder_.candidates.size(); ++i) {
      add(FindingKind::other_candidate, folder_.candidates[i],
          "also begins with " + in_quotes(updater::UPDATE_PREFIX) +
              ": the updater merges only the first such folder the file system lists (predicted: " +
              in_quotes(folder_.chosen()) + ") and leaves the others in the install root");
    }
  }

  // Runs the checks on one member; find_findings() calls it once per index, in order. Order
  // matters for checks that report only the first occurrence, since the member named in the
  // finding is the first one seen.
  void member_findings(std::size_t index) {
    const zip::ArchiveMember& member = paths_.members()[index];
    const std::vector<std::string>& parts = paths_.parts(index, os_);
    placement(member, parts);
    platform_difference(member, parts, paths_.parts(index, other_os()));
    // These three rest on Windows naming rules, which the Linux pass has no use for.
    if (os_ == Os::windows) {
      device_names(member, parts);
      control_characters(member, parts);
      case_collisions(member, parts);
    }
    length(member, parts);
    stored_mode(member, parts);
    readability(member);
    protected_entry(member, parts);
    name_encoding(member);
    backslashes(member, parts, paths_.parts(index, other_os()));
    game_entries(member, parts);
  }

  // What the update folder as a whole carries: found once every member is seen.
  void folder_content_findings() {
    // The game may come after the ".exe" in the archive, so neither flag is final until each
    // member has passed through game_entries().
    if (!game_with_extension_ || carries_game_) return;
    add(FindingKind::game_with_extension, *game_with_extension_,
        "the update carries " + in_quotes(GAME_WITH_EXTENSION) + " but no " +
            in_quotes(GAME_EXECUTABLE) + ": the updater starts " + in_quotes(GAME_EXECUTABLE) +
            ", with no extension on any platform, so the run ends with status 0 and starts the "
            "install root's old game (or logs that the executable is not found)");
  }

 private:
  // Stamps the finding with this pass's platform. The text should not depend on the platform
  // unless the facts do, because check.cpp joins Linux and Windows findings only when their texts
  // are equal.
  void add(FindingKind kind, std::string member, std::string text, bool loses_player_data = false) {
    findings_.push_back(Finding{kind, os_, std::move(member), std::move(text), loses_player_data});
  }

  // The name of the update folder's top-level entry that `parts` lead to or below, as `os_`
  // compares names; empty outside the update folder.
  std::string entry_in_folder(std::span<const std::string> parts) const {
    if (parts.size() < 2 || !in_folder(parts)) return {};
    return os_ == Os::windows ? ascii_lower(parts[1]) : parts[1];
  }

  // The comparison is exact on both platforms, against the folder name as it was chosen.
  bool in_folder(std::span<const std::string> parts) const {
    return folder_.found() && !parts.empty() && parts.front() == folder_.chosen();
  }

  void placement(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    // Members inside the folder are moved by the merge, and those without parts have no target to
    // name, so neither is reported.
    if (!folder_.found() || parts.empty() || in_folder(parts)) return;
    // Written in place, over a player's file of that name where there is one.
    const bool player_data = parts.size() > 1 && holds_player_data(parts.front(), os_);
    add(FindingKind::outside_folder, member.name,
        "lies outside the update folder " + in_quotes(folder_.chosen()) + ": written to " +
            in_quotes(joined(parts)) + " in the install root and left there" +
            (player_data ? ", over the players' own file of that name where they have one" : ""),
        player_data);
  }

  Os other_os() const noexcept { return os_ == Os::windows ? Os::posix : Os::windows; }

  void platform_difference(const zip::ArchiveMember& member, std::span<const std::string> parts,
                           std::span<const std::string> other_parts) {
    // Equal parts mean one target on both systems. Where they differ, both passes report it, with
    // Windows named first in each, so that the two texts are identical and fall into one row.
    if (std::ranges::equal(parts, other_parts)) return;
    const std::span<const std::string> linux_parts = os_ == Os::posix ? parts : other_parts;
    const std::span<const std::string> windows_parts = os_ == Os::windows ? parts : other_parts;
    add(FindingKind::target_differs, member.name,
        "lands at " + in_quotes(joined(windows_parts)) + " on Windows but at " +
            in_quotes(joined(linux_parts)) + " on Linux");
  }

  void control_characters(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    for (const std::string& part : parts) {
      // windows_name_fault() also reports over-long names; those are left to length(), so only
      // invalid_argument counts here. One finding per member is enough, hence the return after the
      // first bad part.
      if (zip::windows_name_fault(part) != std::errc::invalid_argument) continue;
      add(FindingKind::control_character, member.name,
          in_quotes(part) +
              " holds a control character, which no Windows name can: the updater there fails "
              "on this member, and the install fails with the archive kept");
      return;
    }
  }

  void device_names(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    for (const std::string& part : parts) {
      if (!zip::is_device_name(part)) continue;
      add(FindingKind::device_name, member.name,
          in_quotes(part) +
              " is a device name on Windows: the updater there refuses this member, and the "
              "install fails with the archive kept");
      return;
    }
  }

  // Reported at the first part where two spellings meet, once per pair. A directory's parts are
  // walked for the first member in it only: each later one meets the same spellings there, and
  // stops where the first stopped, so that its own name is all that is new.
  void case_collisions(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    // For "A/x", "a/y", "a/z": the first records "/a" as spelled "/A". The second walks its
    // directory "/a", meets "/A", reports the pair and marks the directory as stopped. The third
    // finds the directory stopped and returns, so one clash of folders gives one finding, not one
    // per file.
    if (parts.empty()) return;
    std::string exact;
    for (const std::string& part : parts.first(parts.size() - 1)) exact.append(1, '/').append(part);
    // The key is the directory as spelled, so "A" and "a" have separate entries. `directory` stays
    // valid through the walk because meets_spelling() adds to spellings_ and never to
    // directories_.
    auto [directory, first] = directories_.try_emplace(exact);
    if (first) {
      std::string walked;
      std::string folded;
      for (const std::string& part : parts.first(parts.size() - 1)) {
        if (!meets_spelling(member, walked, folded, part)) {
          directory->second.stopped = true;
          return;
        }
      }
      directory->second.folded = std::move(folded);
    }
    if (directory->second.stopped) return;
    // Works on a copy, since meets_spelling() appends to its argument and the stored form must
    // stay that of the directory alone.
    std::string folded = directory->second.folded;
    meets_spelling(member, exact, folded, parts.back());
  }

  // Adds `part` to the path `exact` and its case-folded form `folded`: false where it meets
  // another spelling there, which is reported once per pair.
  bool meets_spelling(const zip::ArchiveMember& member, std::string& exact, std::string& folded,
                      const std::string& part) {
    // The length before appending marks where the parent path ends; the comparison below needs it
    // to cut the parent out of `exact`.
    const std::size_t parent = exact.size();
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "/" + a temporary.
    exact.append(1, '/').append(part);
    folded.append(1, '/').append(case_folded(part));
    // The first spelling of a folded path is kept with its member, and later ones are compared
    // with it. Meeting the same spelling again, as with a shared directory or a repeated member,
    // is no collision.
    const auto [seen, inserted] = spellings_.try_emplace(folded, exact, member.name);
    if (inserted || seen->second.exact == exact) return true;
    // Reports only when the parents are spelled alike, so the pair differs in its last part. The
    // set drops repeats: for "README", "readme", "readme" the third member forms a known pair,
    // returns false and adds nothing.
    if (seen->second.exact.compare(0, seen->second.exact.rfind('/'), exact, 0, parent) == 0 &&
        reported_.insert(exact + '\n' + seen->second.exact).second) {
      add(FindingKind::case_collision, member.name,
          in_quotes(exact.substr(1)) + " and " + in_quotes(seen->second.exact.substr(1)) +
              " (member " + in_quotes(seen->second.member) +
              ") differ only in letter case: Windows takes them for one");
    }
    return false;
  }

  void length(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    if (os_ == Os::windows) {
      for (const std::string& part : parts) {
        // Checked before the whole path, so that a part too long by itself is named as the cause
        // and the member gets one length finding, not two.
        if (zip::windows_name_fault(part) != std::errc::filename_too_long) continue;
        add(FindingKind::long_path, member.name,
            "a part of its path is " + std::to_string(utf16_length(part)) +
                " characters long; Windows names stop at 255, so the extraction fails there");
        return;
      }
      const std::string path = windows_joined(context_.windows_root, parts);
      const std::size_t characters = utf16_length(path);
      // MAX_PATH includes the terminating NUL, so with 260 a path of 259 characters still fits and
      // one of 260 is reported.
      if (characters < WINDOWS_MAX_PATH) return;
      add(FindingKind::long_path, member.name,
          "its path under " + context_.windows_root + " is " + std::to_string(characters) +
              " characters long; Windows paths stop at " + std::to_string(WINDOWS_MAX_PATH - 1) +
              " (MAX_PATH " + std::to_string(WINDOWS_MAX_PATH) + " with its terminating NUL)");
      return;
    }
    for (const std::string& part : parts) {
      // Linux counts bytes where Windows counts UTF-16 units: 130 letters "é" are 260 bytes, over
      // a limit of 255, but only 130 units.
      if (part.size() <= LINUX_NAME_MAX_BYTES) continue;
      add(FindingKind::long_path, member.name,
          "a part of its path is " + std::to_string(part.size()) +
              " bytes long; Linux names stop at " + std::to_string(LINUX_NAME_MAX_BYTES) +
              " bytes, so the extraction fails there");
      return;
    }
  }

  void stored_mode(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    const std::optional<unsigned> mode = unix_mode(member.entry);
    // Directories are left out because their execute bits mean permission to enter, not a program.
    if (!mode || zip::names_directory(member.name)) return;
    if ((*mode & MODE_TYPE) == MODE_LINK) {
      add(FindingKind::symbolic_link, member.name,
          "is stored as a symbolic link: the updater writes a regular file holding the link's "
          "target text");
      return;
    }
    // Some archives store permissions without type bits, so a type of 0 is taken as a regular
    // file.
    const bool regular = (*mode & MODE_TYPE) == MODE_REGULAR || (*mode & MODE_TYPE) == 0;
    const bool game = parts.size() == 2 && in_folder(parts) && parts[1] == GAME_EXECUTABLE;
    // The merge makes the updater executable too.
    const bool updater = parts.size() == 2 && in_folder(parts) && parts[1] == LINUX_UPDATER;
    // Execute bits matter only to the Linux pass. The game and the updater are exempt only
    // directly inside the update folder, where the merge makes them executable; a copy in a
    // subfolder is reported.
    if (os_ != Os::posix || !regular || (*mode & MODE_EXECUTE) == 0 || game || updater) return;
    add(FindingKind::execute_bits_lost, member.name,
        "is stored with mode " + octal(*mode & 07777U) +
            ": the updater applies no stored mode, so it is installed without execute "
            "permission (only the game executable and the updater are made executable, by the "
            "merge)");
  }

  void readability(const zip::ArchiveMember& member) {
    const std::uint16_t flags = member.entry.flags;
    std::string problem;
    // The tests run from the flags to the method and the first match wins, so an encrypted member
    // is called encrypted whatever its method. Directories are exempt from the method test, and
    // nothing here depends on the platform.
    if ((flags & (zip::FLAG_ENCRYPTED | zip::FLAG_STRONG_ENCRYPTION)) != 0) {
      problem = "is encrypted";
    } else if ((flags & zip::FLAG_COMPRESSED_PATCH) != 0) {
      problem = "holds compressed patch data";
    } else if (!zip::is_supported_method(member.entry.method) &&
               !zip::names_directory(member.name)) {
      problem = "is compressed with method " + zip::method_text(member.entry.method) +
                " (only stored, Deflate, bzip2 and LZMA are read)";
    } else {
      return;
    }
    add(FindingKind::unreadable_member, member.name,
        problem + ": the updater fails on it before it writes any member");
  }

  void protected_entry(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    // Needs a part below the folder: the folder's own entry, with one part, replaces nothing.
    if (parts.size() < 2 || !in_folder(parts)) return;
    const std::string name = os_ == Os::windows ? ascii_lower(parts[1]) : parts[1];
    for (const ProtectedEntry& entry : PROTECTED) {
      // insert() runs only once the name matches, and fails the second time, so a thousand files
      // under "saves" give one finding, under the first member's name. Windows also matches
      // "Saves", Linux does not.
      if (name != entry.name || !protected_seen_.insert(name).second) continue;
      add(FindingKind::replaces_protected, member.name,
          "the update replaces the install root's " + in_quotes(parts[1]) +
              " whole: " + std::string(entry.loss),
          entry.player_data);
    }
  }

  // Info-ZIP's zip writes names in the locale's encoding and sets the UTF-8 flag only where it
  // knows the locale to be UTF-8: in C.UTF-8 it does not. Tools that guess read such bytes as
  // UTF-8; the updater reads an unflagged name as code page 437, as the ZIP format says.
  void name_encoding(const zip::ArchiveMember& member) {
    if ((member.entry.flags & zip::FLAG_UTF8_NAME) != 0) return;
    // Cut at the first NUL, or taken whole when there is none, so that bytes after it do not
    // affect the test or the message.
    const std::string_view raw =
        std::string_view(member.entry.raw_name).substr(0, member.entry.raw_name.find('\0'));
    const bool ascii =
        std::ranges::all_of(raw, [](char c) { return static_cast<unsigned char>(c) < 0x80U; });
    // ASCII bytes read alike in both encodings, and bytes that are not valid UTF-8 would not be
    // taken for it by other tools. What remains is read in two ways: "é", stored as C3 A9, becomes
    // "├⌐" in code page 437.
    if (ascii || !platform::is_valid_utf8(raw)) return;
    add(FindingKind::unflagged_utf8_name, member.name,
        "is stored without the UTF-8 flag, so the updater reads it as code page 437 and "
        "installs " +
            in_quotes(member.name) + ", where unzip, bsdtar and 7-Zip read it as UTF-8: " +
            in_quotes(raw) + " (store it with the UTF-8 flag set, or under an ASCII name)");
  }

  void backslashes(const zip::ArchiveMember& member, std::span<const std::string> parts,
                   std::span<const std::string> windows_parts) {
    // Limited to the Linux pass, so the finding appears once and `parts` are the Linux ones. A
    // member "a\b" is one part here and "a/b" under Windows rules.
    if (os_ != Os::posix || member.name.find('\\') == std::string::npos) return;
    add(FindingKind::backslash_name, member.name,
        "holds a backslash, which Windows reads as a folder separator and Linux as part of a "
        "name: installed as " +
            in_quotes(joined(windows_parts)) + " on Windows but as " + in_quotes(joined(parts)) +
            " on Linux, a name with backslashes in it (use forward slashes in the archive)");
  }

  void game_entries(const zip::ArchiveMember& member, std::span<const std::string> parts) {
    const std::string name = entry_in_folder(parts);
    // On Windows the name arrives in lower case, so "Tarnwick" can match there but not on Linux.
    if (name == GAME_EXECUTABLE) carries_game_ = true;
    // Lowered on both platforms, since "Tarnwick.exe" is the same mistake on Linux. The first such
    // member is kept, to be named in the finding.
    if (ascii_lower(name) == GAME_WITH_EXTENSION && !game_with_extension_) {
      game_with_extension_ = member.name;
    }
  }

  // The first spelling met for a case-folded path, and the member that brought it, which a later
  // collision names.
  struct Spelling {
    Spelling(std::string exact_path, std::string member_name)
        : exact(std::move(exact_path)), member(std::move(member_name)) {}
    std::string exact;
    std::string member;
  };
  // A directory's path as the members spell it, walked by case_collisions().
  struct WalkedDirectory {
    std::string folded;    // its case-folded form
    bool stopped = false;  // it meets another spelling
  };

  Os os_;
  const FindingContext& context_;
  const UpdateFolderChoice& folder_;
  const MemberPaths& paths_;
  std::vector<Finding> findings_;
  std::unordered_map<std::string, Spelling> spellings_;           // by case-folded path
  std::unordered_map<std::string, WalkedDirectory> directories_;  // by exact path
  // Pairs already reported, as the later spelling, a newline and the first one.
  std::unordered_set<std::string> reported_;
  // Protected names already reported, in the form this platform compares.
  std::set<std::string> protected_seen_;
  bool carries_game_ = false;
  std::optional<std::string> game_with_extension_;  // the first such member
};

}  // namespace

// These ids are part of the key by which check.cpp matches findings across platforms, so each kind
// needs a distinct one.
std::string_view finding_id(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::no_update_folder:
      return "no_update_folder";
    case FindingKind::other_candidate:
      return "other_candidate";
    case FindingKind::outside_folder:
      return "outside_folder";
    case FindingKind::target_differs:
      return "target_differs";
    case FindingKind::device_name:
      return "device_name";
    case FindingKind::control_character:
      return "control_character";
    case FindingKind::case_collision:
      return "case_collision";
    case FindingKind::long_path:
      return "long_path";
    case FindingKind::symbolic_link:
      return "symbolic_link";
    case FindingKind::execute_bits_lost:
      return "execute_bits_lost";
    case FindingKind::unreadable_member:
      return "unreadable_member";
    case FindingKind::replaces_protected:
      return "replaces_protected";
    case FindingKind::unflagged_utf8_name:
      return "unflagged_utf8_name";
    case FindingKind::backslash_name:
      return "backslash_name";
    case FindingKind::game_with_extension:
      return "game_with_extension";
  }
  // Reached only for a value outside the enumerators; leaving out a default label lets -Wswitch
  // point at a new kind without a case.
  return "unknown";
}

// False for the updater's names, which are protected but not the players'. "Saves" is player data
// under Windows rules and an unrelated name under Linux rules.
bool holds_player_data(std::string_view name, Os os) {
  const std::string compared = os == Os::windows ? ascii_lower(name) : std::string(name);
  return std::ranges::any_of(PROTECTED, [&](const ProtectedEntry& entry) {
    return entry.player_data && entry.name == compared;
  });
}

// Counts one unit per lead byte, two for four-byte forms: "a" (1 byte), "é" (2 bytes) and an emoji
// (4 bytes) make 1 + 1 + 2 = 4 units from 7 bytes. Expects valid UTF-8, as it does not check the
// sequences.
std::size_t utf16_length(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte
    units += byte >= 0xF0U ? 2 : 1;         // four-byte forms need a surrogate pair
  }
  return units;
}

// Chooses from the directories already standing in the root together with those the archive's
// members create at the top level, split by the rules of `os`.
UpdateFolderChoice update_folder_under(const MemberPaths& paths, Os os,
                                       const FindingContext& context) {
  return choose_update_folder(context.existing_directories, paths.top_directories(os));
}

// `folder` is passed in so that the caller can keep the same choice for its own use; it should
// come from the same `os`, because member parts are compared with its name.
std::vector<Finding> find_findings(const MemberPaths& paths, Os os, const FindingContext& context,
                                   const UpdateFolderChoice& folder) {
  Finder finder(os, context, folder, paths);
  finder.folder_findings();
  for (std::size_t index = 0; index < paths.members().size(); ++index) {
    finder.member_findings(index);
  }
  finder.folder_content_findings();
  return finder.take();
}

// For callers with no folder choice at hand: works it out by the rules of `os` first.
std::vector<Finding> find_findings(const MemberPaths& paths, Os os, const FindingContext& context) {
  return find_findings(paths, os, context, update_folder_under(paths, os, context));
}

}  // namespace check
