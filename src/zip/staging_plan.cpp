#include "zip/staging_plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zip {

namespace {

// How members use an entry, by its folded path.
struct Use {
  unsigned files = 0;
  bool directory = false;
};

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The folded paths of the first 1, 2, ... `parts.size()` parts of a member, '/'-joined.
std::vector<std::string> folded_prefixes(std::span<const std::string> parts) {
  std::vector<std::string> prefixes;
  prefixes.reserve(parts.size());
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path.push_back('/');
    path += folded_part(part);
    prefixes.push_back(path);
  }
  return prefixes;
}

// How many parts of its directory the member needs made.
std::size_t directory_depth(const StagedPath& member) {
  if (member.directory) return member.parts.size();
  return member.parts.empty() ? 0 : member.parts.size() - 1;
}

}  // namespace

std::string folded_part(std::string_view part) {
  std::string folded(part);
  for (char& c : folded) {
    if (is_ascii_letter(c)) c = static_cast<char>(c | 0x20);
  }
  while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
  return folded;
}

bool has_unmodelled_part(std::span<const std::string> parts) {
  return std::ranges::any_of(parts, [](const std::string& part) {
    return std::ranges::any_of(part, [](char c) { return c == '~' || (c & 0x80) != 0; });
  });
}

StagingPlan plan_staging(std::span<const StagedPath> members,
                         std::span<const std::string> staging) {
  StagingPlan plan{std::vector<std::size_t>(members.size(), 0),
                   std::vector<bool>(members.size(), false)};
  if (staging.empty()) return plan;
  std::unordered_set<std::string> staging_tops;  // folded
  for (const std::string& top : staging) staging_tops.insert(folded_part(top));
  std::unordered_map<std::string, Use> uses;
  std::vector<std::vector<std::string>> prefixes(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const StagedPath& member = members[i];
    if (member.refused || member.parts.empty()) continue;
    if (has_unmodelled_part(member.parts)) return plan;
    prefixes[i] = folded_prefixes(member.parts);
    // A staging directory spelt otherwise is the same directory on a folding file system, made
    // in its turn: nothing goes ahead of it.
    if (staging_tops.contains(prefixes[i].front()) &&
        std::ranges::find(staging, member.parts.front()) == staging.end()) {
      return plan;
    }
    const std::size_t depth = directory_depth(member);
    for (std::size_t level = 0; level < depth; ++level) uses[prefixes[i][level]].directory = true;
    if (!member.directory) ++uses[prefixes[i].back()].files;
  }
  const auto meets_another = [&uses](const std::string& path) {
    const Use& use = uses[path];
    return use.files > 1 || (use.files == 1 && use.directory);
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    const StagedPath& member = members[i];
    if (prefixes[i].empty()) continue;
    if (std::ranges::find(staging, member.parts.front()) == staging.end()) continue;
    const std::size_t depth = directory_depth(member);
    std::size_t ahead = 0;
    while (ahead < depth && !meets_another(prefixes[i][ahead])) ++ahead;
    plan.ahead[i] = ahead;
    plan.in_place[i] = !member.directory && member.parts.size() >= 2 && ahead == depth &&
                       !meets_another(prefixes[i].back());
  }
  return plan;
}

}  // namespace zip
