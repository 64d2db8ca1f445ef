#include "updater/merge.hpp"

#include <stdexcept>
#include <system_error>

#include "platform/platform.hpp"
#include "updater/entry_copy.hpp"
#include "updater/fs_failure.hpp"

namespace fs = std::filesystem;

namespace updater {

namespace {

constexpr std::string_view REPLACED_DIR = "replaced";
constexpr std::string_view INCOMING_DIR = "incoming";

// The names in `folder`, in listing order, hidden ones included.
std::vector<fs::path> list_names(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  throw_if_failed(error, folder);
  return names;
}

void rename_entry(const fs::path& from, const fs::path& to) {
  throw_if_failed(platform::rename_entry(from, to), from);
}

void remove_tree(const fs::path& path) {
  throw_if_failed(platform::remove_tree(path), path);
}

bool is_link_to_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_symlink(path, ignored) && fs::is_directory(path, ignored);
}

}  // namespace

std::vector<std::string> find_update_folders(const fs::path& root) {
  std::vector<std::string> folders;
  for (const fs::path& name : list_names(root)) {
    std::string text = platform::to_utf8(name);
    std::error_code ignored;
    if (text.starts_with(UPDATE_PREFIX) && fs::is_directory(root / name, ignored)) {
      folders.push_back(std::move(text));
    }
  }
  return folders;
}

void merge_update_folder(const fs::path& folder, const fs::path& root) {
  const fs::path work_dir = root / MERGE_WORK_DIR;
  for (const fs::path& name : list_names(folder)) {
    if (name == work_dir.filename()) {
      throw std::runtime_error(platform::to_utf8(folder / name) +
                               ": this name is reserved for the updater's own use");
    }
    replace_entry(folder / name, root / name, work_dir);
  }
}

void replace_entry(const fs::path& source, const fs::path& destination, const fs::path& work_dir) {
  // A link to a directory may lead out of the install root; it is refused rather than
  // replaced, as removing a directory never follows a link.
  if (is_link_to_directory(destination)) {
    throw std::runtime_error(platform::to_utf8(destination) +
                             ": cannot remove a symbolic link to a directory");
  }
  const fs::path replaced = work_dir / REPLACED_DIR;
  const fs::path aside = replaced / destination.filename();
  const fs::path staging = work_dir / INCOMING_DIR / destination.filename();

  const bool has_old = entry_present(destination);
  if (has_old) {
    std::error_code error;
    fs::create_directories(replaced, error);
    throw_if_failed(error, replaced);
    error = platform::rename_entry(destination, aside);
    if (error) {
      (void)platform::remove_tree(work_dir);
      throw_if_failed(error, destination);
    }
  }

  try {
    move_entry(source, destination, staging);
  } catch (...) {
    std::error_code error;
    if (has_old) error = platform::rename_entry(aside, destination);
    // Where the old entry could not be put back it stays in the work directory, for the next
    // run to restore.
    if (!error) (void)platform::remove_tree(work_dir);
    throw;
  }

  if (has_old) remove_tree(aside);
  remove_tree(work_dir);
}

void move_entry(const fs::path& source, const fs::path& destination, const fs::path& staging) {
  if (!platform::rename_entry(source, destination)) return;
  move_by_copy(source, destination, staging);
}

void move_by_copy(const fs::path& source, const fs::path& destination, const fs::path& staging) {
  std::error_code error;
  fs::create_directories(staging.parent_path(), error);
  throw_if_failed(error, staging.parent_path());
  remove_tree(staging);
  try {
    copy_entry(source, staging);
    // The source goes before the copy is moved in, so that a failure here leaves the
    // destination empty for the old entry to return to.
    remove_tree(source);
  } catch (...) {
    (void)platform::remove_tree(staging);
    throw;
  }
  rename_entry(staging, destination);
}

void recover_interrupted_merge(const fs::path& root) {
  const fs::path work_dir = root / MERGE_WORK_DIR;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(work_dir, error);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) {
    // Not the updater's: nothing inside it is looked at, and it is cleared out of the way.
    throw_if_failed(platform::remove_entry(work_dir), work_dir);
    return;
  }

  remove_tree(work_dir / INCOMING_DIR);
  const fs::path replaced = work_dir / REPLACED_DIR;
  if (entry_present(replaced)) {
    for (const fs::path& name : list_names(replaced)) {
      if (entry_present(root / name)) {
        remove_tree(replaced / name);
      } else {
        rename_entry(replaced / name, root / name);
      }
    }
  }
  remove_tree(work_dir);
}

}  // namespace updater
