// The pending file: its life as an object on the platform layer's file calls, the pending files'
// names, and recognising and deleting those that a killed extraction left.
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

#include "zip/pending_file.hpp"

namespace zip {

namespace {

constexpr std::string_view PENDING_PREFIX = ".extract-";
constexpr std::string_view PENDING_SUFFIX = ".part";
constexpr std::size_t TOKEN_DIGITS = 16;
constexpr int NAME_ATTEMPTS = 100;
// 9 + 16 + 5 = 30: the header states the length as a plain number, and this keeps it in step with
// the parts.
static_assert(PENDING_PREFIX.size() + TOKEN_DIGITS + PENDING_SUFFIX.size() ==
              PENDING_FILE_NAME_LENGTH);

}  // namespace

// Whether `name` has the form ".extract-<16 lower-case hexadecimal digits>.part" that every
// platform gives its pending files. Compared character by character, so that it serves the
// narrow names of POSIX and the wide ones of Windows alike.
bool is_pending_file_name(const std::filesystem::path::string_type& name) {
  // Checked first, so that the indexing in the loops below stays in range.
  if (name.size() != PENDING_PREFIX.size() + TOKEN_DIGITS + PENDING_SUFFIX.size()) return false;
  for (std::size_t i = 0; i < PENDING_PREFIX.size(); ++i) {
    if (name[i] != static_cast<unsigned char>(PENDING_PREFIX[i])) return false;
  }
  for (std::size_t i = 0; i < TOKEN_DIGITS; ++i) {
    const auto c = name[PENDING_PREFIX.size() + i];
    // Upper-case digits are refused, as pending_path writes lower-case ones only.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::size_t suffix_start = PENDING_PREFIX.size() + TOKEN_DIGITS;
  for (std::size_t i = 0; i < PENDING_SUFFIX.size(); ++i) {
    if (name[suffix_start + i] != static_cast<unsigned char>(PENDING_SUFFIX[i])) return false;
  }
  return true;
}

std::filesystem::path PendingFile::pending_path(const std::filesystem::path& directory,
                                                std::uint64_t token) {
  // A 64-bit token takes at most 16 digits, and one more place holds the terminating NUL. Token
  // 255 gives ".extract-00000000000000ff.part".
  char digits[TOKEN_DIGITS + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(token));
  std::string name(PENDING_PREFIX);
  name += digits;
  name += PENDING_SUFFIX;
  return directory / name;
}

PendingFile::PendingFile(const std::filesystem::path& directory, std::uint64_t token,
                         std::string subject)
    : subject_(std::move(subject)) {
  std::error_code error;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // Tries consecutive tokens, so a taken name leads to the next number; unsigned addition wraps
    // past the largest token.
    path_ = pending_path(directory, token + static_cast<std::uint64_t>(attempt));
    error = platform::create_new_file(path_, file_);
    if (!error) {
      // Set only once the file is created, because discard() deletes whatever stands at path_
      // while this is true.
      pending_ = true;
      return;
    }
    // Another name helps only against a name already taken. Other errors end the loop at once, and
    // after NAME_ATTEMPTS taken names the last "file exists" error is thrown.
    if (error != std::errc::file_exists) break;
  }
  platform::throw_path_error(error, subject_);
}

PendingFile::PendingFile(const std::filesystem::path& target, std::string subject, InPlace)
    : subject_(std::move(subject)), path_(target), in_place_(true) {
  // One attempt only: the name is fixed here, so a file already standing there is an error.
  if (const std::error_code error = platform::create_new_file(path_, file_, false)) {
    platform::throw_path_error(error, subject_);
  }
  pending_ = true;
}

void PendingFile::write(std::span<const unsigned char> bytes) {
  if (const std::error_code error = platform::write_fully(file_, bytes)) {
    platform::throw_path_error(error, subject_);
  }
}

// On both ways pending_ is cleared only after the last step that can fail, so when commit throws,
// the destructor still removes the file.
void PendingFile::commit(const std::filesystem::path& target,
                         std::optional<std::filesystem::perms> keep) {
  if (in_place_) {
    // Written where it belongs, in a directory of this extraction's own: nothing stood there
    // whose permission bits it would keep.
    if (target != path_ || keep) {
      // Refused before the file is closed, with `target` in the message rather than the subject.
      platform::throw_path_error(std::make_error_code(std::errc::invalid_argument),
                                 platform::to_utf8(target));
    }
    close();
    pending_ = false;
    return;
  }
  if (const std::error_code error = platform::put_in_place(path_, file_, target, keep)) {
    platform::throw_path_error(error, platform::to_utf8(target));
  }
  pending_ = false;
}

// The handle is released before the delete, since Windows can refuse to delete a file that is
// still open. Calling this again, or after a commit or a move, deletes nothing.
void PendingFile::discard() noexcept {
  file_.reset();
  if (pending_) platform::delete_file(path_);
  pending_ = false;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : subject_(std::move(other.subject_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)),
      in_place_(other.in_place_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  // Without this test, assigning an object to itself would delete its own file.
  if (this != &other) {
    discard();
    subject_ = std::move(other.subject_);
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    pending_ = std::exchange(other.pending_, false);
    in_place_ = other.in_place_;
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

// Throws when the close fails and leaves pending_ as it was, so the file is still removed with the
// object.
void PendingFile::close() {
  if (const std::error_code error = file_.close()) platform::throw_path_error(error, subject_);
}

void PendingFile::flush() {
  // Once the handle is closed the file is reached through path_, which must then still name it.
  const std::error_code error = file_ ? file_.flush() : platform::flush_entry(path_);
  if (error) platform::throw_path_error(error, subject_);
}

void PendingFile::finish_writing(Flush flush) {
  // The parameter hides the method of the same name, hence `this->`.
  if (flush == Flush::each_file) this->flush();
}

// Goes by the name alone and cannot tell a running extraction's files from abandoned ones, so it
// belongs before new pending files are created in `directory`. The error-code overloads keep file
// system errors from throwing out of a noexcept function.
void remove_stale_pending_files(const std::filesystem::path& directory) noexcept {
  std::error_code error;
  // A directory that cannot be opened sets `error`, and the loop body never runs.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_pending_file_name(it->path().filename().native())) continue;
    // Kept apart from `error`, so that one entry that cannot be removed does not end the loop.
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace zip
