// libFuzzer target for the rules that turn a stored member name into a target path: arbitrary
// bytes, read as a name flagged UTF-8 and as one in code page 437, through the rules of both
// platforms. Whatever the name, every target must lie inside the root, and the extraction's
// device-name check must refuse exactly the paths with a part that the device rule flags.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "zip/member_name.hpp"
#include "zip/member_path.hpp"

namespace {

using platform::Os;

void require(bool holds) {
  if (!holds) std::abort();
}

bool holds_any_of(std::string_view part, std::string_view characters) {
  return part.find_first_of(characters) != std::string_view::npos;
}

void check_parts(const std::vector<std::string>& parts, Os os) {
  for (const std::string& part : parts) {
    require(!part.empty() && part != "." && part != "..");
    require(!holds_any_of(part, std::string_view("/\0", 2)));
    if (os == Os::windows) {
      require(!holds_any_of(part, "\\:<>|\"?*"));
      require(part.back() != '.');
    }
  }
  // Refused on Windows only, and there for a device part and nothing else.
  const std::optional<std::string_view> device = zip::device_name_part(parts, os);
  if (os == Os::posix) {
    require(!device);
  } else {
    require(device.has_value() == std::any_of(parts.begin(), parts.end(), zip::is_device_name));
    require(!device || zip::is_device_name(*device));
  }
  if (os == Os::posix) {
    // Joined under a root, the path never climbs out of it.
    const std::filesystem::path root = "/root";
    std::filesystem::path target = root;
    for (const std::string& part : parts) target /= part;
    const std::filesystem::path relative = target.lexically_normal().lexically_relative(root);
    require(!relative.empty() && *relative.begin() != "..");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (const bool flagged_utf8 : {true, false}) {
    const std::optional<std::string> name = zip::decode_member_name(raw, flagged_utf8);
    if (!name) {
      require(flagged_utf8);  // code page 437 decodes every byte
      continue;
    }
    require(platform::is_valid_utf8(*name));
    require(name->find('\0') == std::string::npos);
    for (const Os os : {Os::posix, Os::windows}) check_parts(zip::member_path_parts(*name, os), os);
  }
  return 0;
}
