#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/processors.hpp"

#ifdef __linux__
#include <sched.h>
#endif

#include <filesystem>

namespace platform {

namespace {

// The text of a small file of the kernel's; none where it cannot be read.
std::optional<std::string> read_kernel_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

unsigned usable_processors() noexcept {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
#else
  return 0;
#endif
}

std::optional<double> cpu_quota() noexcept {
  try {
    const std::optional<std::string> membership = read_kernel_file("/proc/self/cgroup");
    if (!membership) return std::nullopt;
    const std::optional<std::string> path = parse_cgroup_path(*membership);
    if (!path) return std::nullopt;
    const std::filesystem::path mount = "/sys/fs/cgroup";
    std::filesystem::path group = (mount / std::filesystem::path(*path).relative_path());
    std::optional<double> smallest;
    // From the process's cgroup up to the mount's root, which in a cgroup namespace (a container)
    // is the namespace's own cgroup and may carry the container's quota.
    while (true) {
      if (const std::optional<std::string> text = read_kernel_file(group / "cpu.max")) {
        if (const std::optional<double> quota = parse_cpu_max(*text)) {
          if (!smallest || *quota < *smallest) smallest = quota;
        }
      }
      if (group == mount || !group.has_relative_path() || group.parent_path() == group) break;
      group = group.parent_path();
    }
    return smallest;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace platform
