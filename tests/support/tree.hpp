// Snapshots of directory trees, which the tests compare whole: before and after a run, against
// an expected table, or against another extraction of the same archive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_cwd.hpp"

namespace test_support {

// A tree as relative path (UTF-8, forward slashes) -> what stands there: "dir",
// "file:<content>", "link:<target>" or "special" (a pipe, a socket, a device).
using Tree = std::map<std::string, std::string>;

// A path as UTF-8 text with forward slashes, whatever the platform's own separator and encoding.
inline std::string generic_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

// The tree under `root`, links not followed, leaving out the top-level names in `skip`.
inline Tree tree_of(const std::filesystem::path& root, const std::vector<std::string>& skip = {}) {
  namespace fs = std::filesystem;
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it.depth() == 0 &&
        std::ranges::find(skip, generic_utf8(it->path().filename())) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    // Lexically: fs::relative would resolve a link to the path of its target.
    const std::string relative = generic_utf8(it->path().lexically_relative(root));
    if (it->is_symlink()) {
      tree[relative] = "link:" + generic_utf8(fs::read_symlink(it->path()));
    } else if (it->is_directory()) {
      tree[relative] = "dir";
    } else if (it->is_regular_file()) {
      tree[relative] = "file:" + read_all(it->path());
    } else {
      tree[relative] = "special";  // never opened: reading a pipe would wait for a writer
    }
  }
  return tree;
}

// 64-bit FNV-1a of `text`, going on from `hash`.
inline std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xCBF29CE484222325U) {
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3U;
  return hash;
}

// `hash` as 16 hexadecimal digits.
inline std::string hex64(std::uint64_t hash) {
  std::string hex(16, '0');
  for (auto digit = hex.rbegin(); digit != hex.rend(); ++digit, hash >>= 4U) {
    *digit = "0123456789abcdef"[hash & 0xFU];
  }
  return hex;
}

// An entry's value for a failure message: a long file content cut short, with its size and
// hash, so that two contents alike at their start still read differently.
inline std::string shown(const std::string& value) {
  constexpr std::size_t LONGEST = 80;
  if (value.size() <= LONGEST) return value;
  return value.substr(0, LONGEST) + "... (" + std::to_string(value.size()) +
         " characters, FNV-1a " + hex64(fnv1a(value)) + ")";
}

// The entries in which `actual` differs from `expected`, one per line, for a failure message.
inline std::string tree_difference(const Tree& actual, const Tree& expected) {
  std::string text;
  for (const auto& [path, value] : actual) {
    const auto found = expected.find(path);
    if (found == expected.end()) {
      text += "\n  unexpected " + path + " (" + shown(value) + ")";
    } else if (found->second != value) {
      text += "\n  " + path + " is " + shown(value) + " instead of " + shown(found->second);
    }
  }
  for (const auto& [path, value] : expected) {
    if (!actual.contains(path)) text += "\n  missing " + path + " (" + shown(value) + ")";
  }
  return text;
}

}  // namespace test_support
