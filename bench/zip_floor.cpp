// The two floors of an installation, measured apart so the updater can be compared with them:
//
//   zip_floor --decode-only ARCHIVE      reads and decodes every member with the updater's own
//                                        reader, checking sizes and CRC-32, and writes nothing;
//   zip_floor --write-only ARCHIVE DIR [THREADS]
//                                        writes the same files with the same sizes (from one
//                                        buffer, in large writes) under the fresh directory DIR,
//                                        creating the same directories first, and decodes
//                                        nothing; with THREADS, the files are opened, written and
//                                        closed on that many threads, claiming runs of 64 in
//                                        archive order (the physical floor of N workers);
//   zip_floor --hash-only ARCHIVE        hashes the archive on one thread as the updater checks
//                                        a signed one (BLAKE2b-512, the updater's own code).
//
// The caller times the whole process, as it times the updater. Prints the member count and byte
// total on standard error so a run can be checked against the archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/platform.hpp"
#include "updater/update_signature.hpp"
#include "zip/archive_source.hpp"
#include "zip/codecs.hpp"
#include "zip/member_path.hpp"
#include "zip/reader.hpp"

namespace {

namespace fs = std::filesystem;

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

Totals decode_only(const fs::path& archive) {
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
  zip::MemberDecoder decoder;
  Totals totals;
  const zip::DataSink count = [&totals](std::span<const unsigned char> bytes) {
    totals.bytes += bytes.size();
  };
  for (const zip::ArchiveMember& member : zip::read_members(source)) {
    if (zip::names_directory(member.name)) continue;
    decoder.decode(source, zip::open_member(source, member), member, count);
    ++totals.files;
  }
  return totals;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

void write_file(const fs::path& path, std::uint64_t size, std::span<const unsigned char> buffer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(path.string());
  while (size > 0) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    const ssize_t written = ::write(fd, buffer.data(), chunk);
    if (written <= 0) fail(path.string());
    size -= static_cast<std::uint64_t>(written);
  }
  if (::close(fd) != 0) fail(path.string());
}

struct FileToWrite {
  fs::path path;
  std::uint64_t size;
};

// Writes `files` on `threads` threads, each claiming the next run of 64 files.
void write_files(const std::vector<FileToWrite>& files, unsigned threads) {
  const std::vector<unsigned char> buffer(zip::MemberDecoder::BUFFER_SIZE, 0x5a);
  constexpr std::size_t RUN = 64;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failure_mutex;
  const auto work = [&] {
    try {
      for (std::size_t first = next.fetch_add(RUN); first < files.size() && !failed;
           first = next.fetch_add(RUN)) {
        for (std::size_t i = first; i < std::min(first + RUN, files.size()); ++i) {
          write_file(files[i].path, files[i].size, buffer);
        }
      }
    } catch (const std::exception& error) {
      const std::lock_guard lock(failure_mutex);
      failure = error.what();
      failed = true;
    }
  };
  std::vector<std::thread> running;
  for (unsigned i = 1; i < threads; ++i) running.emplace_back(work);
  work();
  for (std::thread& thread : running) thread.join();
  if (failed) throw std::runtime_error(failure);
}

Totals write_only(const fs::path& archive, const fs::path& directory, unsigned threads) {
  // Only the central directory is read; the bytes written come from one buffer.
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
  std::vector<FileToWrite> files;
  std::unordered_set<std::string> made;
  Totals totals;
  for (const zip::ArchiveMember& member : zip::read_members(source)) {
    const std::vector<std::string> parts = zip::member_path_parts(member.name, platform::host_os);
    if (parts.empty()) continue;
    const bool is_directory = zip::names_directory(member.name);
    fs::path path = directory;
    const std::size_t levels = is_directory ? parts.size() : parts.size() - 1;
    for (std::size_t level = 0; level < levels; ++level) {
      path /= parts[level];
      if (made.insert(path.native()).second && ::mkdir(path.c_str(), 0777) != 0 &&
          errno != EEXIST) {
        fail(path.string());
      }
    }
    if (is_directory) continue;
    files.push_back({path / parts.back(), member.entry.uncompressed_size});
    ++totals.files;
    totals.bytes += member.entry.uncompressed_size;
  }
  write_files(files, threads);
  return totals;
}

int usage() {
  std::fputs(
      "usage: zip_floor --decode-only ARCHIVE | --write-only ARCHIVE DIRECTORY [THREADS] | "
      "--hash-only ARCHIVE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    Totals totals;
    if (args.size() == 2 && args[0] == "--decode-only") {
      totals = decode_only(fs::path(args[1]));
    } else if ((args.size() == 3 || args.size() == 4) && args[0] == "--write-only") {
      const unsigned threads =
          args.size() == 4 ? static_cast<unsigned>(std::stoul(std::string(args[3]))) : 1U;
      totals = write_only(fs::path(args[1]), fs::path(args[2]), std::max(threads, 1U));
    } else if (args.size() == 2 && args[0] == "--hash-only") {
      const zip::ArchiveSource source = zip::ArchiveSource::open_file(fs::path(args[1]));
      const signature::Hash hash = updater::hash_archive(source);
      std::fprintf(stderr, "hash begins %02x%02x%02x%02x, %llu bytes\n", hash[0], hash[1], hash[2],
                   hash[3], static_cast<unsigned long long>(source.size()));
      return 0;
    } else {
      return usage();
    }
    std::fprintf(stderr, "%llu files, %llu bytes\n", static_cast<unsigned long long>(totals.files),
                 static_cast<unsigned long long>(totals.bytes));
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "zip_floor: %s\n", failure.what());
    return 1;
  }
}
