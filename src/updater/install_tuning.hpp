// How an installation decodes and makes its files durable. The shipped updater runs with the
// defaults; only the programs built for tests and benchmarks set other values (see
// environment_tuning.hpp), so that nothing a player's machine holds can weaken an install.
#pragma once

#include "zip/extract.hpp"

namespace updater {

struct InstallTuning {
  // Worker threads decoding the archive beside the updater's own (0: that thread alone).
  unsigned workers = zip::default_worker_count();
  // How the extraction reaches stable storage before the merge replaces anything.
  zip::Flush flush = zip::durable_flush();
};

}  // namespace updater
