// Extraction of a ZIP archive into a directory (the root), member by member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "zip/archive_source.hpp"
#include "zip/failure.hpp"
#include "zip/flush.hpp"
#include "zip/reader.hpp"
#include "zip/tree_store.hpp"

namespace zip {

// The most worker threads that the extraction uses by default: beyond these, the disk and the
// one thread that commits the members leave little for more decoders to win.
inline constexpr unsigned MAX_DEFAULT_WORKERS = 8;

// One worker per processor that the process may use, at least one and at most
// MAX_DEFAULT_WORKERS: worker_count_for() this process.
unsigned default_worker_count() noexcept;

// The workers for a process that may use `usable` processors (0 where that is not known: then the
// machine's `machine`), under a CPU quota of `quota` processors where one is set: one per
// processor, no more than the quota's whole processors, at least one, at most
// MAX_DEFAULT_WORKERS.
unsigned worker_count_for(unsigned usable, std::optional<double> quota, unsigned machine) noexcept;

// The durable flush that the host does best: one flush of the file system where the platform
// has one (measured: it writes the same data as a flush of each file, in far fewer
// commits of the file system's journal), each file otherwise.
Flush durable_flush() noexcept;

struct ExtractOptions {
  // Threads that decode members ahead of their turn; with none, the calling thread extracts one
  // member after another by itself.
  unsigned workers = default_worker_count();
  Flush flush = Flush::none;
  // Called once the archive's directory is read and before anything is written, with the
  // members and the directories directly in the root that members go into or below (directory
  // members included), each once, in the order of the members, as the members name them.
  std::function<void(std::span<const ArchiveMember>, std::span<const std::filesystem::path>)>
      before_writing;
  // Where set, checks the archive as it was opened (its signature, say) on a thread of its own,
  // beside the decoding: it reads through a share of the open archive, so the bytes it checks
  // are the bytes the members are read from, with no second open that another file could slip
  // into. No member is placed until it returns: the workers decode ahead into pending files in
  // the root, and nothing else is made. Where it throws, its exception is what the extraction
  // throws, also where the extraction failed meanwhile (a failed check explains any other
  // failure), and the pending files are deleted.
  //
  // The check must read every byte of the archive through the source it is given, and the
  // extraction installs only bytes it read: every read is kept in a ReadLedger and compared with
  // the check's, and every member is decoded before the first is placed. An archive whose file
  // changed in between fails with Reason::archive_changed, with nothing placed. Workers decode
  // the members then, one at least. (A member that a worker could not decode, and that this
  // thread decodes once more after placing began, is compared as it is read; so are all where
  // the system starts no thread.)
  std::function<void(const ArchiveSource&)> check_archive;
  // Called once before the first member is placed, after check_archive returned: the last
  // moment to change the root before the archive's members go into it.
  std::function<void()> before_placing;
  // Called once after before_writing and the comparison of the free space, before anything is
  // written: deletes what stands in those of the directories directly in the root that
  // before_writing got which it gives (as before_writing got them), so that they hold nothing but
  // what this extraction writes, and that nothing reads them before it returned. They are the
  // extraction's staging area: the members that land there are written by the workers straight
  // to their names, in parallel, with no pending file and no rename, and their directories are
  // made ahead, in archive order (see staging_plan.hpp for the members that keep their turn). A
  // kill leaves files partly written there, and a failure the directories of later members: the
  // caller must use such a directory only after an extraction into it returned, and empty it
  // again before the next.
  std::function<std::vector<std::filesystem::path>()> clear_staging;
  // The bytes that clear_staging frees on the root's file system (an update that an earlier run
  // left where this one goes, say). Before any member is decoded, the sizes the members declare
  // are compared with the root's free space and these bytes together; more is refused as the
  // file system refuses a write that does not fit. Called once, after before_writing, where the
  // free space is known, before clear_staging.
  std::function<std::uint64_t()> freed_by_clearing;
  // Where set, takes the members that the archive's directory lists, before before_writing is
  // called, for the caller to keep.
  std::vector<ArchiveMember>* members = nullptr;
  // Called before each member's turn: its index, and how many members there are.
  std::function<void(std::size_t, std::size_t)> progress;
  // Names the archive in failures; its path where empty.
  std::string archive_name;
  // The extraction's door to the file system; the file system itself where null. A plan of it
  // (update-check's) makes the dry run: every member still read, decoded and checked, its data
  // discarded, by the same rules and in the same order, so that it fails exactly where the
  // extraction would, short of the file system's own failures.
  TreeStore* store = nullptr;
};

// The directories directly in the root that `members` go into or below, as
// ExtractOptions::before_writing gets them, for `os`.
std::vector<std::filesystem::path> top_directories(std::span<const ArchiveMember> members,
                                                   platform::Os os);
// Whether the member `name`, whose path parts are `parts`, goes into or below the directory
// parts[0] of the root: the rule of top_directories() for one member.
bool goes_into_top_directory(std::span<const std::string> parts, std::string_view name);

// Extracts every member of `archive` into `root` through options.store. Worker threads
// decode members ahead, each into a pending file; the calling thread commits them in
// central-directory order, renaming each over its target only once its CRC-32 and size matched. So
// whatever the number of workers, the result is that of extracting one member after another: when
// member k fails, the members before it stand in the root and nothing of those after it, and no
// target holds part of a member's data, even after a kill. What the central directory shows
// (check_members()) fails before the first member is written.
//
// With a flush other than Flush::none, everything written is on stable storage when this returns
// (not when it throws).
//
// Every failure of the archive or of the file system is thrown as a Failure carrying its reason
// and, where one was being read or written, the member: BadArchive for a damaged archive;
// Reason::device_name for a member that Windows would write into a device; Reason::file_system,
// with the platform's error and its text naming the path involved, for what the file system
// refuses. What the caller's own functions in the options throw (the archive's check, a refusal
// before writing) passes through as it is.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& root,
                     const ExtractOptions& options = {});

// Opens the archive at `archive` for extract_archive(), as it does, failures thrown as Failures;
// `name` stands for it in messages, its path where empty.
ArchiveSource open_archive(const std::filesystem::path& archive, const std::string& name = {});

// Extracts the archive that the caller opened and keeps (to delete it by its identity once it
// is installed, say). options.archive_name is unused: the source names the archive.
void extract_archive(ArchiveSource& archive, const std::filesystem::path& root,
                     const ExtractOptions& options = {});

// The dry run of an archive held in memory, into an empty root: every member read, checked and
// decoded as the extraction does, its data discarded; nothing is written. Throws what the
// extraction would for the same bytes into an empty root, short of the file system's own
// failures, all as Failures. Small buffers make the fuzzer exercise data that spans many.
void read_archive_in_memory(std::span<const unsigned char> bytes,
                            std::size_t buffer_size = MemberDecoder::BUFFER_SIZE);

}  // namespace zip
