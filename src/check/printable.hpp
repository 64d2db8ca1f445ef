// Text from archives, install roots and signature files made safe for a terminal: update-check's
// text report shows names as the archive spells them, and a name could otherwise move the cursor,
// recolour the screen, break a report line in two or reverse what follows it.
#pragma once

#include <string>
#include <string_view>

namespace check {

// `text` with every character that a terminal would act on rather than show written as an
// escape: C0 controls (\n, \r, \t; the others as \x1b), DEL (\x7f), C1 controls (\u0085) and the
// bidirectional marks, embeddings, overrides and isolates (\u200e, \u200f, \u202a to \u202e,
// \u2066 to \u2069). Bytes that are no UTF-8 are shown as \xNN, and a backslash as \\, so that
// every escape reads back as one thing.
std::string printable(std::string_view text);

}  // namespace check
