#include "helpers.h"

#include <time.h>
#include <cstdlib>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace trevla {
namespace {

TEST(DayKey, UtcCalendarDays) {
  constexpr int64_t kDay = 86'400'000;
  struct Case {
    int64_t ms;
    const char* day;
  } cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {86'399'999, "1970-01-01"},
      {86'400'000, "1970-01-02"},
      {-kDay, "1969-12-31"},
      {-kDay - 1, "1969-12-30"},
      {951'782'400'000, "2000-02-29"},           // leap day of a 400-year leap year
      {4'107'456'000'000, "2100-02-28"},         // 2100 is not a leap year ...
      {4'107'542'400'000, "2100-03-01"},         // ... so March follows February 28
      {1'709'164'800'000 - 1, "2024-02-28"},
      {253'402'300'799'999, "9999-12-31"},       // last instant of year 9999
      {253'402'300'800'000, "1970-01-01"},       // year 10000
      {-62'167'219'200'000, "0000-01-01"},       // first instant of year 0
      {-62'167'219'200'001, "1970-01-01"},       // year -1
      {INT64_MAX, "1970-01-01"},
      {INT64_MIN, "1970-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(day_key(c.ms), c.day) << c.ms;

  // Agrees with the C library's calendar over a spread of days, before and after 1970.
  for (int64_t ms = -5'000'000'000'000; ms < 5'000'000'000'000; ms += 7'777'777'777) {
    time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    tm t{};
    gmtime_r(&secs, &t);
    char buf[16];
    strftime(buf, sizeof buf, "%Y-%m-%d", &t);
    ASSERT_EQ(day_key(ms), buf) << ms;
  }
}

TEST(NewUuid, VersionFourShapeAndDistinct) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string u = new_uuid();
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(UnicodeSpace, ExactlyTheWhiteSpaceProperty) {
  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (is_unicode_space(cp)) found.push_back(cp);
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(found, expected);
}

TEST(UnicodeSpace, TrimBothEndsOfUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  12.50\t\n", "12.50"},
      {"\xC2\x85" "a\xC2\xA0", "a"},                        // U+0085, U+00A0
      {"\xE2\x80\x87" "b\xE2\x80\xAF", "b"},                // U+2007, U+202F
      {"\xE3\x80\x80" "c d\xE3\x80\x80", "c d"},            // U+3000, inner space kept
      {"\xE1\x9A\x80\xE2\x80\xA8\xE2\x81\x9F" "e", "e"},    // U+1680, U+2028, U+205F
      {"\xE2\x80\x8B" "f", "\xE2\x80\x8B" "f"},             // U+200B is not white space
      {"\xC0\xA0" "g", "\xC0\xA0" "g"},                     // an overlong space is not a space
      {"h \xA0", "h \xA0"},                                  // a stray byte stays, and so does what it shields
      {" \xC2", "\xC2"},                                     // a cut sequence stays
      {"\xC2\xA0\xC2\xA0", ""},
      {"", ""},
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},            // four-byte character before a space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << "input: '" << c.in << "'";
}

TEST(NowMillis, FollowsTheSystemClockAndCanBePinned) {
  // Unpinned it is the system clock in milliseconds: within a few seconds of the system's own
  // reading, so a small step of the clock between the two readings does not fail it; a wrong unit does.
  timespec system{};
  clock_gettime(CLOCK_REALTIME, &system);
  const int64_t now = now_millis();
  EXPECT_LE(std::llabs(now - (system.tv_sec * 1000 + system.tv_nsec / 1000000)), 5'000) << now;

  set_test_clock(-1'234);
  EXPECT_EQ(now_millis(), -1'234);
  // Pinned values are seen whole from other threads.
  std::thread reader([] {
    for (int i = 0; i < 10000; ++i) {
      int64_t v = now_millis();
      ASSERT_TRUE(v == -1'234 || v == 5'000'000'000'000) << v;
    }
  });
  for (int i = 0; i < 10000; ++i) set_test_clock(i % 2 ? -1'234 : 5'000'000'000'000);
  reader.join();
  set_test_clock(std::nullopt);
  EXPECT_GT(now_millis(), 1'600'000'000'000);
}

TEST(ShownText, ShortPrintableAndValidWhateverCameIn) {
  const std::string big(10'000'000, 'x');
  const std::string digits(5'000, '7');
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"BTC", "BTC"},
      {"", ""},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::string(120, 'a') + "\xE2\x80\xA6 (121 characters)"},
      {big, std::string(120, 'x') + "\xE2\x80\xA6 (10000000 characters)"},
      {digits, std::string(120, '7') + "\xE2\x80\xA6 (5000 characters)"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"one\ntwo\r\x1b", "one\\u000atwo\\u000d\\u001b"},
      {"\xC2\x85", "\\u0085"},
      {"bad \xFF\xC3", "bad \\xff\\xc3"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      // The marks that turn the text after them around, each escaped; their neighbours are not.
      {"abc\u202egpj.exe", "abc\\u202egpj.exe"},
      {"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
       "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069"},
      {"\u061B\u200D\u2010\u2029\u202F\u2065\u206A", "\u061B\u200D\u2010\u2029\u202F\u2065\u206A"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.in), c.out) << c.in.substr(0, 40);
  // Characters, not bytes, are counted: 130 two-byte letters keep 120 of them whole.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
  std::string kept;
  for (int i = 0; i < 120; ++i) kept += "\xC3\xA9";
  EXPECT_EQ(shown_text(wide), kept + "\xE2\x80\xA6 (130 characters)");
  EXPECT_EQ(shown_text("abcdef", 3), "abc\xE2\x80\xA6 (6 characters)");
  // An escaped mark counts as the one character it is.
  EXPECT_EQ(shown_text("\u202E" + std::string(130, 'a'), 3), "\\u202eaa\xE2\x80\xA6 (131 characters)");
}

// The reader's own descriptions of what it could not read, each with the token it quotes.
TEST(ShownText, ParseErrorsQuoteTheirTokenShort) {
  const std::string digits(5'000, '9');
  const std::string cut = std::string(120, '9') + "\xE2\x80\xA6 (5000 characters)";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"number overflow parsing '" + digits + "'", "number overflow parsing '" + cut + "'"},
      {"syntax error while parsing value - invalid string: missing closing quote; last read: '\"" + digits + "'",
       "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" +
           std::string(119, '9') + "\xE2\x80\xA6 (5001 characters)'"},
      {"syntax error while parsing object - invalid literal; last read: '" + digits + "\x01'; expected '}'",
       "syntax error while parsing object - invalid literal; last read: '" + cut.substr(0, 120) +
           "\xE2\x80\xA6 (5001 characters)'; expected '}'"},
      {"syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"the key `x` is given twice", "the key `x` is given twice"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_parse_error(c.in), c.out) << c.in.substr(0, 80);

  // A token that holds the reader's own words is still one token: cut whole, never ended at them.
  const std::string lead = "syntax error while parsing value - invalid string: missing closing quote; last read: '";
  const std::string words = "\"x'; expected '}'\u202e" + std::string(1'000'000, 'A');
  EXPECT_EQ(shown_parse_error(lead + words + "'"),
            lead + "\"x'; expected '}'\\u202e" + std::string(102, 'A') + "\xE2\x80\xA6 (1000018 characters)'");
  EXPECT_EQ(shown_parse_error(lead + words + "'; expected end of input"),
            lead + "\"x'; expected '}'\\u202e" + std::string(102, 'A') +
                "\xE2\x80\xA6 (1000018 characters)'; expected end of input");
  // Whatever shape the text has, it comes back short and escaped.
  for (const std::string& text : {words, "number overflow parsing '" + words, lead + words + "'; expected " + words}) {
    const std::string shown = shown_parse_error(text);
    EXPECT_LT(shown.size(), 1'000u);
    EXPECT_EQ(shown.find("\u202e"), std::string::npos);
  }
}

}  // namespace
}  // namespace trevla
