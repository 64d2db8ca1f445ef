/* A library for LD_PRELOAD that makes one call of the updater's fail, as a failing disk would:
 * the N-th call of one kind (TARNWICK_FAULT_KIND, TARNWICK_FAULT_AT) fails with
 * TARNWICK_FAULT_ERROR (EIO, ENOSPC, EROFS), and with TARNWICK_FAULT_STICKY=1 every later call of
 * that kind too, as a disk gone bad or full. TARNWICK_FAULT_EXDEV names the end of a path
 * ("folder/entry") whose renames always fail with EXDEV, so that the updater copies it instead.
 * TARNWICK_FAULT_COUNTS names a file that gets, at exit, the number of calls of each kind that the
 * process made. The settings are taken out of the environment when the library loads, so that a
 * program the updater starts makes every call as it is. Built for the tests only, on Linux. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum kind { WRITE, FSYNC, SYNCFS, RENAME, UNLINK, RMDIR, MKDIR, OPEN, CHMOD, CLOSE, KINDS };

static const char* const kind_names[KINDS] = {"write", "fsync", "syncfs", "rename", "unlink",
                                              "rmdir", "mkdir", "open",   "chmod",  "close"};

static atomic_long calls[KINDS];
static int fault_kind = -1;
static long fault_at = 0;
static int fault_error = EIO;
static int sticky = 0;
static char exdev_name[256];
static char counts_file[4096];

static void take_setting(const char* name, char* into, size_t size) {
  const char* value = getenv(name);
  if (value != NULL) snprintf(into, size, "%s", value);
  unsetenv(name);
}

static int error_named(const char* name) {
  if (strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (strcmp(name, "EROFS") == 0) return EROFS;
  return EIO;
}

__attribute__((constructor)) static void read_settings(void) {
  char kind[32] = "";
  char at[32] = "";
  char error[32] = "";
  char sticky_text[8] = "";
  take_setting("TARNWICK_FAULT_KIND", kind, sizeof kind);
  take_setting("TARNWICK_FAULT_AT", at, sizeof at);
  take_setting("TARNWICK_FAULT_ERROR", error, sizeof error);
  take_setting("TARNWICK_FAULT_STICKY", sticky_text, sizeof sticky_text);
  take_setting("TARNWICK_FAULT_EXDEV", exdev_name, sizeof exdev_name);
  take_setting("TARNWICK_FAULT_COUNTS", counts_file, sizeof counts_file);
  unsetenv("LD_PRELOAD");
  for (int k = 0; k < KINDS; ++k) {
    if (strcmp(kind, kind_names[k]) == 0) fault_kind = k;
  }
  fault_at = atol(at);
  fault_error = error_named(error);
  sticky = strcmp(sticky_text, "1") == 0;
}

__attribute__((destructor)) static void write_counts(void) {
  if (counts_file[0] == '\0') return;
  FILE* out = fopen(counts_file, "w");
  if (out == NULL) return;
  for (int k = 0; k < KINDS; ++k) fprintf(out, "%s %ld\n", kind_names[k], atomic_load(&calls[k]));
  fclose(out);
}

/* Counts a call of `kind`; gives whether it is to fail, errno set then. */
static int fails(enum kind kind) {
  const long number = atomic_fetch_add(&calls[kind], 1) + 1;
  if ((int)kind != fault_kind || fault_at <= 0) return 0;
  if (number != fault_at && !(sticky && number > fault_at)) return 0;
  errno = fault_error;
  return 1;
}

/* Whether `from` ends with the path TARNWICK_FAULT_EXDEV names, errno set then. */
static int exdev(const char* from) {
  const size_t length = strlen(exdev_name);
  if (length == 0 || from == NULL || strlen(from) <= length) return 0;
  const char* end = from + strlen(from) - length;
  if (end[-1] != '/' || strcmp(end, exdev_name) != 0) return 0;
  errno = EXDEV;
  return 1;
}

static int writes(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

/* The next definition of `name`: the C library's. */
static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

/* `real`: the C library's `name`, of the type of this library's. */
#define REAL(name)                      \
  __typeof__(&name) real = NULL;        \
  {                                     \
    void* found = next(#name);          \
    memcpy(&real, &found, sizeof real); \
  }

ssize_t write(int fd, const void* buffer, size_t size) {
  REAL(write)
  if (fails(WRITE)) return -1;
  return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  REAL(pwrite)
  if (fails(WRITE)) return -1;
  return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  REAL(pwrite64)
  if (fails(WRITE)) return -1;
  return real(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(writev)
  if (fails(WRITE)) return -1;
  return real(fd, parts, count);
}

int fsync(int fd) {
  REAL(fsync)
  if (fails(FSYNC)) return -1;
  return real(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync)
  if (fails(FSYNC)) return -1;
  return real(fd);
}

int syncfs(int fd) {
  REAL(syncfs)
  if (fails(SYNCFS)) return -1;
  return real(fd);
}

int rename(const char* from, const char* to) {
  REAL(rename)
  if (exdev(from) || fails(RENAME)) return -1;
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat)
  if (exdev(from) || fails(RENAME)) return -1;
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  REAL(renameat2)
  if (exdev(from) || fails(RENAME)) return -1;
  return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  REAL(unlink)
  if (fails(UNLINK)) return -1;
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat)
  if (fails((flags & AT_REMOVEDIR) != 0 ? RMDIR : UNLINK)) return -1;
  return real(dir, path, flags);
}

int remove(const char* path) {
  REAL(remove)
  struct stat status;
  const int directory = lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
  if (fails(directory ? RMDIR : UNLINK)) return -1;
  return real(path);
}

int rmdir(const char* path) {
  REAL(rmdir)
  if (fails(RMDIR)) return -1;
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir)
  if (fails(MKDIR)) return -1;
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat)
  if (fails(MKDIR)) return -1;
  return real(dir, path, mode);
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

/* `mode`: the mode among an open's variadic arguments, where it creates a file. */
#define TAKE_MODE(flags)                    \
  mode_t mode = 0;                          \
  {                                         \
    va_list arguments;                      \
    va_start(arguments, flags);             \
    mode = mode_argument(flags, arguments); \
    va_end(arguments);                      \
  }

/* Whether an open with `flags` is to fail: only opens for writing count. */
static int open_fails(int flags) {
  return writes(flags) && fails(OPEN);
}

int open(const char* path, int flags, ...) {
  REAL(open)
  TAKE_MODE(flags)
  return open_fails(flags) ? -1 : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64)
  TAKE_MODE(flags)
  return open_fails(flags) ? -1 : real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat)
  TAKE_MODE(flags)
  return open_fails(flags) ? -1 : real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64)
  TAKE_MODE(flags)
  return open_fails(flags) ? -1 : real(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  REAL(creat)
  if (fails(OPEN)) return -1;
  return real(path, mode);
}

int chmod(const char* path, mode_t mode) {
  REAL(chmod)
  if (fails(CHMOD)) return -1;
  return real(path, mode);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod)
  if (fails(CHMOD)) return -1;
  return real(fd, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  REAL(fchmodat)
  if (fails(CHMOD)) return -1;
  return real(dir, path, mode, flags);
}

/* Linux frees the descriptor whatever close reports: so does a failed close here. */
int close(int fd) {
  REAL(close)
  const int result = real(fd);
  if (fails(CLOSE)) return -1;
  return result;
}
