// Logging throughput: log_event against the floor of what any appending logger must do, a bare
// open (append), one write of the same line and close. Both count wall time, so items per second
// are calls per second; bench/log_speed.py runs them interleaved and gives their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "helper.hpp"

namespace {

// Every benchmark runs in a fresh directory with a logs directory, removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "log-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
    std::filesystem::create_directory("logs");
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

constexpr const char* MESSAGE =
    "Moving files from /games/tarnwick/tarnwick_update_2 into root directory...";

void BM_LogEvent(benchmark::State& state) {
  const ScratchDirectory scratch;
  for (auto _ : state) helper::log_event(MESSAGE);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEvent)->UseRealTime();

void BM_BareAppend(benchmark::State& state) {
  const ScratchDirectory scratch;
  const std::string line =
      std::string(R"({"timestamp": "2026-12-15T04:13:20.123456", "event": "What happened: )") +
      MESSAGE + "\"}\n";
  for (auto _ : state) {
    const int fd = ::open("logs/event.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppend)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
