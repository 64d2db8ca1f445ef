// Two independent pieces of update-check's work at once: after the dry run the report's work
// on Linux's rules and on Windows' rules needs nothing from each other, and the machine's
// processors are free again.
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace check {

// Runs `other` on a thread of its own and `here` on this one, and returns once both have; the
// first exception of the two is thrown on. Where the system starts no thread, both run here.
template <typename Here, typename Other>
void side_by_side(Here&& here, Other&& other) {
  std::exception_ptr other_failure;
  std::thread thread;
  try {
    thread = std::thread([&] {
      try {
        other();
      } catch (...) {
        other_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    here();
    other();
    return;
  }
  std::exception_ptr here_failure;
  try {
    here();
  } catch (...) {
    here_failure = std::current_exception();
  }
  thread.join();
  if (here_failure) std::rethrow_exception(here_failure);
  if (other_failure) std::rethrow_exception(other_failure);
}

}  // namespace check
