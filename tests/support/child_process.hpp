// Starting a program of the tests as a child process, with the platform's own API (posix_spawn,
// or CreateProcessW on Windows, never a shell): its working directory, its standard streams sent
// to files, a handle it inherits without having opened it, waiting for it and killing it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// How a child ended.
struct ProcessEnd {
  bool killed = false;  // ended by ChildProcess::kill(), not by itself
  int exit_status = -1;
};

struct ProcessSetup {
  // The program and its arguments; the program is named by its path, never searched for.
  std::vector<std::string> command;
  std::filesystem::path working_directory;
  // Files the standard output and error go to; left alone when not given.
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> err;
  // A descriptor that the child gets open without having opened it, as if its parent leaked
  // it: this number, open on /dev/null without close-on-exec. On Windows the number is not
  // chosen: an inheritable handle of a file of its own is passed on, and the child's
  // environment names it in TARNWICK_TEST_LEAKED_HANDLE (the value) and
  // TARNWICK_TEST_LEAKED_FILE (the file).
  std::optional<int> leaked_descriptor;
  // Variables added to the child's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

class ChildProcess {
 public:
  // Starts the child; throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const ProcessSetup& setup);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child and waits for it if it is still running.
  ~ChildProcess();

  // Kills the child at once (SIGKILL; TerminateProcess on Windows) unless it has ended.
  void kill();
  // Waits for the child to end.
  ProcessEnd wait();

 private:
#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
  std::optional<ProcessEnd> end_;
};

// Runs the child to its end.
inline ProcessEnd run_to_end(const ProcessSetup& setup) {
  ChildProcess child(setup);
  return child.wait();
}

}  // namespace test_support
