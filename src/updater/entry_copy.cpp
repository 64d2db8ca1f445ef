#include "updater/entry_copy.hpp"

#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "updater/fs_failure.hpp"

namespace fs = std::filesystem;

namespace updater {

namespace {

void copy_times_and_permissions(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  throw_if_failed(error, source);
  throw_if_failed(platform::copy_modification_time(source, target), target);
  fs::permissions(target, status.permissions(), fs::perm_options::replace, error);
  throw_if_failed(error, target);
}

void copy_link(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const fs::path link_target = fs::read_symlink(source, error);
  throw_if_failed(error, source);
  // Windows tells links to directories from links to files; elsewhere both calls are the same.
  if (fs::is_directory(source, error)) {
    fs::create_directory_symlink(link_target, target, error);
  } else {
    fs::create_symlink(link_target, target, error);
  }
  throw_if_failed(error, target);
}

void copy_regular_file(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::none, error);
  throw_if_failed(error, source);
  copy_times_and_permissions(source, target);
}

void copy_directory(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (!fs::create_directory(target, error) && !error) {
    error = std::make_error_code(std::errc::file_exists);
  }
  throw_if_failed(error, target);

  std::vector<fs::path> names;
  for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  throw_if_failed(error, source);
  for (const fs::path& name : names) copy_entry(source / name, target / name);
  // Set last, so that a read-only directory is filled first and the copying of its content
  // leaves its modification time alone.
  copy_times_and_permissions(source, target);
}

}  // namespace

void copy_entry(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(source, error);
  throw_if_failed(error, source);
  switch (status.type()) {
    case fs::file_type::symlink:
      copy_link(source, target);
      break;
    case fs::file_type::directory:
      copy_directory(source, target);
      break;
    case fs::file_type::regular:
      copy_regular_file(source, target);
      break;
    default:
      // A named pipe, socket or device has no content to copy, and opening a pipe to read it
      // would wait for a writer that never comes.
      throw_if_failed(std::make_error_code(std::errc::operation_not_supported), source);
      break;
  }
}

}  // namespace updater
