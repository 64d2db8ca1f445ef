#include "updater/updater_run.hpp"

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "platform/platform.hpp"
#include "updater/file_system_world.hpp"
#include "updater/run_log.hpp"

namespace updater {

bool unpack_update(const Constants& constants, const RunOptions& options) {
  const std::filesystem::path archive = platform::to_fs_path(constants.UPDATE_ZIP);
  FileSystemWorld world(platform::to_fs_path(constants.ROOT_DIR), archive);
  return install_update(world, constants, archive, options).installed();
}

int main(const Constants& constants, const RunOptions& options) {
  const std::filesystem::path archive = platform::to_fs_path(constants.UPDATE_ZIP);
  // Holds the install root's lock to the end of the run.
  FileSystemWorld world(platform::to_fs_path(constants.ROOT_DIR), archive);
  return run_updater(world, constants, archive, options);
}

int run_program(const RunOptions& options) {
  std::string root_dir;
  try {
    root_dir = platform::to_utf8(platform::executable_path().parent_path());
  } catch (const std::exception& failure) {
    note_error(std::string("Install root not found: ") + failure.what());
    return EXIT_FAILURE;
  }
  return main(constants_for(std::move(root_dir)), options);
}

}  // namespace updater
