#include "updater/merge_journal.hpp"

#include <system_error>

#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "updater/fs_failure.hpp"

namespace fs = std::filesystem;

namespace updater {

namespace {

fs::path journal_path(const fs::path& work_dir) {
  return work_dir / platform::to_fs_path(MERGE_JOURNAL);
}

}  // namespace

std::vector<fs::path> read_journal(const fs::path& work_dir) {
  const fs::path journal = journal_path(work_dir);
  std::error_code error;
  std::vector<fs::path> names;
  if (platform::entry_type(journal, error) == platform::EntryType::directory) {
    error = platform::list_directory(journal, names);
  }
  throw_if_failed(error, journal);
  return names;
}

void record_in_journal(const fs::path& work_dir, std::span<const fs::path> names) {
  const fs::path journal = journal_path(work_dir);
  std::error_code error;
  fs::create_directory(platform::extended_length_path(journal), error);
  throw_if_failed(error, journal);
  for (const fs::path& name : names) {
    fs::create_directory(platform::extended_length_path(journal / name), error);
    throw_if_failed(error, journal / name);
  }
  throw_if_failed(platform::flush_entry(journal), journal);
}

std::error_code remove_journal(const fs::path& work_dir) {
  const fs::path journal = journal_path(work_dir);
  std::error_code error;
  if (platform::entry_type(journal, error) != platform::EntryType::directory) {
    return error ? error : platform::remove_entry(journal);
  }
  std::vector<fs::path> names;
  if ((error = platform::list_directory(journal, names))) return error;
  for (const fs::path& name : names) {
    // A record holds nothing; anything else put there goes as a whole.
    if (platform::remove_entry(journal / name) && (error = platform::remove_tree(journal / name))) {
      return error;
    }
  }
  return platform::remove_entry(journal);
}

}  // namespace updater
