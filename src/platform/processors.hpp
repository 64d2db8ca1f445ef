// The processors that this process may use: what its affinity allows, and what a cgroup's CPU
// quota leaves of them. std::thread::hardware_concurrency() counts every processor of the machine,
// also those a process pinned elsewhere, or held to a quota, never gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The processors in this process's affinity mask (sched_getaffinity on Linux, the process
// affinity mask on Windows); 0 where it cannot be read.
unsigned usable_processors() noexcept;

// The processors' worth of time that a cgroup v2 CPU quota gives this process: the smallest quota
// of its cgroup and of those above it (cpu.max). None where no quota is set, and on a system
// without cgroups (Windows).
std::optional<double> cpu_quota() noexcept;

// ---- pure rules, for every host ----

// The quota that the text of a cgroup v2 `cpu.max` file ("<quota> <period>", microseconds, or
// "max <period>") sets, in processors; none for "max" and for text that is no such line.
std::optional<double> parse_cpu_max(std::string_view text) noexcept;

// The cgroup v2 path of a process from the text of its /proc/<pid>/cgroup (the line "0::<path>");
// none where it has no such line.
std::optional<std::string> parse_cgroup_path(std::string_view text);

}  // namespace platform
