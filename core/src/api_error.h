#pragma once
// The one error of every command. Code throws it; the dispatcher turns it into {args, kind, message}.
//
// An error's text is written from a format and its values, and a value can only be a number, a
// text of the program's own fixed when it is compiled (Fixed) or a value quoted through shown_text
// (Shown). A std::string or string_view handed in raw does not compile: whatever came from a caller,
// a file, the journal or a service reaches a message short, escaped and in its own order. The whole
// text is cut to kMessageChars and escaped once more at the end, whatever it holds.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers.h"

namespace trevla {

// A value from outside the program (an argument, a file's cell, a stored name the user typed, a
// service's answer, another error's text) as a message quotes it: through shown_text, so at most
// `max_chars` characters with its controls and reordering marks escaped. It only borrows `value`:
// make it inside the expression that formats it.
struct Shown {
  std::string_view value;
  size_t max_chars = kShownChars;
};

// The longest an error's whole text runs. A text relayed whole from elsewhere (another error, a
// reader's composed problem) is quoted up to this: Shown{text, kMessageChars}.
inline constexpr size_t kMessageChars = 600;

// A text of the program's own, known when it is compiled: a label, a file name, a constant word.
// Its constructors run only at compile time, so no value read at run time can pass as one.
class Fixed {
 public:
  consteval Fixed(const char* text) : text_(text) {}
  consteval Fixed(std::string_view text) : text_(text) {}
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

namespace detail {
template <typename T>
inline constexpr bool is_message_value =
    std::is_same_v<T, Shown> || std::is_same_v<T, Fixed> || std::is_same_v<T, bool> ||
    (std::is_arithmetic_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, signed char> &&
     !std::is_same_v<T, unsigned char> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
     !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>);
}  // namespace detail

// What an error text may be filled with: a number, a Fixed text of the program's own, or a Shown
// value. A compiler that stops at "MessageValue" was handed a raw text: wrap it in Shown{...}.
template <typename T>
concept MessageValue = detail::is_message_value<std::remove_cvref_t<T>>;

// The one way an error text is put together: `format` filled with MessageValues; any other value
// (a std::string, a string_view, a char pointer, a path) is refused when it is compiled.
template <MessageValue... A>
std::string message_text(fmt::format_string<A...> format, A&&... values) {
  return fmt::format(format, std::forward<A>(values)...);
}

class ApiError : public std::exception {
 public:
  enum class Kind { database, validation, not_found, bad_password, network, io, too_soon, in_use };

  // `database` is the database layer's description of its failure.
  template <MessageValue... A>
  static ApiError database(fmt::format_string<A...> f, A&&... v) {
    return ApiError(Kind::database, message_text(f, std::forward<A>(v)...), 0);
  }
  template <MessageValue... A>
  static ApiError validation(fmt::format_string<A...> f, A&&... v) {
    return ApiError(Kind::validation, message_text(f, std::forward<A>(v)...), 0);
  }
  template <MessageValue... A>
  static ApiError not_found(fmt::format_string<A...> f, A&&... v) {
    return ApiError(Kind::not_found, message_text(f, std::forward<A>(v)...), 0);
  }
  static ApiError bad_password();
  template <MessageValue... A>
  static ApiError network(fmt::format_string<A...> f, A&&... v) {
    return ApiError(Kind::network, message_text(f, std::forward<A>(v)...), 0);
  }
  // The whole io description: the OS text with " (os error N)", or the error's own text.
  template <MessageValue... A>
  static ApiError io(fmt::format_string<A...> f, A&&... v) {
    return ApiError(Kind::io, message_text(f, std::forward<A>(v)...), 0);
  }
  // The OS description of errno `err` followed by " (os error N)".
  static ApiError io_errno(int err);
  static ApiError too_soon(int64_t seconds);
  // `name` is shown (cut and escaped) both in the message and in `args`.
  static ApiError in_use(Shown name, int64_t rows);

  Kind kind() const { return kind_; }
  const char* kind_name() const;
  // The payload text (validation/not_found/network/database/io detail, in_use name), as shown.
  const std::string& detail() const { return text_; }
  int64_t number() const { return number_; }
  // The whole display text, heading included.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // {"args": [...], "kind": "...", "message": "..."} in that member order.
  nlohmann::ordered_json to_json() const;

 private:
  ApiError(Kind k, std::string text, int64_t number);
  Kind kind_;
  std::string text_;
  int64_t number_ = 0;
  std::string message_;
};

// The OS description of an errno value with " (os error N)" appended.
std::string os_error_text(int err);

}  // namespace trevla

template <>
struct fmt::formatter<trevla::Shown> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const trevla::Shown& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(trevla::shown_text(s.value, s.max_chars), ctx);
  }
};

template <>
struct fmt::formatter<trevla::Fixed> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const trevla::Fixed& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.text(), ctx);
  }
};
