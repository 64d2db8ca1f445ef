/*
 * Renders a finished check result in two forms, a text report for people and a JSON object on one
 * line for programs. Both entry points only read the result and append to a string, front to back,
 * with the helpers above them each building one section or value. Names and messages from archives
 * or logs go through printable in the text form and through json_string in the JSON form. The two
 * forms treat absent parts differently: the text mostly drops the line or section, while the JSON
 * mostly writes null or an empty array.
 */
#include "check/report.hpp"

#include <cstdint>
#include <optional>

#include "check/printable.hpp"
#include "helper/text.hpp"

namespace check {

namespace {

using helper::text::json_string;

// Expects at least one of the two flags to be set: a row with neither would come out as Windows.
std::string platforms_of(const PlatformFinding& row) {
  if (row.on_linux && row.on_windows) return "Linux, Windows";
  return row.on_linux ? "Linux" : "Windows";
}

// A name or text from outside, quoted, as a text line shows it.
std::string in_quotes(std::string_view text) {
  return "\"" + printable(text) + "\"";
}

std::string folder_line(const UpdateFolderChoice& folder) {
  // The test comes first so that chosen() is asked only where a folder was found.
  if (!folder.found()) return "none";
  std::string line = in_quotes(folder.chosen());
  if (!folder.certain()) line += " (predicted: the first of several the file system lists)";
  return line;
}

// Adds an s for every count but one: 0 gives "0 warnings", 1 gives "1 warning".
std::string plural(std::size_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

void text_merge_plan(std::string& out, const MergePlan& plan) {
  out += "\nMerge plan: each entry of " + in_quotes(plan.folder) +
         " replaces the install root's, whole\n";
  if (plan.entries.empty()) out += "  (the update folder is empty)\n";
  for (const PlanEntry& entry : plan.entries) {
    // Both prefixes are five characters wide, and "add" and "replace" are padded to nine, so the
    // names line up whether or not an entry is protected.
    out += entry.is_protected() ? "  !! " : "     ";
    if (entry.added()) {
      // An added entry has no earlier kind worth showing, so the line gives only the kind it will
      // have; a replaced one shows both.
      out += "add      " + printable(entry.name) + " (" + std::string(kind_name(entry.after)) + ")";
    } else {
      out += "replace  " + printable(entry.name) + " (" + std::string(kind_name(entry.before)) +
             " -> " + std::string(kind_name(entry.after)) + ")";
    }
    if (entry.is_protected()) out += "  WARNING: replaces player data or the updater";
    out += '\n';
  }
  // The list of lost files is the last part of this section, so returning here skips nothing else.
  if (plan.removed_files.empty()) {
    out += "  No file of the install root is lost.\n";
    return;
  }
  out += "  Files of the install root that the update lacks, deleted with their folder:\n";
  for (const std::string& file : plan.removed_files) {
    out += "    removed  " + printable(file) + '\n';
  }
}

// ---- JSON ----

template <typename Range, typename Item>
std::string json_array(const Range& range, Item item) {
  // Joins what item returns for each element, in the range's order; an empty range gives []. The
  // item function must return a complete JSON value, as nothing is quoted or escaped here.
  std::string out = "[";
  for (const auto& element : range) {
    // A length above 1 means that an element already follows the bracket, so a comma is due. This
    // relies on no item being empty, which holds for JSON values: even an empty string is written
    // as two quotes.
    if (out.size() > 1) out += ", ";
    out += item(element);
  }
  return out + "]";
}

std::string json_folder(const UpdateFolderChoice& folder) {
  // No folder found is written as null, not as an empty string, so a reader can tell the two
  // apart. The candidates are listed either way.
  return "{\"chosen\": " + (folder.found() ? json_string(folder.chosen()) : "null") +
         ", \"certain\": " + (folder.certain() ? "true" : "false") +
         ", \"candidates\": " + json_array(folder.candidates, json_string) + "}";
}

std::string json_merge_plan(const MergePlan& plan) {
  const std::string entries = json_array(plan.entries, [](const PlanEntry& entry) {
    // The kind before is written for added entries too, as kind_name spells it; the action field
    // tells the two cases apart.
    return "{\"name\": " + json_string(entry.name) +
           ", \"action\": " + json_string(entry.added() ? "added" : "replaced") +
           ", \"before\": " + json_string(kind_name(entry.before)) +
           ", \"after\": " + json_string(kind_name(entry.after)) +
           ", \"protected\": " + (entry.is_protected() ? "true" : "false") + "}";
  });
  return "{\"folder\": " + json_string(plan.folder) + ", \"entries\": " + entries +
         ", \"removed_files\": " + json_array(plan.removed_files, json_string) + "}";
}

// The signing time against the install root's record, where the signature file was read.
void text_timestamp(std::string& out, const SignatureReport& report, bool install_root_given) {
  // Where no timestamp was checked the whole line is left out, so that "none in the trusted
  // comment" is said only after a look.
  if (!report.timestamp_checked) return;
  out += "Timestamp:     ";
  out += report.timestamp ? std::to_string(*report.timestamp) : "none in the trusted comment";
  out += "; installed update: ";
  if (report.installed_timestamp) {
    out += std::to_string(*report.installed_timestamp);
  } else {
    // Without an install root there was no record to look for, which is a different statement from
    // a root that holds none.
    out += install_root_given ? "none recorded" : "not known without an install root";
  }
  out += '\n';
}

// Writes one line for the status, then the timestamp line if there is one, then the warning about
// a replaced updater. The key ID is shown in each case, so a failed check also tells which key was
// used.
void text_signature(std::string& out, const SignatureReport& report, bool install_root_given) {
  out += "Signature:     ";
  switch (report.status) {
    case SignatureReport::Status::verified:
      out += "verified with key " + report.key_id +
             ", trusted comment: " + in_quotes(report.trusted_comment) + '\n';
      break;
    case SignatureReport::Status::missing:
      out +=
          "MISSING: " + printable(report.file) + " (checked against key " + report.key_id + ")\n";
      break;
    case SignatureReport::Status::bad:
      out += "BAD: " + printable(report.reason) + " (" + printable(report.file) +
             ", checked against key " + report.key_id + ")\n";
      break;
  }
  text_timestamp(out, report, install_root_given);
  if (report.replaces_updater) {
    out +=
        "  WARNING: the update replaces the updater; later runs check signatures as the new "
        "updater was built: with its key, or, built without one, not at all\n";
  }
}

// Null stands for an absent number, so a timestamp of 0 stays distinct from none. The digits are
// written in full; a reader that keeps numbers as doubles loses exactness above 2^53.
std::string json_number(const std::optional<std::uint64_t>& number) {
  return number ? std::to_string(*number) : std::string("null");
}

std::string json_signature(const SignatureReport& report) {
  // The comment's text is given only for a verified signature and the reason only for the other
  // states, so exactly one of the two fields can be a string and the other is null.
  const bool verified = report.status == SignatureReport::Status::verified;
  return "{\"status\": " + json_string(signature_status_id(report.status)) +
         ", \"file\": " + json_string(report.file) + ", \"key_id\": " + json_string(report.key_id) +
         ", \"trusted_comment\": " + (verified ? json_string(report.trusted_comment) : "null") +
         ", \"reason\": " + (verified ? "null" : json_string(report.reason)) +
         ", \"timestamp\": " + json_number(report.timestamp) +
         ", \"installed_timestamp\": " + json_number(report.installed_timestamp) +
         ", \"replaces_updater\": " + (report.replaces_updater ? "true" : "false") + "}";
}

}  // namespace

// Builds the report from the top down: what was checked, the verdict and its details, the update
// folder, the merge plan, the findings, and last a one-line result with the exit status.
std::string text_report(const CheckResult& result) {
  std::string out;
  out += "Archive:       " + printable(result.archive) + '\n';
  out += "Install root:  " +
         (result.install_root ? printable(*result.install_root)
                              : std::string("none given; predicted for an empty one")) +
         '\n';
  // Without a signature report there is no signature line at all. Whether a root was given is
  // passed on because the wording for a missing installed timestamp depends on it.
  if (result.signature) {
    text_signature(out, *result.signature, result.install_root.has_value());
  }

  out += "\nVerdict: ";
  switch (result.verdict.outcome) {
    case Outcome::installs:
      out += "the updater installs this archive\n";
      break;
    case Outcome::no_update_folder:
      out += "the updater FAILS: it finds no update folder\n";
      break;
    case Outcome::bad_archive:
      out += "the updater FAILS: the archive is damaged\n";
      break;
    case Outcome::failure:
      out += "the updater FAILS\n";
      break;
    case Outcome::fails_after_install:
      out +=
          "the updater installs this archive, then FAILS: it cannot make the marker's directory "
          "or write the signed update's record there\n";
      break;
  }
  // The log line may quote names from the archive. Escaped, a line break within it shows as \n and
  // cannot start a report line of its own.
  out += "  It logs: " + printable(result.verdict.log_line) + '\n';
  for (const std::string& line : result.verdict.later_errors) {
    out += "  Then, as errors: " + printable(line) + '\n';
  }
  for (const std::string& line : result.verdict.unlogged) {
    out += "  On standard error, for a line it cannot log: " + printable(line) + '\n';
  }
  if (!result.verdict.removed_leftovers.empty()) {
    out += "  Before it extracts, it removes what earlier runs of its own left:\n";
    for (const std::string& path : result.verdict.removed_leftovers) {
      out += "    removed  " + printable(path) + '\n';
    }
  }
  // Filled only where the choice among several folders changes the ending; each alternative is
  // shown by the line the updater would log with that folder first.
  if (!result.verdict.depends_on_listing.empty()) {
    out +=
        "  This DEPENDS ON THE LISTING: the updater merges the update folder that the file "
        "system lists first, and each ends otherwise:\n";
    for (const Verdict::Alternative& alternative : result.verdict.depends_on_listing) {
      out += "    with " + in_quotes(alternative.folder) +
             " first, it logs: " + printable(alternative.log_line) + '\n';
    }
  }
  // The cause is shown only for a verdict that does not install and has a reason. The member is
  // nested in it, so a member without a reason is not shown here, though the JSON form writes both
  // independently.
  if (!result.verdict.installs() && result.verdict.reason) {
    out += "  Cause: " + std::string(zip::reason_id(*result.verdict.reason));
    if (result.verdict.member) out += ", member " + in_quotes(result.verdict.member->name);
    out += '\n';
  }

  out += "\nUpdate folder: Linux " + folder_line(result.linux_folder) + ", Windows " +
         folder_line(result.windows_folder) + '\n';

  // Where there is no plan the section is dropped, heading included; the JSON form writes null.
  if (result.merge_plan) text_merge_plan(out, *result.merge_plan);

  out +=
      "\nFindings (Windows path lengths measured under " + printable(result.windows_root) + "):\n";
  if (result.findings.empty()) out += "  none\n";
  for (const PlatformFinding& row : result.findings) {
    const Finding& finding = row.finding;
    out += row.finding.loud() ? "  !! WARNING " : "  ";
    out += "[" + platforms_of(row) + "] ";
    // A finding that names no member shows its text alone, without empty quotes and a colon.
    if (!finding.member.empty()) out += in_quotes(finding.member) + ": ";
    out += printable(finding.text) + '\n';
  }

  out += "\nResult: ";
  // The order of the tests decides the wording: failure first, then an ending that hangs on the
  // listing, then lost player data, and the warning count last. A result that loses data and has
  // two warnings is reported as the loss, with "2 warnings" after it.
  if (!result.verdict.installs()) {
    out += "the updater would fail";
  } else if (result.exit_status() == 1) {
    out += "the updater may fail, depending on the listing";
  } else if (result.loses_player_data()) {
    out += "installs, and the players LOSE DATA; " + plural(result.warnings(), "warning");
  } else if (result.warnings() == 0) {
    out += "installs, nothing to warn about";
  } else {
    out += "installs, with " + plural(result.warnings(), "warning");
  }
  out += " (exit status " + std::to_string(result.exit_status()) + ")\n";
  return out;
}

// Writes the same result with fixed keys in a fixed order, by hand. Every string value must pass
// through json_string, which adds the quotes; numbers, true, false and null are written bare.
std::string json_report(const CheckResult& result) {
  const Verdict& verdict = result.verdict;
  std::string out = "{";
  out += "\"archive\": " + json_string(result.archive);
  out += ", \"install_root\": " +
         (result.install_root ? json_string(*result.install_root) : std::string("null"));
  out += ", \"verdict\": {\"outcome\": " + json_string(outcome_id(verdict.outcome)) +
         ", \"log_line\": " + json_string(verdict.log_line) + ", \"reason\": " +
         (verdict.reason ? json_string(zip::reason_id(*verdict.reason)) : "null") +
         ", \"member\": " + (verdict.member ? json_string(verdict.member->name) : "null") +
         ", \"later_errors\": " + json_array(verdict.later_errors, json_string) +
         ", \"unlogged\": " + json_array(verdict.unlogged, json_string) +
         ", \"removed_leftovers\": " + json_array(verdict.removed_leftovers, json_string) +
         ", \"depends_on_listing\": " +
         json_array(verdict.depends_on_listing,
                    [](const Verdict::Alternative& alternative) {
                      // Carries the outcome's identifier beside the log line, so a program need
                      // not parse the message; the text form shows the line alone.
                      return "{\"folder\": " + json_string(alternative.folder) +
                             ", \"outcome\": " + json_string(outcome_id(alternative.outcome)) +
                             ", \"log_line\": " + json_string(alternative.log_line) + "}";
                    }) +
         "}";
  out += ", \"update_folder\": {\"linux\": " + json_folder(result.linux_folder) +
         ", \"windows\": " + json_folder(result.windows_folder) + "}";
  out += ", \"windows_root\": " + json_string(result.windows_root);
  out += ", \"merge_plan\": " +
         (result.merge_plan ? json_merge_plan(*result.merge_plan) : std::string("null"));
  out += ", \"findings\": " + json_array(result.findings, [](const PlatformFinding& row) {
           std::string platforms = "[";
           if (row.on_linux) platforms += "\"linux\"";
           // The comma depends on the first platform: both flags give ["linux", "windows"],
           // Windows alone gives ["windows"]. The std::string is needed because two character
           // pointers cannot be added.
           if (row.on_windows) platforms += std::string(row.on_linux ? ", " : "") + "\"windows\"";
           platforms += "]";
           return "{\"kind\": " + json_string(finding_id(row.finding.kind)) +
                  ", \"platforms\": " + platforms +
                  ", \"member\": " + json_string(row.finding.member) +
                  ", \"text\": " + json_string(row.finding.text) +
                  ", \"loud\": " + (row.finding.loud() ? "true" : "false") +
                  ", \"loses_player_data\": " + (row.finding.loses_player_data ? "true" : "false") +
                  "}";
         });
  // The signature key is missing altogether where there is no signature report, unlike merge_plan,
  // which is then null; readers must test for the key.
  if (result.signature) out += ", \"signature\": " + json_signature(*result.signature);
  out += ", \"warnings\": " + std::to_string(result.warnings());
  out += ", \"loses_player_data\": " + std::string(result.loses_player_data() ? "true" : "false");
  out += ", \"exit_status\": " + std::to_string(result.exit_status());
  // Closes the object opened at the start and ends the line, so the output is one complete line.
  return out + "}\n";
}

}  // namespace check
