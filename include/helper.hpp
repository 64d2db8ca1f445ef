// Shared helper library of the tarnwick game and its updater: event and error logs, value files
// and environment markers, saved constants, state-transition logs, asset/colour/audio lookups
// and the pulsing loading text.
//
// Every path the library uses is relative to the calling process's current working directory.
// Nothing is kept open, cached or buffered between calls, and no call starts a thread or takes
// a lock. Failures that reach the caller are thrown as std::system_error carrying the platform's
// error code; their what() text names the path involved as "<path>: <description>".
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace helper {

// ---------------------------------------------------------------------------------------------
// Values with a text form
// ---------------------------------------------------------------------------------------------

namespace detail {
template <class T>
inline constexpr bool is_character_v =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
}  // namespace detail

// An integer type that Value takes as a whole number: bool and the character types are left out,
// so that a stray `true` or 'x' does not silently become "1" or "120".
template <class T>
concept WholeNumber =
    std::integral<std::remove_cv_t<T>> && !std::same_as<std::remove_cv_t<T>, bool> &&
    !detail::is_character_v<std::remove_cv_t<T>>;

// A value that a value file can hold: text, a whole number or a floating-point number, kept
// together with its text form. Converts implicitly so that calls read naturally:
// write_envar_to_file("recentlyupdated", "true"), (..., 7), (..., 0.5).
class Value {
 public:
  enum class Kind { text, whole_number, real_number };

  Value(const char* text) : Value(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string text) : kind_(Kind::text), text_(std::move(text)) {}  // NOLINT
  Value(std::string_view text) : kind_(Kind::text), text_(text) {}        // NOLINT

  template <WholeNumber T>
  Value(T number) : kind_(Kind::whole_number) {  // NOLINT(google-explicit-constructor)
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_.assign(buffer, result.ptr);
  }

  // Floating-point numbers are written as the shortest decimal that reads back as the same
  // number of their own type: plain notation with at least one digit after the point when zero
  // or 1e-4 <= |x| < 1e16 (0.0, 0.5, 1.0, 100.0), otherwise a signed exponent of at least two
  // digits (1e-05, 1.5e+300); -0.0, inf, -inf and nan.
  Value(double number);  // NOLINT(google-explicit-constructor)
  Value(float number);   // NOLINT(google-explicit-constructor)

  // A long double would otherwise be an ambiguous call between the two above. Its extra
  // precision has no place in the text form, so the caller converts it, seeing the loss.
  template <class T>
  requires std::same_as < std::remove_cv_t<T>,
  long double > Value(T) {  // NOLINT(google-explicit-constructor)
    static_assert(sizeof(T) == 0,
                  "helper::Value takes no long double: pass static_cast<double>(value)");
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_number() const noexcept { return kind_ != Kind::text; }
  // The text form written to a value file and quoted in messages.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

// ---------------------------------------------------------------------------------------------
// Event and error log: logs/event.log and logs/error.log, one JSON record per line
// ---------------------------------------------------------------------------------------------

// Where the logs lie under the working directory, for programs that look at them.
inline constexpr std::string_view LOG_DIRECTORY = "logs";
inline constexpr std::string_view EVENT_LOG_NAME = "event.log";
inline constexpr std::string_view ERROR_LOG_NAME = "error.log";

// Appends {"timestamp": ..., "event": "What happened: " + event[, "object": object]} to
// logs/event.log in one write. The logs directory is never created; every file-system failure
// is thrown to the caller.
void log_event(std::string_view event, std::optional<std::string_view> object = std::nullopt);
// The same for logs/error.log, with the key "error".
void log_error(std::string_view error, std::optional<std::string_view> object = std::nullopt);

// ---------------------------------------------------------------------------------------------
// Value files: one value, as text, in a file of its own under a value directory
// ---------------------------------------------------------------------------------------------

// Writes the text form of `value` to value_dir/filename, replacing the file whole and
// atomically, and logs what happened. Failures of the write itself are logged to the error log
// and not thrown; a failure to create the value directory or to append to a log is thrown.
void write_value_file(std::string_view value_dir, std::string_view filename, const Value& value);
// Reads value_dir/filename back (CR LF and CR read as LF, Unicode whitespace stripped at both
// ends). A missing file is logged as an event, an unreadable or undecodable one as an error;
// both give no value. Only a failure to append to a log is thrown.
std::optional<std::string> read_value_file(std::string_view value_dir, std::string_view filename);

// Environment markers: value files in ENVIRONMENT_DIRECTORY.
inline constexpr std::string_view ENVIRONMENT_DIRECTORY = "environment";
// The marker that the updater leaves after an update.
inline constexpr std::string_view RECENTLY_UPDATED_MARKER = "recentlyupdated";
void write_envar_to_file(std::string_view filename, const Value& value);
std::optional<std::string> read_envar_from_file(std::string_view filename);
// True when the marker environment/recentlyupdated can be read, whatever it holds.
bool check_recently_updated();

// Saved constants: value files in "saves/constants".
void write_constant_to_file(std::string_view filename, const Value& value);
std::optional<std::string> read_constant_from_file(std::string_view filename);
// True when saves/constants/leaderboard_opt_in can be read, whatever it holds.
bool check_leaderboard_opt();
// Creates saves/constants/music_volume and sfx_volume holding `default_volume` where they are
// missing; existing files are left alone. Throws std::invalid_argument, before touching
// anything, when `default_volume` is not a number.
void create_volume_files(const Value& default_volume);

// ---------------------------------------------------------------------------------------------
// State-transition log: logs[/sub_dir]/<state_type>_Logs/<lower-cased state_type>_transitions.log
// ---------------------------------------------------------------------------------------------

// Appends {"timestamp", "type", "ticks" (null when absent), "from", "to"} in one write, creating
// the directories it needs. Every file-system failure is thrown to the caller.
void log_state_transition(std::string_view from_state, std::string_view to_state,
                          std::string_view state_type,
                          std::optional<std::int64_t> ticks = std::nullopt,
                          std::optional<std::string_view> sub_dir = std::nullopt);

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------

struct Color {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  bool operator==(const Color&) const = default;
};

// The relative path of an asset by its exact, case-sensitive key; no value for an unknown key.
std::optional<std::string_view> asset(std::string_view asset);
// The colour of an exact, case-sensitive name; grey 128, 128, 128 (and an error-log record)
// for an unknown name.
Color get_colors(std::string_view color);
// The audio folder of a kind, compared after lower-casing; no value (and an error-log record)
// for an unknown kind.
std::optional<std::string_view> audio_path(std::string_view type);

// ---------------------------------------------------------------------------------------------
// Loading text pulse
// ---------------------------------------------------------------------------------------------

// The point a rendered image is centred on, passed to its get_rect.
struct Center {
  std::int64_t x;
  std::int64_t y;
  bool operator==(const Center&) const = default;
};

inline constexpr int LOADING_DARK = 40;
inline constexpr int LOADING_LIGHT = 255;
inline constexpr double LOADING_MS_PER_RADIAN = 500.0;

// The grey level of the loading pulse at a clock value in milliseconds: 40 + 215 * pulse,
// truncated toward zero, with pulse = (sin(time / 500) + 1) / 2. A clock that is not a finite
// number draws the dark level rather than relying on an undefined conversion.
[[nodiscard]] inline std::uint8_t loading_grey(double time_ms) noexcept {
  const double t = time_ms / LOADING_MS_PER_RADIAN;
  const double pulse = (std::sin(t) + 1.0) / 2.0;
  const double level = LOADING_DARK + (LOADING_LIGHT - LOADING_DARK) * pulse;
  if (!std::isfinite(level)) return static_cast<std::uint8_t>(LOADING_DARK);
  return static_cast<std::uint8_t>(static_cast<int>(level));
}

// Floor division by two, also for negative sizes (without negating, which overflows for the
// smallest value).
[[nodiscard]] constexpr std::int64_t half_floor(std::int64_t size) noexcept {
  return size / 2 - (size % 2 < 0 ? 1 : 0);
}

template <class T>
concept Arithmetic = std::is_arithmetic_v<std::remove_cvref_t<T>>;

// The window collaborator: a clock in whole or real milliseconds and a whole-number size.
template <class W>
concept LoadingWindow = requires(W& window) {
  { window.get_current_time() } -> Arithmetic;
  { window.get_width() } -> std::integral;
  { window.get_height() } -> std::integral;
};

// The image a font renders: it gives a rectangle centred on a point, which the window blits.
template <class Image, class W>
concept LoadingImage = requires(Image& image, W& window) {
  image.get_rect(Center{0, 0});
  window.blit(image, image.get_rect(Center{0, 0}));
};

// The font collaborator: render(text, antialias, colour) gives an image of the text. The text
// comes as a std::string_view or, as many fonts take it, as a const std::string&.
template <class F, class W, class Text>
concept LoadingFontTaking = requires(F& font, Text text, Color color) {
  requires LoadingImage<std::remove_reference_t<decltype(font.render(text, true, color))>, W>;
};
template <class F, class W>
concept LoadingFont =
    LoadingFontTaking<F, W, std::string_view> || LoadingFontTaking<F, W, const std::string&>;

namespace detail {
template <class F>
decltype(auto) render_text(F& font, std::string_view text, Color color) {
  if constexpr (requires { font.render(text, true, color); }) {
    return font.render(text, true, color);
  } else {
    return font.render(std::string(text), true, color);
  }
}
}  // namespace detail

// Draws one frame of the loading text centred on the window, in the grey of the window's clock.
// Calls, once each and in this order: window.get_current_time(), font.render(text_string, true,
// fade_color), window.get_width(), window.get_height(), image.get_rect(Center{x, y}),
// window.blit(image, rect).
template <class Font, LoadingWindow Window>
requires LoadingFont<Font, Window>
void draw_loading(Font& font, Window& window, std::string_view text_string) {
  const auto time = window.get_current_time();
  const std::uint8_t grey = loading_grey(static_cast<double>(time));
  const Color fade_color{grey, grey, grey};
  auto&& image = detail::render_text(font, text_string, fade_color);
  const std::int64_t x = half_floor(static_cast<std::int64_t>(window.get_width()));
  const std::int64_t y = half_floor(static_cast<std::int64_t>(window.get_height()));
  auto&& rect = image.get_rect(Center{x, y});
  window.blit(image, rect);
}

}  // namespace helper
