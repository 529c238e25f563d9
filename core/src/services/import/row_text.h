#pragma once
// The texts of a trade row read from a file, 16 bytes each. A large export holds millions of
// rows of several short texts (amounts, symbols) and one long id; as std::string (32 bytes, 40
// as an optional) they took most of an import's memory.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace trevla {

namespace detail {

// Up to 15 bytes in place, a longer text on the heap, or no text at all; the last byte says which
// (0 to 15: the length of the text in place).
class PackedText {
 public:
  static constexpr size_t kInPlace = 15;

  PackedText() noexcept { set_tag(kAbsent); }
  ~PackedText() { release(); }
  PackedText(const PackedText& o) {
    if (o.tag() == kHeap) {
      set_tag(kAbsent);
      assign(o.view());
    } else {
      std::memcpy(b_, o.b_, sizeof b_);
    }
  }
  PackedText(PackedText&& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    o.set_tag(kAbsent);
  }
  PackedText& operator=(const PackedText& o) {
    if (this != &o) {
      if (o.tag() == kHeap) {
        assign(o.view());
      } else {
        release();
        std::memcpy(b_, o.b_, sizeof b_);
      }
    }
    return *this;
  }
  PackedText& operator=(PackedText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(b_, o.b_, sizeof b_);
      o.set_tag(kAbsent);
    }
    return *this;
  }

  void assign(std::string_view text) {
    // The text may lie in this one's own heap copy: it is copied before that goes.
    if (text.size() <= kInPlace) {
      char in_place[kInPlace];
      if (!text.empty()) std::memcpy(in_place, text.data(), text.size());
      release();
      if (!text.empty()) std::memcpy(b_, in_place, text.size());
      set_tag(static_cast<unsigned char>(text.size()));
      return;
    }
    char* copy = new char[text.size()];
    std::memcpy(copy, text.data(), text.size());
    release();
    const auto size = static_cast<uint32_t>(text.size());
    std::memcpy(b_, &copy, sizeof copy);
    std::memcpy(b_ + 8, &size, sizeof size);
    set_tag(kHeap);
  }
  void reset() noexcept {
    release();
    set_tag(kAbsent);
  }
  // A text that is not held but read elsewhere: `size` bytes at `at` (which must outlive this
  // one), of a `kind` (below 16) and with a number below 2^24 that its reader makes sense of.
  static constexpr uint32_t kMostNumber = (uint32_t{1} << 24) - 1;
  void point(const char* at, uint32_t size, unsigned char kind, uint32_t number) noexcept {
    release();
    std::memcpy(b_, &at, sizeof at);
    std::memcpy(b_ + 8, &size, sizeof size);
    set_number(number);
    set_tag(static_cast<unsigned char>(kPointed + kind));
  }
  bool pointed() const noexcept { return tag() >= kPointed && tag() < kPointed + 16; }
  unsigned char kind() const noexcept { return static_cast<unsigned char>(tag() - kPointed); }
  uint32_t number() const noexcept { return b_[12] | (uint32_t{b_[13]} << 8) | (uint32_t{b_[14]} << 16); }
  void set_number(uint32_t n) noexcept {
    b_[12] = static_cast<unsigned char>(n);
    b_[13] = static_cast<unsigned char>(n >> 8);
    b_[14] = static_cast<unsigned char>(n >> 16);
  }
  bool present() const noexcept { return tag() != kAbsent; }
  // The text held (or the bytes pointed at); empty when absent.
  std::string_view view() const noexcept {
    const unsigned char t = tag();
    if (t <= kInPlace) return {reinterpret_cast<const char*>(b_), t};
    if (t == kHeap || pointed()) {
      const char* p;
      uint32_t size;
      std::memcpy(&p, b_, sizeof p);
      std::memcpy(&size, b_ + 8, sizeof size);
      return {p, size};
    }
    return {};
  }

 private:
  static constexpr unsigned char kHeap = 0x80;
  static constexpr unsigned char kAbsent = 0x81;
  static constexpr unsigned char kPointed = 0x90;
  unsigned char tag() const noexcept { return b_[15]; }
  void set_tag(unsigned char t) noexcept { b_[15] = t; }
  void release() noexcept {
    if (tag() != kHeap) return;
    char* p;
    std::memcpy(&p, b_, sizeof p);
    delete[] p;
  }
  alignas(8) unsigned char b_[16];
};

}  // namespace detail

// A text that is always there (empty at first).
class RowText {
 public:
  RowText() { t_.assign({}); }
  RowText(std::string_view text) { t_.assign(text); }  // NOLINT: stands where a string stood
  RowText(const char* text) : RowText(std::string_view(text)) {}
  RowText(const std::string& text) : RowText(std::string_view(text)) {}
  RowText& operator=(std::string_view text) {
    t_.assign(text);
    return *this;
  }
  RowText& operator=(const char* text) { return *this = std::string_view(text); }
  RowText& operator=(const std::string& text) { return *this = std::string_view(text); }
  void assign(std::string_view text) { t_.assign(text); }

  std::string_view view() const { return t_.view(); }
  operator std::string_view() const { return t_.view(); }  // NOLINT: read as the text it is
  operator std::string() const { return std::string(t_.view()); }  // NOLINT
  bool empty() const { return view().empty(); }
  size_t size() const { return view().size(); }

  friend bool operator==(const RowText& a, const RowText& b) { return a.view() == b.view(); }
  friend bool operator==(const RowText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const RowText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const RowText& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const RowText& t) { return os << t.view(); }

 private:
  detail::PackedText t_;
};

// A text that may be absent, as std::optional<std::string> is.
class OptionalRowText {
 public:
  OptionalRowText() = default;
  OptionalRowText(std::nullopt_t) {}  // NOLINT
  OptionalRowText(std::string_view text) { t_.assign(text); }  // NOLINT
  OptionalRowText(const char* text) : OptionalRowText(std::string_view(text)) {}
  OptionalRowText(const std::string& text) : OptionalRowText(std::string_view(text)) {}
  OptionalRowText(const std::optional<std::string>& text) {  // NOLINT
    if (text) t_.assign(*text);
  }
  OptionalRowText& operator=(std::string_view text) {
    t_.assign(text);
    return *this;
  }
  OptionalRowText& operator=(const char* text) { return *this = std::string_view(text); }
  OptionalRowText& operator=(const std::string& text) { return *this = std::string_view(text); }
  OptionalRowText& operator=(std::nullopt_t) {
    t_.reset();
    return *this;
  }
  OptionalRowText& operator=(const std::optional<std::string>& text) {
    if (text) {
      t_.assign(*text);
    } else {
      t_.reset();
    }
    return *this;
  }
  void emplace(std::string_view text) { t_.assign(text); }
  void reset() { t_.reset(); }

  bool has_value() const { return t_.present(); }
  explicit operator bool() const { return t_.present(); }
  // The text; only where it is there.
  std::string_view operator*() const { return t_.view(); }
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const { return &text; }
  };
  Arrow operator->() const { return {t_.view()}; }
  std::string_view value_or(std::string_view other) const { return t_.present() ? t_.view() : other; }
  operator std::optional<std::string>() const {  // NOLINT: stands where an optional string stood
    if (!t_.present()) return std::nullopt;
    return std::string(t_.view());
  }
  operator std::optional<std::string_view>() const {  // NOLINT
    if (!t_.present()) return std::nullopt;
    return t_.view();
  }

  friend bool operator==(const OptionalRowText& a, const OptionalRowText& b) {
    return a.has_value() == b.has_value() && *a == *b;
  }
  friend bool operator==(const OptionalRowText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptionalRowText& a, std::string_view b) { return a.has_value() && *a == b; }
  friend bool operator==(const OptionalRowText& a, const char* b) { return a.has_value() && *a == b; }
  friend bool operator==(const OptionalRowText& a, const std::string& b) { return a.has_value() && *a == b; }
  friend bool operator==(const OptionalRowText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!b || *a == *b);
  }
  friend std::ostream& operator<<(std::ostream& os, const OptionalRowText& t) {
    return t.has_value() ? os << '"' << *t << '"' : os << "(none)";
  }

 private:
  detail::PackedText t_;
};

// A row's external id in 16 bytes: a text of its own, or (the usual case for a large file) a
// pointer at its cells in the file's bytes, which the rows keep, and the number that follows "#".
// An id of cells is made the way LateIds joins them, only when it is asked for.
class RowId {
 public:
  // How an id of cells is made from the cells' bytes, which hold no quote and no comma but
  // those between the cells.
  enum class Cells : unsigned char {
    every,    // "csv:", every cell joined by '|'
    binance,  // "binance:", the first seven but the third joined by '|' (a missing seventh empty)
  };

  RowId() = default;
  RowId(std::nullopt_t) {}  // NOLINT
  RowId(std::string_view text) { t_.assign(text); }  // NOLINT: stands where a string stood
  RowId(const char* text) : RowId(std::string_view(text)) {}
  RowId(const std::string& text) : RowId(std::string_view(text)) {}
  RowId& operator=(std::string_view text) {
    t_.assign(text);
    return *this;
  }
  RowId& operator=(const char* text) { return *this = std::string_view(text); }
  RowId& operator=(const std::string& text) { return *this = std::string_view(text); }
  RowId& operator=(std::nullopt_t) {
    t_.reset();
    return *this;
  }
  void emplace(std::string_view text) { t_.assign(text); }
  // The id of the cells at `cells` numbered `number`, which must be below 2^24 (see fits_number).
  void point(Cells how, std::string_view cells, uint32_t number) {
    t_.point(cells.data(), static_cast<uint32_t>(cells.size()), static_cast<unsigned char>(how), number);
  }
  static bool fits_number(uint64_t n) { return n <= detail::PackedText::kMostNumber; }
  void set_number(uint32_t number) { t_.set_number(number); }

  bool has_value() const { return t_.present(); }
  explicit operator bool() const { return t_.present(); }
  // The whole id appended to `out`.
  void append_to(std::string& out) const {
    if (!t_.pointed()) {
      out.append(t_.view());
      return;
    }
    const auto how = static_cast<Cells>(t_.kind());
    out.append(how == Cells::binance ? "binance:" : "csv:");
    append_joined(out, how, t_.view());
    append_number(out, t_.number());
  }
  // The cells of a pointed id joined as its text joins them (the text between prefix and "#").
  static void append_joined(std::string& out, Cells how, std::string_view cells) {
    const size_t start = out.size();
    if (how == Cells::every) {
      out.append(cells);
    } else {
      // The third cell (the side) is left out; a row of six cells has an empty seventh.
      const size_t second = cells.find(',');
      const size_t third = cells.find(',', second + 1);
      const size_t fourth = cells.find(',', third + 1);
      out.append(cells.substr(0, third));
      out.append(cells.substr(fourth));
      if (std::count(cells.begin(), cells.end(), ',') == 5) out += ',';
    }
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), ',', '|');
  }
  static void append_number(std::string& out, uint64_t n) {
    char digits[24];
    digits[0] = '#';
    char* end = std::to_chars(digits + 1, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
  }
  // The cells pointed at, when pointed.
  std::optional<std::string_view> cells() const {
    if (!t_.pointed()) return std::nullopt;
    return t_.view();
  }
  Cells how() const { return static_cast<Cells>(t_.kind()); }
  std::string text() const {
    std::string out;
    append_to(out);
    return out;
  }
  // The text when it is held, else nullopt (then append_to makes it).
  std::optional<std::string_view> held() const {
    if (!t_.present() || t_.pointed()) return std::nullopt;
    return t_.view();
  }
  std::string operator*() const { return text(); }
  struct Arrow {
    std::string text;
    const std::string* operator->() const { return &text; }
  };
  Arrow operator->() const { return {text()}; }
  std::string value_or(std::string_view other) const { return has_value() ? text() : std::string(other); }
  operator std::optional<std::string>() const {  // NOLINT: stands where an optional string stood
    if (!has_value()) return std::nullopt;
    return text();
  }

  friend bool operator==(const RowId& a, const RowId& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.text() == b.text());
  }
  friend bool operator==(const RowId& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const RowId& a, std::string_view b) { return a.has_value() && a.text() == b; }
  friend bool operator==(const RowId& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const RowId& a, const std::string& b) { return a == std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& os, const RowId& t) {
    return t.has_value() ? os << '"' << t.text() << '"' : os << "(none)";
  }

 private:
  detail::PackedText t_;
};

}  // namespace trevla
