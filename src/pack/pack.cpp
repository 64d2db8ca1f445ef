/*
 * Builds an update archive from a game build and puts it at its output path only after the
 * updater's own check has accepted it. pack_update names the folder, lists the build, refuses
 * entries that need asking for, chooses top-level entries (against the last release if one is
 * given) and writes them to a working file beside the output. It then signs that file if there is
 * a key, proves it, and moves signature and archive to their final names. WorkFiles holds each
 * file made on the way, so an exception at any step before the last move deletes them.
 */
#include "pack/pack.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <system_error>

#include "check/check.hpp"
#include "check/findings.hpp"
#include "check/report.hpp"
#include "pack/archive_writer.hpp"
#include "pack/name_rules.hpp"
#include "pack/tree_diff.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"
#include "signature/minisign.hpp"
#include "signature/secret_key.hpp"
#include "updater/contract.hpp"

namespace pack {

namespace fs = std::filesystem;
using platform::Os;

namespace {

std::string in_quotes(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters are folded. The bytes of a multi-byte UTF-8 character are all 0x80 or
    // above, so they pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Why the top-level entry `name` is not packed unless asked for by name: the players' data, or
// a name the updater keeps for its own work. Windows ignores letter case, and so does this.
std::optional<std::string> kept_back(const std::string& name) {
  if (check::holds_player_data(name, Os::windows)) {
    return "holds the players' data, which the update would replace whole";
  }
  // Only the entry's name is folded, not the updater's constants, so those must be lower case for
  // the two comparisons below to match.
  const std::string folded = lower(name);
  const std::string signature =
      std::string(updater::UPDATE_ZIP_NAME) + std::string(signature::SIGNATURE_SUFFIX);
  if (updater::is_reserved_name(name, Os::windows) || folded == signature ||
      folded.starts_with(updater::UPDATE_PREFIX)) {
    return "is a name the updater uses for its own work";
  }
  return std::nullopt;
}

bool asked_for(const PackOptions& options, const std::string& name) {
  return std::ranges::find(options.included, name) != options.included.end();
}

// The build must hold the program the updater starts, by its own name.
void require_game(const std::vector<BuildEntry>& entries) {
  const auto find = [&](std::string_view name) {
    return std::ranges::find(entries, name, &BuildEntry::name);
  };
  const auto game = find(updater::GAME_EXECUTABLE);
  // The match is exact, letter case included, and a directory of that name does not count. The
  // loop below only picks a clearer message for a top-level "tarnwick.exe" in any letter case.
  if (game != entries.end() && game->type == EntryType::file) return;
  if (game != entries.end()) throw Refusal("\"tarnwick\": is a directory, not the game executable");
  for (const BuildEntry& entry : entries) {
    if (entry.name.find('/') == std::string::npos && lower(entry.name) == "tarnwick.exe") {
      throw Refusal(in_quotes(entry.name) +
                    ": the build holds no \"tarnwick\": the updater starts the game by that name, "
                    "with no extension on any platform, Windows included; rename it");
    }
  }
  throw Refusal("the build holds no game executable \"tarnwick\"");
}

std::string top_level(const std::string& name) {
  // With no slash, find gives npos and substr returns the whole name: "data/maps/a.bin" gives
  // "data", and "tarnwick" gives itself.
  return name.substr(0, name.find('/'));
}

// A name beside the output that nothing else uses: the archive while it is made and proven.
fs::path working_name(const fs::path& output) {
  std::random_device random;
  const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
  // Sixteen hex digits for the 64-bit tag and the closing null. A tag of 31 for "update.zip" gives
  // ".update.zip.000000000000001f.part".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
  return output.parent_path() /
         platform::to_fs_path("." + platform::to_utf8(output.filename()) + "." + hex + ".part");
}

// Adds the suffix after the whole file name, extension included, rather than replacing the
// extension.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return path.parent_path() /
         platform::to_fs_path(platform::to_utf8(path.filename()) + std::string(suffix));
}

void throw_if(std::error_code error, const fs::path& path) {
  if (error) throw std::system_error(error, platform::to_utf8(path));
}

// Deletes the files it holds unless released: what a failed pack leaves is nothing.
class WorkFiles {
 public:
  WorkFiles() = default;
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  ~WorkFiles() {
    for (const fs::path& path : paths_) platform::delete_file(path);
  }
  void hold(const fs::path& path) { paths_.push_back(path); }
  // Releasing a path that is not held does nothing.
  void release(const fs::path& path) { std::erase(paths_, path); }

 private:
  std::vector<fs::path> paths_;
};

signature::Hash hash_file(const fs::path& path) {
  platform::FileHandle file;
  std::uint64_t size = 0;
  throw_if(platform::open_for_reading(path, file, size), path);
  signature::FileHash hash;
  std::vector<unsigned char> piece(std::size_t{1} << 20);
  for (std::uint64_t offset = 0; offset < size;) {
    std::size_t done = 0;
    throw_if(platform::read_at(file, offset, piece, done), path);
    if (done == 0) break;
    // A read may fill only part of the buffer, so just the first `done` bytes are hashed and the
    // offset moves on by as many.
    hash.update(std::span(piece.data(), done));
    offset += done;
  }
  return hash.finish();
}

void write_new_file(const fs::path& path, std::string_view text) {
  platform::FileHandle file;
  throw_if(platform::create_new_file(path, file), path);
  throw_if(platform::write_fully(
               file, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size())),
           path);
  // Flush and close are checked as well as the write, since a write error may show only there.
  throw_if(file.flush(), path);
  throw_if(file.close(), path);
}

std::string read_text(const fs::path& path) {
  return platform::read_file_or_throw(path);
}

// What the proof tolerates: a program's execute bit that Linux drops (the updater applies no
// modes), and the players' data that the team asked for by name.
bool tolerated(const check::PlatformFinding& finding) {
  return finding.finding.kind == check::FindingKind::execute_bits_lost ||
         finding.finding.kind == check::FindingKind::replaces_protected;
}

}  // namespace

std::string update_folder_name(const std::string& version) {
  if (version.empty()) return std::string(updater::UPDATE_PREFIX);
  // A slash would split the folder into two path parts, while name_fault judges a single part.
  // Version "1.2" gives the prefix followed by "_1.2"; an empty version gives the bare prefix.
  if (version.find('/') != std::string::npos) {
    throw Refusal("the version " + in_quotes(version) + " holds a slash");
  }
  const std::string folder = std::string(updater::UPDATE_PREFIX) + "_" + version;
  if (const auto fault = name_fault(folder)) {
    throw Refusal("the update folder " + in_quotes(folder) + ": the name " + *fault);
  }
  return folder;
}

PackResult pack_update(const PackOptions& options) {
  PackResult result;
  result.folder = update_folder_name(options.version);
  if (!fs::is_directory(options.build)) {
    throw Refusal("the build " + platform::to_utf8(options.build) + " is no directory");
  }
  std::vector<BuildEntry> entries = list_build(options.build);
  require_game(entries);
  // Checks the whole build before any comparison with the last release, so an entry that needs
  // asking for is refused even if it has not changed. Nested entries are skipped here, as they go
  // with their top-level entry.
  for (const BuildEntry& entry : entries) {
    if (entry.name.find('/') != std::string::npos || asked_for(options, entry.name)) continue;
    if (const auto why = kept_back(entry.name)) {
      throw Refusal(in_quotes(entry.name) + ": " + *why +
                    "; pack it only by asking for it: --include " + entry.name);
    }
  }
  // Top-level names only. The set folds "data", "data/a" and "data/b" into one "data", and gives
  // result.packed in sorted order.
  std::set<std::string> packed;
  if (options.since) {
    if (!fs::is_directory(*options.since)) {
      throw Refusal("the last release " + platform::to_utf8(*options.since) + " is no directory");
    }
    const TreeDifference difference =
        compare_trees(options.build, *options.since, [&](const std::string& name) {
          // Top-level build names that reach this point are either asked for or not kept back, so
          // this is true only of other names, such as those found in the last release alone.
          return kept_back(name).has_value() && !asked_for(options, name);
        });
    packed.insert(difference.changed.begin(), difference.changed.end());
    result.not_removed = difference.only_in_last;
  } else {
    for (const BuildEntry& entry : entries) packed.insert(top_level(entry.name));
  }
  result.packed.assign(packed.begin(), packed.end());

  std::vector<PackMember> members;
  members.push_back({result.folder + "/", true, false, 0, {}});
  for (const BuildEntry& entry : entries) {
    // A top-level entry is packed whole or not at all: if "data" is in the set, everything under
    // it goes in, changed or not.
    if (!packed.contains(top_level(entry.name))) continue;
    const bool directory = entry.type == EntryType::directory;
    members.push_back({result.folder + "/" + entry.name + (directory ? "/" : ""), directory,
                       entry.executable, entry.size, entry.source});
  }
  // Counts the update folder's own entry too, so three packed build entries give 4.
  result.members = members.size();

  const fs::path output = fs::absolute(options.output);
  const fs::path archive = working_name(output);
  const fs::path archive_signature = with_suffix(archive, signature::SIGNATURE_SUFFIX);
  // Declared before `file`, so that when an exception unwinds, the file handle is destroyed before
  // the archive is deleted.
  WorkFiles work;
  platform::FileHandle file;
  throw_if(platform::create_new_file(archive, file), archive);
  // Held only once it has been created, so a failed creation never deletes a file that this run
  // did not make.
  work.hold(archive);
  write_archive(file, members, {options.member_time, options.workers, options.progress});
  throw_if(file.flush(), archive);
  // Closed before the proof reads it: Windows lets no reader share a file open for writing.
  throw_if(file.close(), archive);

  std::optional<signature::PublicKey> key;
  if (options.key) {
    const signature::SecretKey secret =
        signature::read_secret_key(read_text(*options.key), options.password);
    key = secret.public_key();
    // Names the final output, not the working file that is being hashed, because the comment is
    // signed and cannot be changed after the rename. Tabs separate its fields.
    std::string comment = "timestamp:" + std::to_string(options.signing_time) +
                          "\tfile:" + platform::to_utf8(output.filename()) + "\thashed";
    if (!options.version.empty()) comment += "\tversion:" + options.version;
    // Held before it is written, so a signature cut short by a failed write is deleted too. The
    // hash needs the finished archive, hence signing comes after the close above.
    work.hold(archive_signature);
    write_new_file(archive_signature, signature::sign_hash(secret, hash_file(archive), comment));
    result.trusted_comment = comment;
  }

  // The proof: update-check's run of the updater over the last release (or an empty install
  // root), with the key where signed.
  const check::CheckResult proof = check::check_update(archive, options.since, {}, key);
  result.report = check::text_report(proof);
  if (proof.exit_status() == 1) {
    throw ProofRefusal("the updater would not install this update: " + proof.verdict.log_line,
                       result.report);
  }
  if (proof.signature && proof.signature->status != check::SignatureReport::Status::verified) {
    throw ProofRefusal("the updater would refuse the signature: " + proof.signature->reason,
                       result.report);
  }
  // The first finding that is not tolerated ends the pack. As with the two refusals above, nothing
  // has yet been written under the output's name.
  for (const check::PlatformFinding& finding : proof.findings) {
    if (!tolerated(finding)) {
      throw ProofRefusal(in_quotes(finding.finding.member) + ": " + finding.finding.text,
                         result.report);
    }
  }

  // The signature takes its name first: an updater that finds the archive finds it beside it.
  const fs::path signature_output = with_suffix(output, signature::SIGNATURE_SUFFIX);
  if (options.key) {
    throw_if(platform::rename_entry(archive_signature, signature_output), signature_output);
    work.release(archive_signature);
    // Held again under its final name until the archive is in place, so a failure in put_in_place
    // does not leave this signature behind.
    work.hold(signature_output);
  }
  throw_if(platform::put_in_place(archive, file, output, std::nullopt), output);
  work.release(signature_output);
  work.release(archive);
  // Both files are already released, so an error here is reported but leaves them at their final
  // names.
  throw_if(platform::flush_entry(output.parent_path()), output.parent_path());
  return result;
}

}  // namespace pack
