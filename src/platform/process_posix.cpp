// Process operations of the platform layer on POSIX systems (Linux).
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared in C++ mode

namespace platform {

namespace {

// The spawn's file actions, destroyed however the start ends.
class SpawnActions {
 public:
  SpawnActions() {
    if (const int error = posix_spawn_file_actions_init(&actions_); error != 0) {
      throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
    }
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

void check_spawn_setup(int error, std::string_view path) {
  if (error != 0) throw_path_error(std::error_code(error, std::generic_category()), path);
}

}  // namespace

std::filesystem::path executable_path() {
  // The kernel's link to the running image: absolute, with every symbolic link resolved.
  constexpr const char* self = "/proc/self/exe";
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink(self, error);
  if (error) throw_path_error(error, self);
  return path;
}

void make_executable(const std::filesystem::path& path) {
  // chmod follows a symbolic link and replaces every mode bit, so set-user-ID, set-group-ID,
  // sticky and group/other write bits are all cleared.
  if (::chmod(path.c_str(), 0755) != 0) throw_path_error(last_error(), to_utf8(path));
}

void start_program(const std::filesystem::path& program,
                   const std::filesystem::path& working_directory) {
  const std::string program_text = to_utf8(program);
  SpawnActions actions;
  check_spawn_setup(posix_spawn_file_actions_addchdir_np(actions.get(), working_directory.c_str()),
                    to_utf8(working_directory));
  // Only the standard streams pass to the program: every other descriptor is closed in the
  // child, also those the updater inherited from its own parent without close-on-exec.
  check_spawn_setup(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
                    program_text);

  std::string argument = program.native();
  char* argv[] = {argument.data(), nullptr};
  pid_t child = 0;
  // glibc's posix_spawn reports a failed chdir or exec (no permission, exec format error, a
  // directory) through its result, so a start that did not happen is never taken for success.
  const int error = posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv, environ);
  if (error != 0) throw_path_error(std::error_code(error, std::generic_category()), program_text);
  // The game runs on independently: it is neither waited for nor signalled.
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void pause_seconds(unsigned seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::error_code not_a_program_error() {
  return std::make_error_code(std::errc::executable_format_error);
}

}  // namespace platform
