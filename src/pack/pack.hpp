// update-pack's work: a game build made into update.zip for the updater, with its signature, and
// proven by update-check's own run before it takes the output's name. The archive holds one
// folder, UPDATE_PREFIX followed by the version given, laid out like the install root; with a
// last release, only the top-level entries that changed, each whole, as the merge replaces them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/build_tree.hpp"

namespace pack {

// A refusal with update-check's report of the archive that was refused, where it got that far.
class ProofRefusal : public Refusal {
 public:
  ProofRefusal(const std::string& what, std::string report)
      : Refusal(what), report_(std::move(report)) {}
  const std::string& report() const noexcept { return report_; }

 private:
  std::string report_;
};

struct PackOptions {
  std::filesystem::path build;
  std::optional<std::filesystem::path> since;  // the last release, laid out as installed
  std::filesystem::path output;
  std::optional<std::filesystem::path> key;  // a minisign secret key file
  // Asked for the key's password, where it is encrypted.
  std::function<std::optional<std::string>()> password;
  std::string version;  // after "tarnwick_update_"; empty: the bare prefix
  // Top-level names of the players' data and of the updater's own that are packed all the same.
  std::vector<std::string> included;
  std::int64_t member_time = 0;  // seconds since 1970, UTC
  std::uint64_t signing_time = 0;
  unsigned workers = 1;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct PackResult {
  std::string folder;
  std::vector<std::string> packed;       // top-level entries packed
  std::vector<std::string> not_removed;  // only the last release has them
  std::size_t members = 0;
  std::string report;                          // update-check's, of the archive written
  std::optional<std::string> trusted_comment;  // where signed
};

// The folder name for `version`; throws Refusal where the version breaks a name rule.
std::string update_folder_name(const std::string& version);

// Makes the update. Throws Refusal (ProofRefusal where update-check's run refused the archive)
// and the failures of the file system; on every failure nothing is left at the output's name or
// beside it that was not there before.
PackResult pack_update(const PackOptions& options);

}  // namespace pack
