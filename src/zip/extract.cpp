#include "zip/extract.hpp"

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "zip/archive_source.hpp"
#include "zip/codecs.hpp"
#include "zip/member_path.hpp"
#include "zip/pending_file.hpp"
#include "zip/reader.hpp"
#include "zip/staging_pool.hpp"
#include "zip/target_tree.hpp"

namespace zip {

namespace {

namespace fs = std::filesystem;

// What one extraction keeps from member to member on the committing thread.
struct Extraction {
  const ArchiveSource& source;
  std::span<const ArchiveMember> members;
  TargetTree tree;
  std::uint64_t token;  // names the pending files
  Flush flush;
  // Directories beside targets on another file system than the root's, where their pending
  // files went: Flush::file_system flushes their file systems too.
  std::vector<fs::path> other_file_systems;
  // For the members this thread decodes itself; made at the first.
  std::optional<MemberDecoder> decoder;
};

// The path parts of the member's target. A part that Windows takes for a device is refused
// before anything of the member is made: its data would go to the device.
std::vector<std::string> target_parts(const Extraction& extraction, const ArchiveMember& member) {
  std::vector<std::string> parts = member_path_parts(member.name, platform::host_os);
  if (const auto device = device_name_part(parts, platform::host_os)) {
    throw_failure(extraction.source.name(), Reason::device_name, member, *device);
  }
  return parts;
}

// Where a file member's data goes: its directory created, its target checked.
TargetTree::FileTarget file_target(Extraction& extraction, std::span<const std::string> parts) {
  if (parts.empty()) return extraction.tree.check_file_target(extraction.tree.root());
  const fs::path directory = extraction.tree.make_directory(parts.first(parts.size() - 1));
  return extraction.tree.check_file_target(directory / platform::to_fs_path(parts.back()));
}

void extract_directory(Extraction& extraction, const ArchiveMember& member,
                       std::span<const std::string> parts) {
  member_data_offset(extraction.source, member.entry, member);
  extraction.tree.make_directory(parts);
}

// Whether the pending file for `target` must be flushed before its rename, beyond what its
// writer and the end of the extraction flush: where the rename destroys a file that stood there
// before.
bool flush_before_commit(Flush flush, const TargetTree::FileTarget& target) {
  return flush == Flush::file_system && target.keep.has_value();
}

// Decodes the member's data into a pending file in `directory` and renames it over the target.
void write_member(Extraction& extraction, std::size_t index, const MemberData& data,
                  const TargetTree::FileTarget& target, const fs::path& directory) {
  const ArchiveMember& member = extraction.members[index];
  PendingFile file(directory, StagingPool::token_for(extraction.token, index),
                   platform::to_utf8(target.path));
  if (!extraction.decoder) extraction.decoder.emplace();
  extraction.decoder->decode(extraction.source, data, member,
                             [&file](std::span<const unsigned char> bytes) { file.write(bytes); });
  file.finish_writing(extraction.flush);
  if (flush_before_commit(extraction.flush, target)) file.flush();
  file.commit(target.path, target.keep);
}

// Each such directory once: every member written there would otherwise flush it again.
void note_other_file_system(Extraction& extraction, const fs::path& directory) {
  std::vector<fs::path>& directories = extraction.other_file_systems;
  if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
    directories.push_back(directory);
  }
}

// One member extracted by this thread alone. Its data goes to a pending file in the root, as
// the workers' does, or, where the target lies on another file system, beside the target.
void extract_member(Extraction& extraction, std::size_t index) {
  const ArchiveMember& member = extraction.members[index];
  const std::vector<std::string> parts = target_parts(extraction, member);
  if (names_directory(member.name)) return extract_directory(extraction, member, parts);
  const MemberData data = open_member(extraction.source, member);
  const TargetTree::FileTarget target = file_target(extraction, parts);
  try {
    write_member(extraction, index, data, target, extraction.tree.root());
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::cross_device_link) throw;
    note_other_file_system(extraction, target.path.parent_path());
    write_member(extraction, index, data, target, target.path.parent_path());
  }
}

// Commits a member that a worker decoded: the same steps as extract_member() in the same order,
// with the data already in a pending file in the root. False where the worker failed or the
// pending file cannot be moved to the target (another file system, say): the member is then
// extracted anew by extract_member(), whose outcome stands.
bool commit_member(Extraction& extraction, std::size_t index, StagedMember staged) {
  const ArchiveMember& member = extraction.members[index];
  const std::vector<std::string> parts = target_parts(extraction, member);
  if (staged.failed) return false;
  if (names_directory(member.name)) {
    extract_directory(extraction, member, parts);
    return true;
  }
  const TargetTree::FileTarget target = file_target(extraction, parts);
  try {
    // A flush that fails here fails again when the member is extracted anew, which reports it.
    if (flush_before_commit(extraction.flush, target)) staged.file->flush();
    staged.file->commit(target.path, target.keep);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Runs `step` for the member at `index`, turning the file system's failures (std::system_error
// from the archive source, the target tree and the pending files) into Failures about it.
template <typename Step>
auto for_member(const Extraction& extraction, std::size_t index, Step step) {
  try {
    return step();
  } catch (const std::system_error& failure) {
    throw_file_system_failure(failure, &extraction.members[index]);
  }
}

// Commits the members from `first` on as the workers of one pool deliver them. Gives the index
// of the first member that this thread must extract anew, or the number of members when all
// are in. The pool stops, deleting what it decoded ahead, before this returns or throws. Sets
// `workers` to 0 when the system starts no thread.
std::size_t commit_in_order(Extraction& extraction, std::size_t first, unsigned& workers) {
  StagingPool pool(extraction.source, extraction.members, first, extraction.tree.root(),
                   extraction.token, workers, extraction.flush);
  if (pool.started() == 0) {
    workers = 0;
    return first;
  }
  std::size_t index = first;
  while (index < extraction.members.size()) {
    StagedBatch batch = pool.take();
    for (StagedMember& staged : batch.members) {
      const bool committed = for_member(
          extraction, index, [&] { return commit_member(extraction, index, std::move(staged)); });
      if (!committed) return index;
      ++index;
    }
    // A worker short of memory hands its batch over empty.
    if (index != batch.first + StagingPool::batch_size(extraction.members, batch.first)) {
      return index;
    }
  }
  return index;
}

void throw_if_failed(std::error_code error, const fs::path& path) {
  if (error) platform::throw_path_error(error, platform::to_utf8(path));
}

// Forces what the extraction wrote to stable storage, beyond the files flushed on their own.
void flush_written(const Extraction& extraction) {
  switch (extraction.flush) {
    case Flush::none:
      return;
    case Flush::file_system:
      throw_if_failed(platform::flush_file_system(extraction.tree.root()), extraction.tree.root());
      for (const fs::path& directory : extraction.other_file_systems) {
        throw_if_failed(platform::flush_file_system(directory), directory);
      }
      return;
    case Flush::each_file:
      for (const fs::path& directory : extraction.tree.directories()) {
        throw_if_failed(platform::flush_entry(directory), directory);
      }
      return;
  }
}

void extract_members(const fs::path& archive, const fs::path& root, const ExtractOptions& options) {
  const ArchiveSource source = ArchiveSource::open_file(archive);
  const std::vector<ArchiveMember> members = read_members(source);
  std::random_device random;
  if (options.before_writing) options.before_writing(top_directories(members, platform::host_os));
  Extraction extraction{
      source,        members, TargetTree(root), (std::uint64_t{random()} << 32) | random(),
      options.flush, {},      std::nullopt};
  unsigned workers = options.workers;
  std::size_t next = 0;
  while (next < members.size()) {
    const std::size_t alone = workers > 0 ? commit_in_order(extraction, next, workers) : next;
    if (alone == members.size()) break;
    for_member(extraction, alone, [&] { extract_member(extraction, alone); });
    next = alone + 1;
  }
  flush_written(extraction);
}

}  // namespace

Flush durable_flush() noexcept {
  return platform::can_flush_file_system ? Flush::file_system : Flush::each_file;
}

unsigned default_worker_count() noexcept {
  return std::clamp(std::thread::hardware_concurrency(), 1U, MAX_DEFAULT_WORKERS);
}

std::vector<fs::path> top_directories(std::span<const ArchiveMember> members, platform::Os os) {
  std::vector<fs::path> directories;
  std::unordered_set<std::string> seen;
  for (const ArchiveMember& member : members) {
    const std::vector<std::string> parts = member_path_parts(member.name, os);
    const bool below = parts.size() >= 2 || (parts.size() == 1 && names_directory(member.name));
    if (below && seen.insert(parts.front()).second) {
      directories.push_back(platform::to_fs_path(parts.front()));
    }
  }
  return directories;
}

void extract_archive(const fs::path& archive, const fs::path& root, const ExtractOptions& options) {
  try {
    extract_members(archive, root, options);
  } catch (const std::system_error& failure) {
    throw_file_system_failure(failure, nullptr);
  }
}

}  // namespace zip
