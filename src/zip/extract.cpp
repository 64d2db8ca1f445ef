#include "zip/extract.hpp"

#include <algorithm>
#include <deque>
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
#include "platform/processors.hpp"
#include "zip/archive_check.hpp"
#include "zip/archive_source.hpp"
#include "zip/background_flush.hpp"
#include "zip/codecs.hpp"
#include "zip/free_space.hpp"
#include "zip/member_path.hpp"
#include "zip/pending_file.hpp"
#include "zip/planned_store.hpp"
#include "zip/read_ledger.hpp"
#include "zip/reader.hpp"
#include "zip/staging_plan.hpp"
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
  // The extraction's door to the file system, or to a plan of it.
  TreeStore& store;
  const std::function<void(std::size_t, std::size_t)>& progress;
  // The archive's check, which must pass before the first member is placed, and what is called
  // then.
  ArchiveCheck& check;
  const std::function<void()>& before_placing;
  // Every member is decoded before the first is placed, so that the ledger's verdict on all
  // the bytes read comes before anything changes in the root: where the archive keeps one.
  bool decode_all_first = false;
  bool placing = false;  // the first member may be placed
  // Directories beside targets on another file system than the root's, where their pending
  // files went: Flush::file_system flushes their file systems too.
  std::vector<fs::path> other_file_systems = {};
  std::size_t buffer_size = MemberDecoder::BUFFER_SIZE;  // of the decoder below
  // For Flush::file_system, the root's file system, opened before any member is written: every
  // flush of it goes through this one descriptor, so that the last one cannot miss a writeback
  // failure (see platform::flush_file_system).
  platform::FileHandle root_file_system = {};
  // For the members this thread decodes itself; made at the first.
  std::optional<MemberDecoder> decoder = std::nullopt;
  // Per member, where the workers write it in place; empty for one that goes through a pending
  // file. Empty where nothing goes in place.
  std::vector<fs::path> in_place = {};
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

// The steps of one member, in the order every extraction takes them, whoever decodes the data
// and whether anything is written: its path parts, then for a directory member its local header
// (`check_header`) and its directory; for a file member its local header and readability
// (`open`), its target, then its data (`write`).
template <typename CheckHeader, typename Open, typename Write>
void place_member(Extraction& extraction, const ArchiveMember& member, CheckHeader check_header,
                  Open open, Write write) {
  if (extraction.progress) extraction.progress(member.index, extraction.members.size());
  const std::vector<std::string> parts = target_parts(extraction, member);
  if (names_directory(member.name)) {
    check_header();
    extraction.tree.make_directory(parts);
    return;
  }
  const MemberData data = open();
  const TargetTree::FileTarget target = file_target(extraction, parts);
  write(data, target);
}

// Makes, in archive order, the directories that the members landing in the emptied directories
// `staging` need, and gives each member that goes in place its target (staging_plan.hpp). Stops at
// the first member whose name or directories are refused: it and those after it take their turn,
// which reports the refusal where the extraction of one member after another reports it.
void plan_in_place(Extraction& extraction, std::span<const fs::path> staging) {
  if (staging.empty()) return;
  const std::size_t count = extraction.members.size();
  std::vector<std::string> staging_names;
  for (const fs::path& directory : staging) staging_names.push_back(platform::to_utf8(directory));
  std::vector<std::vector<std::string>> parts(count);
  std::vector<StagedPath> paths(count);
  for (std::size_t index = 0; index < count; ++index) {
    const ArchiveMember& member = extraction.members[index];
    paths[index].directory = names_directory(member.name);
    try {
      parts[index] = target_parts(extraction, member);
      paths[index].parts = parts[index];
    } catch (const Failure&) {
      paths[index].refused = true;
    }
  }
  const StagingPlan plan = plan_staging(paths, staging_names);
  extraction.in_place.assign(count, {});
  for (std::size_t index = 0; index < count; ++index) {
    if (paths[index].refused) return;
    if (plan.ahead[index] == 0) continue;
    try {
      const fs::path directory =
          extraction.tree.make_directory(std::span(parts[index]).first(plan.ahead[index]));
      if (!plan.in_place[index]) continue;
      const fs::path path = directory / platform::to_fs_path(parts[index].back());
      const TargetTree::FileTarget target = extraction.tree.check_file_target(path);
      if (!target.keep && target.path == path) extraction.in_place[index] = path;
    } catch (const std::system_error&) {
      return;
    }
  }
}

// Waits for the archive's check before the first member is placed and calls before_placing.
// Outside any member's steps: the check's failure is the archive's, not the member's.
void start_placing(Extraction& extraction) {
  if (extraction.placing) return;
  extraction.check.wait();
  if (ReadLedger* ledger = extraction.source.ledger()) ledger->verify();
  if (extraction.before_placing) extraction.before_placing();
  extraction.placing = true;
}

MemberDecoder& decoder_of(Extraction& extraction) {
  if (!extraction.decoder) extraction.decoder.emplace(extraction.buffer_size);
  return *extraction.decoder;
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
  const std::unique_ptr<PendingData> file = extraction.store.make_pending(
      directory, StagingPool::token_for(extraction.token, index), platform::to_utf8(target.path));
  decoder_of(extraction)
      .decode(extraction.source, data, member,
              [&file](std::span<const unsigned char> bytes) { file->write(bytes); });
  file->finish_writing(extraction.flush);
  if (flush_before_commit(extraction.flush, target)) file->flush();
  file->commit(target.path, target.keep);
}

// Each such directory once: every member written there would otherwise flush it again.
void note_other_file_system(Extraction& extraction, const fs::path& directory) {
  std::vector<fs::path>& directories = extraction.other_file_systems;
  if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
    directories.push_back(directory);
  }
}

// The data of a member that this thread decodes: into a pending file in the root, as the
// workers' goes, or, where the target lies on another file system, beside the target.
void write_alone(Extraction& extraction, std::size_t index, const MemberData& data,
                 const TargetTree::FileTarget& target) {
  try {
    write_member(extraction, index, data, target, extraction.tree.root());
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::cross_device_link) throw;
    note_other_file_system(extraction, target.path.parent_path());
    write_member(extraction, index, data, target, target.path.parent_path());
  }
}

// One member extracted by this thread alone.
void extract_alone(Extraction& extraction, std::size_t index) {
  const ArchiveMember& member = extraction.members[index];
  place_member(
      extraction, member, [&] { member_data_offset(extraction.source, member.entry, member); },
      [&] { return open_member(extraction.source, member); },
      [&](const MemberData& data, const TargetTree::FileTarget& target) {
        write_alone(extraction, index, data, target);
      });
}

// Thrown where a member that a worker decoded cannot be committed as it is: the worker failed,
// or its pending file cannot be moved to the target (another file system, say).
struct ExtractAlone {};

// Commits a member that a worker decoded: the steps of extract_alone(), with the data already
// in a pending file in the root. Throws ExtractAlone where that cannot be; the member is then
// extracted anew by extract_alone(), whose outcome stands.
void commit_staged(Extraction& extraction, std::size_t index, StagedMember staged) {
  const ArchiveMember& member = extraction.members[index];
  if (!extraction.in_place.empty() && !extraction.in_place[index].empty()) {
    // Its name, directories and target passed the tree when the staging area was planned, and
    // its data is where it belongs: nothing is left of its steps but to take it.
    if (extraction.progress) extraction.progress(member.index, extraction.members.size());
    if (!staged.file) throw ExtractAlone{};
    try {
      staged.file->commit(extraction.in_place[index], std::nullopt);
    } catch (const std::system_error&) {
      throw ExtractAlone{};
    }
    return;
  }
  place_member(
      extraction, member,
      [&] {
        if (!staged.header_checked) member_data_offset(extraction.source, member.entry, member);
      },
      [&] {
        if (!staged.file) throw ExtractAlone{};
        return staged.data;
      },
      [&](const MemberData&, const TargetTree::FileTarget& target) {
        try {
          // A flush that fails here fails again when the member is extracted anew, which
          // reports it.
          if (flush_before_commit(extraction.flush, target)) staged.file->flush();
          staged.file->commit(target.path, target.keep);
        } catch (const std::system_error&) {
          throw ExtractAlone{};
        }
      });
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

// How the commits from one pool of workers ended.
struct PoolEnd {
  enum class Kind {
    all_committed,  // every member from the first on is in
    member_left,    // `member` is for this thread to extract alone; a new pool goes on after it
    no_threads,     // the system started no thread: this thread extracts the rest alone
  };
  Kind kind;
  std::size_t member = 0;
};

// Commits the members from `first` on as the workers of one pool deliver them. The pool stops,
// deleting what it decoded ahead, before this returns or throws: a member left to extract alone
// gets the disk space and memory that the members after it took.
PoolEnd commit_in_order(Extraction& extraction, std::size_t first, unsigned workers) {
  StagingPool pool(
      extraction.source, extraction.members, first, extraction.store, extraction.tree.root(),
      extraction.token, workers, extraction.flush,
      [&check = extraction.check] { return check.failed(); },
      [&check = extraction.check] { return !check.ended(); }, extraction.in_place);
  if (pool.started() == 0) return {PoolEnd::Kind::no_threads};
  const std::size_t count = extraction.members.size();
  // While the archive's check runs, the batches are taken as they come, so that the workers
  // decode on rather than wait for room; their pending files are deleted with them. Where every
  // member is decoded first, all are taken, unless the check fails meanwhile.
  const auto taking_ahead = [&] {
    if (extraction.placing) return false;
    return extraction.decode_all_first ? !extraction.check.failed() : !extraction.check.ended();
  };
  std::deque<StagedBatch> ahead;
  for (std::size_t next = first; next < count && taking_ahead(); next = ahead.back().end) {
    ahead.push_back(pool.take());
  }
  start_placing(extraction);
  std::size_t index = first;
  while (index < count) {
    StagedBatch batch = ahead.empty() ? pool.take() : std::move(ahead.front());
    if (!ahead.empty()) ahead.pop_front();
    for (StagedMember& staged : batch.members) {
      try {
        for_member(extraction, index, [&] { commit_staged(extraction, index, std::move(staged)); });
      } catch (const ExtractAlone&) {
        return {PoolEnd::Kind::member_left, index};
      }
      ++index;
    }
    // A worker short of memory hands its batch over empty.
    if (!batch.complete()) {
      return {PoolEnd::Kind::member_left, index};
    }
  }
  return {PoolEnd::Kind::all_committed};
}

// Every member in order: through pools of workers while they run, else by this thread alone.
void extract_in_order(Extraction& extraction, unsigned workers) {
  // Decoding every member first takes a pool: this thread alone would place each member before
  // it reads the next.
  if (extraction.decode_all_first) workers = std::max(workers, 1U);
  bool pooled = workers > 0;
  std::size_t next = 0;
  while (next < extraction.members.size()) {
    if (pooled) {
      const PoolEnd end = commit_in_order(extraction, next, workers);
      if (end.kind == PoolEnd::Kind::all_committed) return;
      if (end.kind == PoolEnd::Kind::no_threads) pooled = false;
      if (end.kind == PoolEnd::Kind::member_left) next = end.member;
    }
    start_placing(extraction);
    for_member(extraction, next, [&] { extract_alone(extraction, next); });
    ++next;
  }
}

void throw_if_failed(std::error_code error, const fs::path& path) {
  if (error) platform::throw_path_error(error, platform::to_utf8(path));
}

// For Flush::file_system, opens the root's file system for every flush of the extraction.
void open_root_file_system(Extraction& extraction) {
  if (extraction.flush != Flush::file_system) return;
  throw_if_failed(
      extraction.store.open_file_system(extraction.tree.root(), extraction.root_file_system),
      extraction.tree.root());
}

// For Flush::file_system, flushes the root's file system over and over while the members are
// decoded and placed: the disk writes their data meanwhile, and the flush at the end, which alone
// makes it durable, has little left. One flush at the end took 0.5 s after 0.35 s of decoding
// for 460 MB; see docs/architecture.md. A failure is kept for stop_writeback().
std::optional<BackgroundFlush> start_writeback(const Extraction& extraction) {
  if (extraction.flush != Flush::file_system) return std::nullopt;
  return std::optional<BackgroundFlush>(
      std::in_place, [&store = extraction.store, &file_system = extraction.root_file_system] {
        return store.flush_file_system(file_system);
      });
}

// Stops the flushes beside the extraction; one that failed fails the extraction, since the
// flush at the end, through the same descriptor, is not told of that failure again.
void stop_writeback(const Extraction& extraction, std::optional<BackgroundFlush>& writeback) {
  if (writeback) throw_if_failed(writeback->stop(), extraction.tree.root());
}

// Forces what the extraction wrote to stable storage, beyond the files flushed on their own.
void flush_written(const Extraction& extraction) {
  switch (extraction.flush) {
    case Flush::none:
      return;
    case Flush::file_system:
      throw_if_failed(extraction.store.flush_file_system(extraction.root_file_system),
                      extraction.tree.root());
      for (const fs::path& directory : extraction.other_file_systems) {
        throw_if_failed(extraction.store.flush_file_system(directory), directory);
      }
      return;
    case Flush::each_file:
      for (const fs::path& directory : extraction.tree.directories()) {
        throw_if_failed(extraction.store.flush_entry(directory), directory);
      }
      return;
  }
}

void extract_source(ArchiveSource& source, const fs::path& root, const ExtractOptions& options,
                    std::size_t buffer_size = MemberDecoder::BUFFER_SIZE) {
  if (options.check_archive) source.keep_ledger();
  ArchiveCheck check(options.check_archive, source);
  try {
    std::vector<ArchiveMember> own_members;
    std::vector<ArchiveMember>& members =
        options.members != nullptr ? *options.members : own_members;
    members = read_members(source);
    check_members(source, members);
    if (options.before_writing) {
      options.before_writing(members, top_directories(members, platform::host_os));
    }
    FileSystemStore file_system;
    TreeStore& store = options.store != nullptr ? *options.store : file_system;
    check_space(members, root, store.available_space(root), options.freed_by_clearing);
    const std::vector<fs::path> staging =
        options.clear_staging ? options.clear_staging() : std::vector<fs::path>{};
    std::random_device random;
    Extraction extraction{.source = source,
                          .members = members,
                          .tree = TargetTree(root, store),
                          .token = (std::uint64_t{random()} << 32) | random(),
                          .flush = options.flush,
                          .store = store,
                          .progress = options.progress,
                          .check = check,
                          .before_placing = options.before_placing,
                          .decode_all_first = source.ledger() != nullptr,
                          .buffer_size = buffer_size};
    open_root_file_system(extraction);
    plan_in_place(extraction, staging);
    {
      std::optional<BackgroundFlush> writeback = start_writeback(extraction);
      extract_in_order(extraction, options.workers);
      start_placing(extraction);  // where there was no member
      stop_writeback(extraction, writeback);
    }
    flush_written(extraction);
  } catch (...) {
    check.wait();
    throw;
  }
}

// Turns the file system's failures outside any member into Failures.
template <typename Step>
void with_failures(Step step) {
  try {
    step();
  } catch (const std::system_error& failure) {
    throw_file_system_failure(failure, nullptr);
  }
}

}  // namespace

Flush durable_flush() noexcept {
  return platform::can_flush_file_system ? Flush::file_system : Flush::each_file;
}

unsigned worker_count_for(unsigned usable, std::optional<double> quota, unsigned machine) noexcept {
  unsigned processors = usable != 0 ? usable : machine;
  // A quota of 1.5 processors gives two workers no more time than one: whole processors count.
  if (quota && *quota < static_cast<double>(processors)) {
    processors = static_cast<unsigned>(std::max(*quota, 1.0));
  }
  return std::clamp(processors, 1U, MAX_DEFAULT_WORKERS);
}

unsigned default_worker_count() noexcept {
  return worker_count_for(platform::usable_processors(), platform::cpu_quota(),
                          std::thread::hardware_concurrency());
}

bool goes_into_top_directory(std::span<const std::string> parts, std::string_view name) {
  return parts.size() >= 2 || (parts.size() == 1 && names_directory(name));
}

std::vector<fs::path> top_directories(std::span<const ArchiveMember> members, platform::Os os) {
  std::vector<fs::path> directories;
  std::unordered_set<std::string> seen;
  for (const ArchiveMember& member : members) {
    const std::vector<std::string> parts = member_path_parts(member.name, os);
    if (goes_into_top_directory(parts, member.name) && seen.insert(parts.front()).second) {
      directories.push_back(platform::to_fs_path(parts.front()));
    }
  }
  return directories;
}

ArchiveSource open_archive(const fs::path& archive, const std::string& name) {
  std::optional<ArchiveSource> source;
  with_failures([&] { source.emplace(ArchiveSource::open_file(archive, name)); });
  return std::move(*source);
}

void extract_archive(const fs::path& archive, const fs::path& root, const ExtractOptions& options) {
  ArchiveSource source = open_archive(archive, options.archive_name);
  extract_archive(source, root, options);
}

void extract_archive(ArchiveSource& archive, const fs::path& root, const ExtractOptions& options) {
  with_failures([&] { extract_source(archive, root, options); });
}

void read_archive_in_memory(std::span<const unsigned char> bytes, std::size_t buffer_size) {
  with_failures([&] {
    ArchiveSource source = ArchiveSource::from_memory(bytes, "archive");
    PlannedStore plan("archive root", true);
    ExtractOptions options;
    options.workers = 0;
    options.store = &plan;
    extract_source(source, plan.root(), options, buffer_size);
  });
}

}  // namespace zip
