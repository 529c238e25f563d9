/*
 * Builds an error's display text once, at construction, and later serves the message and the JSON
 * form from the stored parts. The constructor first cuts and escapes the text, then render puts
 * the kind's heading in front of it. This relies on the members being declared in the order text_,
 * number_, message_, since message_ is made from the two before it. The factories here fill only
 * what their kind uses and leave the text empty or the number 0 otherwise.
 */
#include "api_error.h"

#include <cstring>

#include <fmt/format.h>

namespace trevla {

namespace {
// The heading is added to a text already cut to kMessageChars, so the whole message can run a
// little past that length. For bad_password and too_soon the text plays no part.
std::string render(ApiError::Kind k, const std::string& text, int64_t n) {
  switch (k) {
    case ApiError::Kind::database: return "database error: " + text;
    case ApiError::Kind::validation: return "validation error: " + text;
    case ApiError::Kind::not_found: return "not found: " + text;
    case ApiError::Kind::bad_password: return "database is locked or the password is wrong";
    case ApiError::Kind::network: return "network error: " + text;
    case ApiError::Kind::io: return "io error: " + text;
    case ApiError::Kind::too_soon: return fmt::format("wait {} more seconds before trying again", n);
    case ApiError::Kind::in_use:
      return fmt::format("{} is used by {} recorded row(s) \u2014 archive it instead of deleting", text, n);
  }
  return text;
}
}  // namespace

// Every text passes here once more whole: however it was put together, the error that leaves is
// short, printable and valid UTF-8 (texts already shown come through unchanged).
ApiError::ApiError(Kind k, std::string text, int64_t number)
    : kind_(k), text_(shown_text(text, kMessageChars)), number_(number), message_(render(k, text_, number)) {}

ApiError ApiError::bad_password() { return ApiError(Kind::bad_password, {}, 0); }
ApiError ApiError::io_errno(int err) { return ApiError(Kind::io, os_error_text(err), 0); }
ApiError ApiError::too_soon(int64_t s) { return ApiError(Kind::too_soon, {}, s); }
ApiError ApiError::in_use(Shown name, int64_t rows) {
  return ApiError(Kind::in_use, shown_text(name.value, name.max_chars), rows);
}

const char* ApiError::kind_name() const {
  switch (kind_) {
    case Kind::database: return "database";
    case Kind::validation: return "validation";
    case Kind::not_found: return "not_found";
    case Kind::bad_password: return "bad_password";
    case Kind::network: return "network";
    case Kind::io: return "io";
    case Kind::too_soon: return "too_soon";
    case Kind::in_use: return "in_use";
  }
  return "";
}

// Only in_use puts anything in `args`, and then just the name: its row count, like the seconds of
// too_soon, reaches the JSON only inside `message`.
nlohmann::ordered_json ApiError::to_json() const {
  nlohmann::ordered_json j;
  j["args"] = nlohmann::ordered_json::array();
  if (kind_ == Kind::in_use) j["args"].push_back(text_);
  j["kind"] = kind_name();
  j["message"] = message_;
  return j;
}

std::string os_error_text(int err) {
  char buf[256];
  // The GNU variant may return a fixed string and leave `buf` untouched, so only the returned
  // pointer may be read.
  const char* s = strerror_r(err, buf, sizeof buf);  // GNU variant
  return fmt::format("{} (os error {})", s, err);
}

}  // namespace trevla
