#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/processors.hpp"

namespace platform {

unsigned usable_processors() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0) return 0;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
}

// Windows keeps no cgroups; a job object's CPU rate is not read.
std::optional<double> cpu_quota() noexcept {
  return std::nullopt;
}

}  // namespace platform
