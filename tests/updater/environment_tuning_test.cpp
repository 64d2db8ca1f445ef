// The install tuning that the updater built for tests and benchmarks reads from the environment:
// only values it knows are taken, anything else leaves the shipped program's defaults.
#include <gtest/gtest.h>

#include "updater/environment_tuning.hpp"
#include "zip/extract.hpp"

namespace {

// TARNWICK_INSTALL_FLUSH: the three names are taken; anything else leaves the platform's durable
// flush, so that no stray value can make an install lose data at a power cut.
TEST(InstallFlush, TakesTheThreeNamesAndIgnoresAnythingElse) {
  const zip::Flush durable = zip::durable_flush();
  const struct {
    const char* setting;
    zip::Flush flush;
  } cases[] = {{nullptr, durable},
               {"", durable},
               {"none", zip::Flush::none},
               {"file-system", zip::Flush::file_system},
               {"each-file", zip::Flush::each_file},
               {"None", durable},
               {"none ", durable},
               {"0", durable},
               {"no", durable}};
  for (const auto& row : cases) {
    EXPECT_EQ(updater::install_flush(row.setting), row.flush)
        << (row.setting == nullptr ? "unset" : row.setting);
  }
  EXPECT_NE(durable, zip::Flush::none);
}

// TARNWICK_INSTALL_WORKERS: a number in range is taken; anything else leaves the default.
TEST(InstallWorkers, TakesANumberInRangeAndIgnoresAnythingElse) {
  const unsigned fallback = zip::default_worker_count();
  const struct {
    const char* setting;
    unsigned workers;
  } cases[] = {{nullptr, fallback}, {"", fallback},           {"0", 0},         {"4", 4},
               {"64", 64},          {"65", fallback},         {"-1", fallback}, {"3x", fallback},
               {" 3", fallback},    {"99999999999", fallback}};
  for (const auto& row : cases) {
    EXPECT_EQ(updater::install_workers(row.setting), row.workers)
        << (row.setting == nullptr ? "unset" : row.setting);
  }
  EXPECT_GE(fallback, 1U);
  EXPECT_LE(fallback, zip::MAX_DEFAULT_WORKERS);
}

}  // namespace
