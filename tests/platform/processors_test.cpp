// The processors a process may use: the cgroup v2 quota's text and the cgroup's path read on
// every host, and the affinity mask followed where the system has one.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <optional>
#include <string>
#include <thread>

#include "platform/processors.hpp"

namespace {

TEST(CpuMax, GivesTheQuotaInProcessors) {
  struct Row {
    const char* text;
    std::optional<double> expected;
  };
  const Row rows[] = {
      {"max 100000\n", std::nullopt},  // no quota
      {"200000 100000\n", 2.0},       {"150000 100000", 1.5},
      {"50000 100000\n", 0.5},        {"", std::nullopt},
      {"200000\n", std::nullopt},     {"200000 0\n", std::nullopt},
      {"-1 100000\n", std::nullopt},  {"2e5 100000\n", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::parse_cpu_max(row.text), row.expected) << '"' << row.text << '"';
  }
}

TEST(CgroupPath, IsTheUnifiedHierarchysLine) {
  EXPECT_EQ(platform::parse_cgroup_path("0::/user.slice/session-1.scope\n"),
            "/user.slice/session-1.scope");
  EXPECT_EQ(platform::parse_cgroup_path("12:cpu,cpuacct:/a\n1:name=systemd:/b\n0::/c\n"), "/c");
  EXPECT_EQ(platform::parse_cgroup_path("12:cpu,cpuacct:/a\n"), std::nullopt);
  EXPECT_EQ(platform::parse_cgroup_path(""), std::nullopt);
}

TEST(UsableProcessors, AreAtMostTheMachines) {
  const unsigned usable = platform::usable_processors();
  EXPECT_GE(usable, 1U);
  EXPECT_LE(usable, std::thread::hardware_concurrency());
  if (const std::optional<double> quota = platform::cpu_quota()) {
    EXPECT_GT(*quota, 0.0);
  }
}

#ifdef __linux__
// A process pinned to one processor may use one, whatever the machine has.
TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::size_t first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned usable = platform::usable_processors();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(usable, 1U);
}
#endif

}  // namespace
