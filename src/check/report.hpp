// The check's result for people (text) and for build pipelines (JSON).
#pragma once

#include <string>

#include "check/check.hpp"

namespace check {

std::string text_report(const CheckResult& result);

// One JSON object: archive, install_root, verdict {outcome, log_line, reason, member},
// update_folder {linux, windows}, merge_plan, findings [{kind, platforms, member, text, loud}],
// where checked against a key signature {status (verified, missing, bad), file, key_id,
// trusted_comment, reason}, warnings and exit_status.
std::string json_report(const CheckResult& result);

}  // namespace check
