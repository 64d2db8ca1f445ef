// The updater's log lines. Every step is recorded in the event or error log; a line that cannot
// be written (no logs directory in the working directory, say) must not change what the run
// does, so the failure is caught and told on standard error instead, one line per record.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace updater {

// Appends `message` to the event log; on failure reports it on standard error and carries on.
void note_event(std::string_view message) noexcept;
// Appends `message` to the error log; on failure reports it on standard error and carries on.
void note_error(std::string_view message) noexcept;

// Writes one line to standard error: unlogged_line(`what`, the failure's text).
void report_unlogged(std::string_view what, const std::exception& failure) noexcept;

// "could not log " + `what` + ": " + `why`, with line breaks inside the texts shown escaped so
// that the line stays one line; without its line end.
std::string unlogged_line(std::string_view what, std::string_view why);
// What a record that could not be appended is called there: `kind` "`message`", the kind being
// "event" or "error".
std::string unlogged_record(std::string_view kind, std::string_view message);

// What the updater calls the lines that the helper library logs while it writes the marker,
// where the library could not log them.
inline constexpr std::string_view MARKER_LINES = "the recently-updated marker's lines";

}  // namespace updater
