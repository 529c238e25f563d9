#include "services/attempts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "fs_util.h"
#include "helpers.h"

namespace trevla {

namespace {

constexpr std::array<int64_t, 4> kWaitSeconds = {5, 15, 30, 60};
constexpr uint32_t kFreeFailures = 5;

// One code point of UTF-8 text at `i` and its length; an invalid byte stands for itself.
std::pair<char32_t, size_t> next_code_point(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || i + len > s.size()) return {c, 1};
  char32_t cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {c, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, len};
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_blank(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < text.size()) {
    auto [cp, len] = next_code_point(text, i);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal with an optional leading "+" (and "-" for signed values); nothing else around it.
template <typename T>
std::optional<T> parse_number(std::string_view s) {
  bool plus = false;
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    plus = true;
  }
  // One sign at most: "+-5" is no number.
  const size_t first_digit = (std::is_signed_v<T> && !plus && !s.empty() && s.front() == '-') ? 1 : 0;
  if (s.size() <= first_digit || !is_digit(s[first_digit])) return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::filesystem::path attempts_path(const std::filesystem::path& folder) { return folder / kAttemptsFileName; }

}  // namespace

UnlockAttempts read_unlock_attempts(const std::filesystem::path& folder) {
  auto text = try_read_whole_file(attempts_path(folder));
  if (!text) return {};
  auto pieces = split_blank(*text);
  UnlockAttempts a;
  if (!pieces.empty()) a.failures = parse_number<uint32_t>(pieces[0]).value_or(0);
  if (pieces.size() > 1) a.last_failure_ms = parse_number<int64_t>(pieces[1]).value_or(0);
  return a;
}

int64_t unlock_wait_seconds(const UnlockAttempts& a, int64_t now_ms) {
  if (a.failures <= kFreeFailures) return 0;
  const size_t index = std::min<size_t>(a.failures - kFreeFailures - 1, kWaitSeconds.size() - 1);
  const int64_t delay = kWaitSeconds[index] * 1000;
  // A time in the future (clock set back, or a tampered file) never asks more than one full
  // wait; a time in the past counts down. The difference is taken unsigned: a damaged file
  // can hold any 64-bit time.
  if (a.last_failure_ms >= now_ms) return delay / 1000;
  const uint64_t elapsed = static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(a.last_failure_ms);
  if (elapsed >= static_cast<uint64_t>(delay)) return 0;
  return (delay - static_cast<int64_t>(elapsed)) / 1000;
}

int64_t unlock_wait_seconds(const std::filesystem::path& folder, int64_t now_ms) {
  return unlock_wait_seconds(read_unlock_attempts(folder), now_ms);
}

void record_failed_unlock(const std::filesystem::path& folder, int64_t now_ms) {
  UnlockAttempts a = read_unlock_attempts(folder);
  if (a.failures < std::numeric_limits<uint32_t>::max()) ++a.failures;
  write_file_atomic(attempts_path(folder), fmt::format("{} {}", a.failures, now_ms));
}

void clear_unlock_attempts(const std::filesystem::path& folder) { remove_file(attempts_path(folder)); }

}  // namespace trevla
