/*
 * Brings text to one letter case, with or without first dropping everything but letters and
 * digits. The two plain case functions convert ASCII as they scan and turn to ICU at the first
 * high byte, while the two alnum ones scan the text before choosing a path. No state is shared
 * between calls.
 */
#include "services/import/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace trevla {

namespace {

bool is_ascii(std::string_view t) {
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

icu::UnicodeString to_icu(std::string_view t) {
  // ICU puts U+FFFD in place of ill-formed UTF-8, so bad bytes change the result but raise no
  // error.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString alnum_only(std::string_view t) {
  const icu::UnicodeString u = to_icu(t);
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) {
    // A character beyond the 16-bit range takes two units; reading and stepping by whole code
    // points keeps its halves from being tested apart.
    const UChar32 cp = u.char32At(i);
    if (u_isalnum(cp)) out.append(cp);
    i += U16_LENGTH(cp);
  }
  return out;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string upper_text(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) break;
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (i == text.size()) return out;
  icu::UnicodeString u = to_icu(text);
  // The root locale keeps the result independent of the system language: "i" becomes "I" even on a
  // Turkish system.
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string lower_text(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) break;
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (i == text.size()) return out;
  // Starts again from the whole text, because lower-casing can depend on neighbours: a capital
  // sigma ending a word gets its own form.
  icu::UnicodeString u = to_icu(text);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string alnum_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
      if (ascii_alnum(c)) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  icu::UnicodeString u = alnum_only(text);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string alnum_upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
      if (ascii_alnum(c)) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  icu::UnicodeString u = alnum_only(text);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

}  // namespace trevla
