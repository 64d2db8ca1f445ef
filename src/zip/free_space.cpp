/*
 * Compares the bytes that members declare with the bytes free for them, and throws when they do
 * not fit. check_space adds what `freed` gives to the known free space, sums the members with
 * declared_size and lets space_shortfall decide and word the refusal. Both additions stop at MOST
 * instead of wrapping, so a huge claim cannot come out as a small need. available_space is a
 * separate query, whose result the caller hands to check_space.
 */
#include "zip/free_space.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/platform.hpp"
#include "zip/member_path.hpp"

namespace zip {

namespace {

constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();

// `bytes` rounded in the largest binary unit it reaches: "600 MiB", "5.4 GiB", "512 bytes".
std::string rounded_size(std::uint64_t bytes) {
  constexpr std::array<const char*, 6> UNITS = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  std::size_t unit = 0;
  double value = static_cast<double>(bytes) / 1024;
  // 629,145,600 bytes start as 614,400 KiB and stop at 600 MiB. The bound on `unit` keeps the
  // index inside UNITS.
  while (unit + 1 < UNITS.size() && value >= 1024) {
    value /= 1024;
    ++unit;
  }
  // Below ten, one decimal is kept: 5.4 gives 54 tenths, so "5.4". 9.96 rounds to 100 tenths and
  // prints as "10", not "10.0".
  const auto tenths = static_cast<std::uint64_t>(std::llround(value * 10));
  const std::string number = tenths < 100
                                 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)
                                 : std::to_string(static_cast<std::uint64_t>(std::llround(value)));
  return number + " " + UNITS[unit];
}

}  // namespace

std::uint64_t declared_size(std::span<const ArchiveMember> members) noexcept {
  std::uint64_t total = 0;
  for (const ArchiveMember& member : members) {
    if (names_directory(member.name)) continue;
    const std::uint64_t size = member.entry.uncompressed_size;
    // Compared by subtraction, because total + size could itself wrap before the test.
    total = size > MOST - total ? MOST : total + size;
  }
  return total;
}

std::optional<std::string> space_shortfall(std::uint64_t need, std::uint64_t available) {
  if (need <= available) return std::nullopt;
  std::string needed = rounded_size(need);
  std::string free = rounded_size(available);
  // 1025 bytes needed with 1024 free would both read "1.0 KiB", so the exact counts replace them.
  if (needed == free) {
    needed = std::to_string(need) + " bytes";
    free = std::to_string(available) + " bytes";
  }
  return "the archive needs " + needed + ", " + free + " are free";
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code reports failure without throwing, which becomes "unknown"
  // below.
  const std::filesystem::space_info space = std::filesystem::space(path, error);
  // The standard library gives the largest value for a figure the system did not give.
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(space.available);
}

void check_space(std::span<const ArchiveMember> members, const std::filesystem::path& root,
                 std::optional<std::uint64_t> available,
                 const std::function<std::uint64_t()>& freed) {
  // Unknown space lets the extraction go on, and `freed` is not called.
  if (!available) return;
  if (freed) {
    const std::uint64_t more = freed();
    *available = more > MOST - *available ? MOST : *available + more;
  }
  if (const std::optional<std::string> shortfall =
          space_shortfall(declared_size(members), *available)) {
    // Worded as the file system words its refusals: "<path>: No space left on device".
    platform::throw_path_error(std::make_error_code(std::errc::no_space_on_device),
                               platform::to_utf8(root) + " (" + *shortfall + ")");
  }
}

}  // namespace zip
