// Test fixture support: a fresh temporary directory that becomes the working directory for the
// lifetime of the object, and small file helpers for reading back what the code wrote.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace test_support {

// Creates a unique directory under the system's temporary directory and removes it (with
// everything in it) on destruction. Its path is canonical, as the programs under test see it
// (the updater finds its install root from its own, resolved, path).
class TempDir {
 public:
  // create_directory makes the directory only when the name is free, so parallel test
  // programs never share one; Windows has no mkdtemp.
  TempDir() {
    const std::filesystem::path base =
        std::filesystem::canonical(std::filesystem::temp_directory_path());
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32U) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / ("tarnwick-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) {
        path_ = std::move(candidate);
        return;
      }
    }
    throw std::runtime_error("no free temporary directory name under " + base.string());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only directories behind (and on Windows read-only files, which
    // cannot be deleted); make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      const bool writable_kind = it->is_directory(ignored) || it->is_regular_file(ignored);
      if (writable_kind && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh temporary directory that is the working directory until destruction.
class TempCwd {
 public:
  TempCwd() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;
  ~TempCwd() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  // In blocks: a character at a time took most of the kill tests' time under the sanitizers,
  // which read whole installs of many megabytes after each kill.
  std::string content;
  std::array<char, std::size_t{1} << 16U> block{};
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    content.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return content;
}

inline void write_all(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  out << content;
}

// The lines of a file without their line feeds; no lines when the file is missing.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when running as root, where permission-denied cases cannot be produced. Windows has no
// such user.
inline bool running_as_root() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

}  // namespace test_support
