/*
 * Reads a time by walking a pattern and a text side by side, then turns the collected fields into
 * a count of milliseconds. read_by takes the pattern piece by piece and hands each directive to a
 * switch, which advances the shared Reader and stores values in one Fields. Only after the whole
 * pattern has matched and the text is used up are the fields combined: the day is held against its
 * month, the 12-hour clock resolved and the days counted. One common layout takes a shorter path
 * past the walk.
 */
#include "services/import/time_pattern.h"

#include <array>

namespace trevla {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Division rounds toward zero, so a negative year is shifted first to round down; this keeps yoe
  // within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
  // 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

constexpr std::array<std::string_view, 12> kMonths{"january", "february", "march",     "april",   "may",      "june",
                                                   "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays{"monday", "tuesday",  "wednesday", "thursday",
                                                    "friday", "saturday", "sunday"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A field stays empty until a directive sets it, and a later directive for the same field
// overwrites it. The two hour forms are kept apart because hour12 means nothing without pm.
struct Fields {
  std::optional<int64_t> year, month, day, hour, hour12, minute, second;
  std::optional<bool> pm;
};

// A forward-only cursor over the text. i_ never passes the end, so the subtractions from t_.size()
// cannot wrap. A failed read may leave it moved, which is harmless because the first failure ends
// the whole parse.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  bool done() const { return i_ == t_.size(); }

  // One to `width` digits, within [lo, hi].
  bool number(int width, int64_t lo, int64_t hi, std::optional<int64_t>& out) {
    int64_t v = 0;
    int n = 0;
    // Stopping at the width lets fields stand without separators: "%Y%m%d" splits "20240305" into
    // 2024, 03 and 05.
    while (n < width && i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
      v = v * 10 + (t_[i_] - '0');
      ++i_;
      ++n;
    }
    if (n == 0 || v < lo || v > hi) return false;
    out = v;
    return true;
  }

  // Exactly `count` digits (count 0: one to nine).
  bool fraction_digits(int count) {
    int n = 0;
    // The digits are only stepped over. One beyond the limit stays in the text, where the rest of
    // the pattern must account for it.
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9' && (count == 0 ? n < 9 : n < count)) {
      ++i_;
      ++n;
    }
    return count == 0 ? n > 0 : n == count;
  }

  bool literal(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  bool spaces(bool at_least_one) {
    const size_t start = i_;
    while (i_ < t_.size() && is_space(t_[i_])) ++i_;
    return !at_least_one || i_ > start;
  }

  // A name from `names`, whole or by its first three letters, any case; its index.
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, size_t& index) {
    // Whole names are tried before any short form; otherwise "march" would match as "mar" and
    // leave "ch" behind. "sept" does read as "sep", with the "t" left over.
    for (size_t k = 0; k < N; ++k) {
      if (matches(names[k])) {
        i_ += names[k].size();
        index = k;
        return true;
      }
    }
    for (size_t k = 0; k < N; ++k) {
      if (matches(names[k].substr(0, 3))) {
        i_ += 3;
        index = k;
        return true;
      }
    }
    return false;
  }

  bool am_pm(std::optional<bool>& pm) {
    if (t_.size() - i_ < 2 || lower(t_[i_ + 1]) != 'm') return false;
    const char c = lower(t_[i_]);
    if (c != 'a' && c != 'p') return false;
    pm = c == 'p';
    i_ += 2;
    return true;
  }

 private:
  bool matches(std::string_view word) const {
    if (t_.size() - i_ < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (lower(t_[i_ + k]) != word[k]) return false;
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// Declared ahead because directive and read_by call each other.
bool read_by(Reader& r, std::string_view pattern, Fields& f, int depth = 0);

// Takes the directive's letters off the caller's pattern through the reference, so read_by goes on
// right after them.
bool directive(Reader& r, std::string_view& p, Fields& f, int depth) {
  if (p.empty()) return false;
  const char d = p.front();
  p.remove_prefix(1);
  size_t index = 0;
  switch (d) {
    case 'Y':
      return r.number(4, 0, 9999, f.year);
    case 'y': {
      std::optional<int64_t> yy;
      if (!r.number(2, 0, 99, yy)) return false;
      // 68 becomes 2068 and 69 becomes 1969.
      f.year = *yy < 69 ? 2000 + *yy : 1900 + *yy;
      return true;
    }
    case 'm':
      return r.number(2, 1, 12, f.month);
    case 'd':
      return r.number(2, 1, 31, f.day);
    case 'e':
      // Allows for a one-digit day padded with a blank, as in " 5".
      r.spaces(false);
      return r.number(2, 1, 31, f.day);
    case 'H':
      return r.number(2, 0, 23, f.hour);
    case 'k':
      r.spaces(false);
      return r.number(2, 0, 23, f.hour);
    case 'I':
      return r.number(2, 1, 12, f.hour12);
    case 'M':
      return r.number(2, 0, 59, f.minute);
    case 'S':
      return r.number(2, 0, 59, f.second);
    case 'p':
    case 'P':
      return r.am_pm(f.pm);
    case 'b':
    case 'h':
    case 'B':
      if (!r.name(kMonths, index)) return false;
      f.month = static_cast<int64_t>(index) + 1;
      return true;
    case 'a':
    case 'A':
      return r.name(kWeekdays, index);
    case 'f':
      return r.fraction_digits(0);
    case '.': {
      // %.f: an optional dot and fraction; %.3f, %.6f, %.9f: a dot and exactly that many digits.
      if (!p.empty() && p.front() == 'f') {
        p.remove_prefix(1);
        // Once the dot is there, at least one digit must follow: "05" and "05.2" pass for "%S%.f",
        // but "05." fails.
        if (r.literal('.')) return r.fraction_digits(0);
        return true;
      }
      if (p.size() >= 2 && (p[0] == '3' || p[0] == '6' || p[0] == '9') && p[1] == 'f') {
        const int n = p[0] - '0';
        p.remove_prefix(2);
        return r.literal('.') && r.fraction_digits(n);
      }
      return false;
    }
    case '3':
    case '6':
    case '9':
      if (p.empty() || p.front() != 'f') return false;
      p.remove_prefix(1);
      return r.fraction_digits(d - '0');
    case 'F':
      // A composite is read by its longer spelling with the same Reader and Fields, as if written
      // out in the pattern.
      return read_by(r, "%Y-%m-%d", f, depth + 1);
    case 'T':
      return read_by(r, "%H:%M:%S", f, depth + 1);
    case 'R':
      return read_by(r, "%H:%M", f, depth + 1);
    case 'D':
      return read_by(r, "%m/%d/%y", f, depth + 1);
    case 'n':
    case 't':
      // Unlike a blank written in the pattern, this also accepts no white space at all.
      return r.spaces(false);
    case '%':
      return r.literal('%');
    default:
      return false;
  }
}

bool read_by(Reader& r, std::string_view p, Fields& f, int depth) {
  // The built-in composites hold no further composites, so depth stays at 1; the bound stops
  // endless recursion should one come to contain itself.
  if (depth > 2) return false;
  while (!p.empty()) {
    const char c = p.front();
    if (c == '%') {
      p.remove_prefix(1);
      if (!directive(r, p, f, depth)) return false;
    } else if (is_space(c)) {
      while (!p.empty() && is_space(p.front())) p.remove_prefix(1);
      if (!r.spaces(true)) return false;
    } else {
      p.remove_prefix(1);
      if (!r.literal(c)) return false;
    }
  }
  return true;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must already be within 1 to 12, since it indexes the array. 2000 has a 29 February, 1900
  // does not.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

namespace {

// "YYYY-MM-DD HH:MM:SS" by "%Y-%m-%d %H:%M:%S", the form nearly every export writes, read without
// walking the pattern; false when the text is not laid out exactly so (the general reading then
// decides), the fields' ranges are checked as there.
bool read_iso_seconds(std::string_view t, std::optional<int64_t>& out) {
  // A looser spelling such as "2024-3-5 1:02:03" fails here and goes to the pattern walk.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  const auto d = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(t[i])) - '0'; };
  // A byte outside '0'..'9' wraps to 10 or more.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (d(i) > 9) return false;
  const int64_t year = d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3);
  const int64_t month = d(5) * 10 + d(6), day = d(8) * 10 + d(9);
  const int64_t hour = d(11) * 10 + d(12), minute = d(14) * 10 + d(15), second = d(17) * 10 + d(18);
  // The month is tested before days_in_month is called with it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    // Returning true with an empty result is a final refusal: the layout fits, and the walk would
    // refuse these values too.
    out = std::nullopt;
    return true;
  }
  const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  out = (days * 86400 + hour * 3600 + minute * 60 + second) * 1000;
  return true;
}

}  // namespace

std::optional<int64_t> parse_pattern_time(std::string_view text, std::string_view pattern) {
  if (std::optional<int64_t> at; pattern == "%Y-%m-%d %H:%M:%S" && read_iso_seconds(text, at)) return at;
  Reader r(text);
  Fields f;
  if (!read_by(r, pattern, f) || !r.done()) return std::nullopt;
  // number() lets any day up to 31 through, so 30 February is caught only here, once year and
  // month are known.
  if (!f.year || !f.month || !f.day || *f.day > days_in_month(*f.year, *f.month)) return std::nullopt;
  std::optional<int64_t> hour = f.hour;
  if (f.hour12) {
    if (!f.pm) return std::nullopt;
    // 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15. This replaces an hour read by %H or %k.
    hour = *f.hour12 % 12 + (*f.pm ? 12 : 0);
  }
  int64_t seconds = 0;
  // A time of day needs its hour and minute; without them the text is read as a date alone.
  if (hour && f.minute) seconds = *hour * 3600 + *f.minute * 60 + f.second.value_or(0);
  const int64_t days = days_from_civil(*f.year, static_cast<unsigned>(*f.month), static_cast<unsigned>(*f.day));
  // Moments before 1970 come out negative: 1969-12-31 23:59:59 is day -1 plus 86399 seconds, so
  // -1000.
  return (days * 86400 + seconds) * 1000;
}

}  // namespace trevla
