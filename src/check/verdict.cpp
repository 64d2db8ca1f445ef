#include "check/verdict.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <stdexcept>
#include <system_error>

#include "platform/platform.hpp"
#include "zip/archive_source.hpp"
#include "zip/codecs.hpp"
#include "zip/extract.hpp"
#include "zip/member_path.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSTALLED = "Update unpacked and merged successfully!";
constexpr std::string_view NO_FOLDER = "No extracted update folder found after unpacking";
constexpr std::string_view UNPACK_FAILED = "Failed to unpack update: ";
// The updater's merge work directory, a name no update entry may take.
constexpr std::string_view MERGE_WORK_DIR = ".tarnwick-merge";

// The library names the archive by the path it was opened with; the updater's texts name its
// update.zip instead.
std::string as_updater_text(std::string text, const std::string& archive_name,
                            const std::string& update_zip) {
  if (text.starts_with(archive_name)) text.replace(0, archive_name.size(), update_zip);
  return text;
}

Verdict failed(const zip::Failure& failure, const std::string& archive_name,
               const UpdaterPaths& paths) {
  Verdict verdict;
  verdict.reason = failure.reason();
  verdict.member = failure.member();
  if (zip::is_damage(failure.reason())) {
    verdict.outcome = Outcome::bad_archive;
    verdict.log_line = std::string(UNPACK_FAILED) + "bad ZIP file " + paths.update_zip;
  } else {
    verdict.outcome = Outcome::failure;
    verdict.log_line = std::string(UNPACK_FAILED) +
                       as_updater_text(failure.what(), archive_name, paths.update_zip);
  }
  return verdict;
}

Verdict failed_merge(const std::string& text) {
  return Verdict{Outcome::failure, std::string(UNPACK_FAILED) + text, std::nullopt, std::nullopt};
}

// The extraction, member by member in central-directory order, with the same checks in the
// same order as zip::extract_archive: for a directory member its local header, then its
// directory; for a file member its local header and readability, its target, then its data.
void read_as_extraction(const zip::ArchiveSource& source, Prediction& prediction, PlannedTree& tree,
                        const Progress& progress) {
  prediction.members = zip::read_members(source);
  // Before it writes anything, the updater deletes what an earlier run left of the update
  // folders that the archive writes into.
  for (const fs::path& directory : zip::top_directories(prediction.members, platform::host_os)) {
    std::string name = platform::to_utf8(directory);
    if (is_update_folder_name(name)) tree.remove_top_entry(name);
    prediction.written.push_back(std::move(name));
  }
  zip::MemberDecoder decoder;
  const zip::DataSink discard = [](std::span<const unsigned char>) {};
  const std::size_t count = prediction.members.size();
  for (const zip::ArchiveMember& member : prediction.members) {
    if (progress) progress(member.index, count);
    const std::vector<std::string> parts = zip::member_path_parts(member.name, platform::host_os);
    try {
      if (zip::names_directory(member.name)) {
        zip::member_data_offset(source, member.entry, member);
        tree.make_directory(parts);
      } else {
        const zip::MemberData data = zip::open_member(source, member);
        tree.write_file(parts);
        decoder.decode(source, data, member, discard);
      }
    } catch (const std::system_error& failure) {
      zip::throw_file_system_failure(failure, &member);
    }
  }
}

// The update folder's entries that the merge refuses before it replaces anything of theirs.
std::optional<Verdict> merge_refusal(const PlannedTree& tree, const UpdaterPaths& paths,
                                     const std::string& folder_name) {
  const fs::path folder = platform::to_fs_path(platform::join_path(paths.root_dir, folder_name));
  const fs::path resolved_folder =
      tree.follow(tree.resolved_root() / platform::to_fs_path(folder_name));
  const std::vector<std::string> names = tree.list(resolved_folder);
  // Before it moves anything: an entry named by a root entry's short alias (Windows), or one
  // that would replace the folder itself.
  for (const std::string& name : names) {
    const fs::path entry = folder / platform::to_fs_path(name);
    const fs::path destination = platform::to_fs_path(paths.root_dir) / platform::to_fs_path(name);
    if (const auto stored = platform::aliased_name(destination)) {
      return failed_merge(platform::to_utf8(entry) + ": would replace \"" + *stored +
                          "\" in the install root, whose short name it is");
    }
    if (name == folder_name) {
      return failed_merge(platform::to_utf8(entry) + ": would replace the update folder itself");
    }
  }
  for (const std::string& name : names) {
    if (name == MERGE_WORK_DIR) {
      return failed_merge(platform::to_utf8(folder / platform::to_fs_path(name)) +
                          ": this name is reserved for the updater's own use");
    }
    const fs::path destination = tree.resolved_root() / platform::to_fs_path(name);
    if (tree.kind(destination) == EntryKind::link && tree.is_directory(destination)) {
      return failed_merge(
          platform::to_utf8(platform::to_fs_path(paths.root_dir) / platform::to_fs_path(name)) +
          ": cannot remove a symbolic link to a directory");
    }
  }
  return std::nullopt;
}

// Among the install root's directories now, in listing order, and those the extraction adds,
// the update folders that the archive writes into.
UpdateFolderChoice folder_choice(const PlannedTree& tree, std::span<const std::string> written) {
  std::vector<std::string> existing;
  for (const std::string& name : tree.list(tree.resolved_root())) {
    const fs::path path = tree.resolved_root() / platform::to_fs_path(name);
    if (tree.is_directory(path) && tree.stood_before(path)) existing.push_back(name);
  }
  return choose_update_folder(existing, written);
}

}  // namespace

std::string_view outcome_id(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::installs:
      return "installs";
    case Outcome::no_update_folder:
      return "no_update_folder";
    case Outcome::bad_archive:
      return "bad_archive";
    case Outcome::failure:
      return "failure";
  }
  return "failure";
}

Prediction predict(const fs::path& archive, const UpdaterPaths& paths, PlannedTree& tree,
                   const Progress& progress) {
  Prediction prediction;
  const std::string archive_name = platform::to_utf8(archive);
  try {
    try {
      const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
      read_as_extraction(source, prediction, tree, progress);
    } catch (const std::system_error& failure) {
      zip::throw_file_system_failure(failure, nullptr);
    }
  } catch (const zip::Failure& failure) {
    prediction.verdict = failed(failure, archive_name, paths);
    return prediction;
  }
  prediction.extracted = true;
  prediction.folder = folder_choice(tree, prediction.written);
  if (!prediction.folder.found()) {
    prediction.verdict =
        Verdict{Outcome::no_update_folder, std::string(NO_FOLDER), std::nullopt, std::nullopt};
    return prediction;
  }
  if (std::optional<Verdict> refusal = merge_refusal(tree, paths, prediction.folder.chosen())) {
    prediction.verdict = std::move(*refusal);
    return prediction;
  }
  prediction.verdict =
      Verdict{Outcome::installs, std::string(INSTALLED), std::nullopt, std::nullopt};
  return prediction;
}

}  // namespace check
