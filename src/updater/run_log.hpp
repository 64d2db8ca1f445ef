// The updater's log lines. Every step is recorded in the event or error log; a line that cannot
// be written (no logs directory in the working directory, say) must not change what the run
// does, so the failure is caught and told on standard error instead, one line per record.
#pragma once

#include <exception>
#include <string_view>

namespace updater {

// Appends `message` to the event log; on failure reports it on standard error and carries on.
void note_event(std::string_view message) noexcept;
// Appends `message` to the error log; on failure reports it on standard error and carries on.
void note_error(std::string_view message) noexcept;

// Writes one line to standard error: "could not log " + `what` + ": " + the failure's text.
// Line breaks inside the texts are shown escaped so that the report stays one line.
void report_unlogged(std::string_view what, const std::exception& failure) noexcept;

}  // namespace updater
