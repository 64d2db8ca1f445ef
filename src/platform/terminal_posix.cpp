/*
 * Asks on /dev/tty itself, so prompt and answer bypass redirected standard streams; the terminal's
 * saved settings are put back once the line is read.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform {

bool is_terminal(std::FILE* stream) noexcept {
  return isatty(fileno(stream)) != 0;
}

std::optional<std::string> read_password_from_terminal(std::string_view prompt) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool echo_off = tcgetattr(tty, &saved) == 0;
  if (echo_off) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the line break of Enter while the typed characters stay hidden.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  [[maybe_unused]] const auto shown = write(tty, prompt.data(), prompt.size());
  std::string line;
  char c = 0;
  bool got_line = false;
  while (read(tty, &c, 1) == 1) {
    if (c == '\n') {
      got_line = true;
      break;
    }
    line.push_back(c);
  }
  if (echo_off) tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  // Enter alone is an answer, the empty string; input that ends before any character is none.
  if (!got_line && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
