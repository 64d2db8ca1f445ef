// The install tuning of the updater built for tests and benchmarks (updater_tunable), read from
// two environment variables. The shipped updater links none of this: it reads no environment,
// and runs with RunOptions' defaults.
#pragma once

#include "updater/install_run.hpp"
#include "zip/extract.hpp"

namespace updater {

// The variable that sets how many worker threads decode the archive: a number from 0 (the
// updater's own thread alone) to MAX_INSTALL_WORKERS.
inline constexpr const char* WORKERS_VARIABLE = "TARNWICK_INSTALL_WORKERS";
inline constexpr unsigned MAX_INSTALL_WORKERS = 64;

// The worker count that the value `setting` of WORKERS_VARIABLE (null where it is unset) asks
// for; the extraction's default, one per processor, for anything but a number in range.
unsigned install_workers(const char* setting) noexcept;

// The variable that sets how the extraction is made durable, for benchmarks that compare the
// flushes: "file-system", "each-file" or "none" (zip::Flush). Anything else, or none, gives the
// platform's durable flush (zip::durable_flush()).
inline constexpr const char* FLUSH_VARIABLE = "TARNWICK_INSTALL_FLUSH";

// The flush that the value `setting` of FLUSH_VARIABLE (null where it is unset) asks for.
zip::Flush install_flush(const char* setting) noexcept;

// `options` with the worker count and the flush that the two variables of this process's
// environment ask for.
void tune_from_environment(RunOptions& options);

}  // namespace updater
