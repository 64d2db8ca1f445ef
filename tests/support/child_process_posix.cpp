/*
 * Starts a child with posix_spawn and follows it until its end is collected. The constructor
 * queues the directory, stream and descriptor changes as file actions, which the child carries out
 * before the program runs. The first wait() stores how the child ended, and the other methods
 * check that before they touch the process id.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace test_support {

namespace {

// The posix_spawn functions return their error number instead of setting errno, so the result
// itself is tested.
void check(int error, const char* what) {
  if (error != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(error));
}

// The caller's environment with `added` set in it.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    // The equals sign belongs to the comparison: adding HOME drops HOME=/root but keeps
    // HOMEDIR=/x.
    for (const auto& [name, value] : added) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into `words`, which must outlive them unchanged; the closing null ends the
// list for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const ProcessSetup& setup) {
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  int source_fd = -1;
  try {
    // Actions run in the order added, so relative stream paths below resolve against this
    // directory.
    check(posix_spawn_file_actions_addchdir_np(&actions, setup.working_directory.c_str()),
          "addchdir");
    if (setup.out) {
      check(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.out->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644),
            "addopen");
    }
    if (setup.err) {
      check(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.err->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644),
            "addopen");
    }
    if (setup.leaked_descriptor) {
      source_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (source_fd < 0) throw std::runtime_error("cannot open /dev/null");
      // dup2 in the child gives the new number without close-on-exec.
      check(posix_spawn_file_actions_adddup2(&actions, source_fd, *setup.leaked_descriptor),
            "adddup2");
    }
    std::vector<std::string> words = setup.command;
    std::vector<char*> argv = pointers_to(words);
    std::vector<std::string> environment = environment_with(setup.environment);
    std::vector<char*> envp = pointers_to(environment);
    check(posix_spawn(&pid_, words.at(0).c_str(), &actions, nullptr, argv.data(), envp.data()),
          "posix_spawn");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the actions and the descriptor are
    // released here.
    posix_spawn_file_actions_destroy(&actions);
    if (source_fd >= 0) ::close(source_fd);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (source_fd >= 0) ::close(source_fd);
}

ChildProcess::~ChildProcess() {
  if (end_) return;
  kill();
  wait();
}

void ChildProcess::kill() {
  // Once wait() has reaped the child, its number may belong to another process.
  if (!end_) ::kill(pid_, SIGKILL);
}

ProcessEnd ChildProcess::wait() {
  if (end_) return *end_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // An end by signal is given as 128 plus its number: SIGKILL (9) gives 137, SIGSEGV (11) gives
  // 139.
  end_ = WIFEXITED(status) ? ProcessEnd{false, WEXITSTATUS(status)}
                           : ProcessEnd{WTERMSIG(status) == SIGKILL, 128 + WTERMSIG(status)};
  return *end_;
}

}  // namespace test_support
