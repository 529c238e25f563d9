#include "helpers.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <sodium.h>

namespace trevla {

#ifdef TREVLA_TEST_SEAMS
namespace {
// INT64_MIN marks "not pinned"; one atomic word, so readers on other threads never see half a pin.
constexpr int64_t kUnpinned = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_test_clock{kUnpinned};
}  // namespace

void set_test_clock(std::optional<int64_t> millis) {
  g_test_clock.store(millis ? *millis : kUnpinned, std::memory_order_release);
}
#endif

int64_t now_millis() {
#ifdef TREVLA_TEST_SEAMS
  int64_t pinned = g_test_clock.load(std::memory_order_acquire);
  if (pinned != kUnpinned) return pinned;
#endif
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec is never negative, so this floors also before 1970.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string new_uuid() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", "libsodium failed to initialise");
      std::abort();
    }
  });
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string day_key(int64_t millis) {
  constexpr int64_t kDay = 86'400'000;
  int64_t days = millis / kDay;
  if (millis % kDay < 0) --days;  // whole days downwards before 1970
  // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar (400-year eras).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  if (y < 0 || y > 9999) return "1970-01-01";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {
// Decodes one well-formed UTF-8 sequence at the start of `s`; returns its length, or 0 when the
// bytes there are not a valid, shortest-form encoding (those stay in the text untouched).
size_t decode_utf8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = u(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((u(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (u(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::string_view trim_unicode(std::string_view text) {
  // Nearly every cell of an export starts and ends with a visible ASCII character: nothing to trim.
  const auto visible_ascii = [](char c) { return c > ' ' && c < 0x7F; };
  if (text.empty() || (visible_ascii(text.front()) && visible_ascii(text.back()))) return text;
  for (;;) {
    char32_t cp;
    size_t n = decode_utf8(text, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to where the last sequence would start.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t n = decode_utf8(text.substr(start), cp);
    if (n != text.size() - start || !is_unicode_space(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

namespace {

// The invisible marks that reorder the text around them: shown as they are, a value could draw
// itself backwards ("abc\u202egpj.exe" as "abcexe.jpg") inside the message that quotes it.
bool turns_text_around(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// shown_text's cut of `value`; `chars` gets the characters of all of it.
std::string shown_cut(std::string_view value, size_t max_chars, size_t& chars_out, bool& cut_out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(value.size(), max_chars * 2) + 32);
  size_t chars = 0, pos = 0;
  bool cut = false;
  while (pos < value.size()) {
    if (chars == max_chars) {
      cut = true;
      break;
    }
    char32_t cp;
    size_t n = decode_utf8(value.substr(pos), cp);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(value[pos]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      n = 1;
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || turns_text_around(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    } else {
      out.append(value.substr(pos, n));
    }
    pos += n;
    ++chars;
  }
  cut_out = cut;
  chars_out = chars;
  if (!cut) return out;
  // The whole length in characters as the caller would count them (bytes that are not UTF-8 count one each).
  size_t total = chars;
  while (pos < value.size()) {
    char32_t cp;
    size_t n = decode_utf8(value.substr(pos), cp);
    pos += n == 0 ? 1 : n;
    ++total;
  }
  chars_out = total;
  return out;
}

}  // namespace

std::string shown_text(std::string_view value, size_t max_chars) {
  size_t chars = 0;
  bool cut = false;
  std::string out = shown_cut(value, max_chars, chars, cut);
  if (cut) out += "\xE2\x80\xA6 (" + std::to_string(chars) + " characters)";
  return out;
}

std::string shown_start_text(std::string_view start, std::optional<uint64_t> whole_chars, size_t max_chars) {
  size_t chars = 0;
  bool cut = false;
  std::string out = shown_cut(start, max_chars, chars, cut);
  out += whole_chars ? "\xE2\x80\xA6 (" + std::to_string(*whole_chars) + " characters)"
                     : "\xE2\x80\xA6 (more than " + std::to_string(chars) + " characters)";
  return out;
}

std::string shown_parse_error(std::string_view what) {
  // "…; last read: '<token>'" with "; expected <name>" after it from a syntax error, "number
  // overflow parsing '<token>'" from a number out of range. The reader's own words come first; the
  // token may hold anything, those words included, so nothing is searched for after its start: the
  // token runs to the end of the text but for a closing quote and one of the expectations the reader
  // writes. Whatever is left is cut and escaped whole, so no reading of the text can let it through long.
  static constexpr std::string_view kExpected[] = {
      "'[', '{', or a literal", "<uninitialized>", "true literal", "false literal", "null literal",
      "string literal",         "number literal",  "'['",          "'{'",           "']'",
      "'}'",                    "':'",             "','",          "<parse error>", "end of input",
      "unknown token"};
  static constexpr size_t kWholeChars = 600;
  size_t from = std::string_view::npos;
  for (std::string_view lead : {std::string_view("last read: '"), std::string_view("parsing '")}) {
    if (const size_t at = what.find(lead); at != std::string_view::npos) {
      from = at + lead.size();
      break;
    }
  }
  if (from == std::string_view::npos) return shown_text(what, kWholeChars);
  const std::string_view tail = what.substr(from);
  std::string_view end;
  for (std::string_view name : kExpected) {
    const size_t n = name.size() + 12;  // "'; expected " and the name
    if (tail.size() >= n && tail.substr(tail.size() - n, 12) == "'; expected " && tail.substr(tail.size() - name.size()) == name) {
      end = tail.substr(tail.size() - n);
      break;
    }
  }
  if (end.empty() && !tail.empty() && tail.back() == '\'') end = tail.substr(tail.size() - 1);
  const std::string_view token = tail.substr(0, tail.size() - end.size());
  return shown_text(std::string(what.substr(0, from)) + shown_text(token) + std::string(end), kWholeChars);
}

}  // namespace trevla
