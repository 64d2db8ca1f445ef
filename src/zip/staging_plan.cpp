#include "zip/staging_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace zip {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether folded_part() leaves `part` as it is: the common case, which needs no copy.
bool is_folded(std::string_view part) {
  if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return false;
  return std::ranges::none_of(part, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The entries the members name, folded, as a tree: each entry by its directory's entry and its
// folded name. An archive of 100,000 members names each entry once or a few times, so lookups
// hash one short name and copy nothing.
class FoldedTree {
 public:
  static constexpr std::uint32_t ROOT = 0;

  FoldedTree() : entries_(1) {}

  // The entry `part` in the directory `parent`, added where new.
  std::uint32_t child(std::uint32_t parent, std::string_view part) {
    std::string_view name = part;
    if (!is_folded(part)) name = folded_.emplace_back(folded_part(part));
    const auto [found, added] =
        ids_.try_emplace(Key{parent, name}, static_cast<std::uint32_t>(entries_.size()));
    if (added) entries_.push_back({.parent = parent});
    return found->second;
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }
  void use_as_file(std::uint32_t id) { ++entries_[id].files; }
  void use_as_directory(std::uint32_t id) { entries_[id].directory = true; }
  std::uint32_t parent(std::uint32_t id) const { return entries_[id].parent; }
  // Whether two members name the entry as files, or one as a file and one as a directory.
  bool meets_another(std::uint32_t id) const {
    const Entry& entry = entries_[id];
    return entry.files > 1 || (entry.files == 1 && entry.directory);
  }

 private:
  struct Entry {
    std::uint32_t parent = ROOT;
    unsigned files = 0;
    bool directory = false;
  };
  struct Key {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<std::string_view>{}(key.name) * 31 + key.parent;
    }
  };

  std::vector<Entry> entries_;
  std::unordered_map<Key, std::uint32_t, KeyHash> ids_;
  std::deque<std::string> folded_;  // the folded names that differ from the members' parts
};

// How many parts of its directory the member needs made.
std::size_t directory_depth(const StagedPath& member) {
  if (member.directory) return member.parts.size();
  return member.parts.empty() ? 0 : member.parts.size() - 1;
}

bool is_staging(std::span<const std::string> staging, const StagedPath& member) {
  return std::ranges::find(staging, member.parts.front()) != staging.end();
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
  FoldedTree tree;
  // Per member, the entry it names; for one refused, none.
  constexpr std::uint32_t NONE = UINT32_MAX;
  std::vector<std::uint32_t> named(members.size(), NONE);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const StagedPath& member = members[i];
    if (member.refused || member.parts.empty()) continue;
    if (has_unmodelled_part(member.parts)) return plan;
    // A staging directory spelt otherwise is the same directory on a folding file system, made
    // in its turn: nothing goes ahead of it.
    if (!is_staging(staging, member) && staging_tops.contains(folded_part(member.parts.front()))) {
      return plan;
    }
    const std::size_t depth = directory_depth(member);
    std::uint32_t id = FoldedTree::ROOT;
    for (std::size_t level = 0; level < member.parts.size(); ++level) {
      id = tree.child(id, member.parts[level]);
      if (level < depth) tree.use_as_directory(id);
    }
    if (!member.directory) tree.use_as_file(id);
    named[i] = id;
  }
  // Per entry, its depth, and how many levels from the top down to it (it included) meet no other
  // member: the directories made ahead of a member whose directory it is. A parent comes before
  // its children.
  std::vector<std::size_t> depth_of(tree.size(), 0);
  std::vector<std::size_t> clear_of(tree.size(), 0);
  for (std::uint32_t id = 1; id < tree.size(); ++id) {
    const std::uint32_t parent = tree.parent(id);
    depth_of[id] = depth_of[parent] + 1;
    const bool clear_above = clear_of[parent] == depth_of[parent];
    clear_of[id] = clear_above && !tree.meets_another(id) ? depth_of[id] : clear_of[parent];
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const StagedPath& member = members[i];
    if (named[i] == NONE || !is_staging(staging, member)) continue;
    const std::size_t depth = directory_depth(member);
    const std::size_t ahead = clear_of[member.directory ? named[i] : tree.parent(named[i])];
    plan.ahead[i] = ahead;
    plan.in_place[i] = !member.directory && member.parts.size() >= 2 && ahead == depth &&
                       !tree.meets_another(named[i]);
  }
  return plan;
}

}  // namespace zip
