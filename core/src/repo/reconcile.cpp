/*
 * Reads balances pasted as free text, stores them per venue and asset, and compares them with the
 * ledger's sums. check_against_exchange drives the path: read_pasted_balances pairs coins with
 * amounts, the pairs are written to exchange_balances in one transaction, and exchange_check_lines
 * reads the stored rows back beside the ledger deltas. That last step takes the lock itself, so
 * the lock held for writing must be released first. The ledger is only read.
 */
#include "repo/reconcile.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include <sqlite3.h>

#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

// len is at least 1 even for a bad byte, which is what lets the scanning loops here move forward
// and end.
struct CodePoint {
  char32_t cp;
  size_t len;  // bytes taken from the text
};

// One code point of UTF-8 text; a byte that does not start a valid sequence stands alone as
// U+FFFD (neither a separator nor a letter), so odd bytes stay inside the token they sit in.
CodePoint decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text gives up one byte only; the bytes after it are then
  // decoded on their own.
  if (i + len > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. The bytes C0
  // AF decode to 0x2F, below the 0x80 minimum for two bytes, so this overlong form is refused, as
  // are surrogates and values past U+10FFFF.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_alphabetic(char32_t c) { return c != 0xFFFD && u_isUAlphabetic(static_cast<UChar32>(c)); }

bool has_alphabetic(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = decode_at(s, i);
    if (is_alphabetic(c.cp)) return true;
    i += c.len;
  }
  return false;
}

// "1INCH": ASCII digits, then letters, nothing else. Such a token that opens a coin is the
// coin's name, not an amount with a unit glued on.
bool digits_then_letters(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // Both parts are required: "BTC" has no leading digits and "100" has nothing after them.
  if (i == 0 || i == s.size()) return false;
  while (i < s.size()) {
    auto c = decode_at(s, i);
    if (!is_alphabetic(c.cp)) return false;
    i += c.len;
  }
  return true;
}

// The token's reading when it may open a coin (no symbol waits): the digits-then-letters
// names count as symbol words there.
BalanceToken read_opening_token(std::string_view token) {
  // Without this test "1INCH" would lose its letters and read as the amount 1. "0.5BTC" fails the
  // test at the point and still reads as an amount.
  if (digits_then_letters(token)) return BalanceToken{BalanceToken::Kind::symbol, {}, std::string(token)};
  return read_balance_token(token);
}

// The views point into the given text, which must outlive them. Empty text gives one empty line,
// and a closing newline gives an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Whether the line after one that ends with a coin still waiting lends that coin its amount:
// it must hold an amount and must not open with a coin of its own.
bool lends_amount(std::string_view line) {
  const auto tokens = balance_line_tokens(line);
  if (tokens.empty()) return false;
  const BalanceToken first = read_opening_token(tokens.front());
  if (first.kind == BalanceToken::Kind::symbol) return false;
  if (first.kind == BalanceToken::Kind::amount) return true;
  // The later tokens are read as they will be while a coin waits, without the digits-then-letters
  // exception. A line "≈ 1.5" lends 1.5, since its first token is neither coin nor amount.
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (read_balance_token(tokens[i]).kind == BalanceToken::Kind::amount) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> balance_line_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  std::optional<char32_t> prev;
  for (size_t i = 0; i < line.size();) {
    const CodePoint c = decode_at(line, i);
    bool separator = is_unicode_space(c.cp) || c.cp == '|' || c.cp == ';';
    // A comma stays in the token only between two ASCII digits: "1,234.5" is one token, while
    // "BTC,0.5" and "1, 2" split.
    if (c.cp == ',') {
      const bool digit_before = prev && is_ascii_digit(*prev);
      const bool digit_after = i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9';
      separator = !(digit_before && digit_after);
    }
    if (separator) {
      // Runs of separators, or separators at the line's start, produce no empty tokens.
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line.substr(i, c.len));
    }
    prev = c.cp;
    i += c.len;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

BalanceToken read_balance_token(std::string_view token) {
  // 1. Currency and approximation marks go.
  std::string text;
  text.reserve(token.size());
  for (size_t i = 0; i < token.size();) {
    const CodePoint c = decode_at(token, i);
    if (c.cp != '$' && c.cp != '~' && c.cp != 0x20AC && c.cp != 0x2248) text.append(token.substr(i, c.len));
    i += c.len;
  }
  // 2. Letters glued to a number ("0.5BTC") are cut off.
  size_t run_start = 0;
  // run_start ends just past the last character that is not a letter, so what follows it is the
  // trailing run of letters. For "0.5BTC" it is 3.
  for (size_t i = 0; i < text.size();) {
    const CodePoint c = decode_at(text, i);
    i += c.len;
    if (!is_alphabetic(c.cp)) run_start = i;
  }
  if (run_start < text.size()) {
    const std::string_view before(text.data(), run_start);
    // The letters are cut only when a digit stands before them; "BTC" has nothing in front and is
    // kept whole.
    if (std::any_of(before.begin(), before.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      text.resize(run_start);
    }
  }
  // 3. Grouping and decimal marks.
  const size_t last_comma = text.rfind(',');
  const size_t last_point = text.rfind('.');
  if (last_comma != std::string::npos && last_point != std::string::npos) {
    // With both marks present, the later one is the decimal mark: "1,234.56" and "1.234,56" both
    // become 1234.56.
    if (last_comma < last_point) {
      std::erase(text, ',');
    } else {
      std::erase(text, '.');
      std::replace(text.begin(), text.end(), ',', '.');
    }
  } else if (last_comma != std::string::npos) {
    std::string_view body(text);
    while (!body.empty() && body.front() == '-') body.remove_prefix(1);
    const size_t comma = body.find(',');
    const bool two_parts = body.find(',', comma + 1) == std::string_view::npos;
    const bool digits_only =
        std::all_of(body.begin(), body.end(), [](char ch) { return ch == ',' || (ch >= '0' && ch <= '9'); });
    // One comma with exactly three digits after it could group or mark decimals: "1,234" may be
    // 1234 or 1.234, so no amount is guessed. A leading minus does not change this. Other
    // comma-only texts go on to Decimal::parse with their commas in place.
    if (two_parts && digits_only && comma > 0 && body.size() - comma - 1 == 3) {
      return BalanceToken{BalanceToken::Kind::ambiguous, {}, std::string(token)};
    }
  }
  // 4. The shared reading of an amount.
  const std::string_view trimmed = trim_unicode(text);
  if (!trimmed.empty()) {
    if (auto d = Decimal::parse(trimmed)) return BalanceToken{BalanceToken::Kind::amount, *d, {}};
  }
  // 5. A word is a symbol only when it holds a letter.
  if (has_alphabetic(token)) return BalanceToken{BalanceToken::Kind::symbol, {}, std::string(token)};
  return BalanceToken{};
}

PastedBalances read_pasted_balances(std::string_view text) {
  PastedBalances out;
  const auto lines = split_lines(text);
  // The coin still without an amount. It may be carried to the directly following line only: "BTC"
  // above "0.5" makes a pair, but a blank line between them ends the wait.
  std::optional<std::string> waiting;
  for (size_t li = 0; li < lines.size(); ++li) {
    if (trim_unicode(lines[li]).empty()) continue;
    for (const std::string& token : balance_line_tokens(lines[li])) {
      // The same token can read differently by state: "1INCH" is a coin when none waits, and the
      // amount 1 when one does.
      const BalanceToken t = waiting ? read_balance_token(token) : read_opening_token(token);
      switch (t.kind) {
        case BalanceToken::Kind::symbol:
          if (!waiting) waiting = t.text;  // a name beside the coin is dropped
          break;
        case BalanceToken::Kind::amount:
          // The first amount after a coin is its balance. In "BTC Bitcoin 0.5 30000" the pair is
          // BTC and 0.5, and 30000 is dropped because no coin waits any more.
          if (waiting) {
            out.pairs.emplace_back(std::move(*waiting), t.amount.to_string());
            waiting.reset();
          }
          break;
        case BalanceToken::Kind::ambiguous:
          // The coin keeps waiting, so "BTC 1,234 0.5" reports "1,234" and still pairs BTC with
          // 0.5.
          out.unreadable.push_back(token);
          break;
        case BalanceToken::Kind::nothing:
          break;
      }
    }
    // lends_amount looks ahead so that a coin with no amount is reported instead of taking the
    // amount of the next line's own coin.
    if (waiting && !(li + 1 < lines.size() && lends_amount(lines[li + 1]))) {
      out.unreadable.push_back(std::move(*waiting));
      waiting.reset();
    }
  }
  if (waiting) out.unreadable.push_back(std::move(*waiting));
  return out;
}

// ---- comparing

ExchangeCheck exchange_check_lines(Db& db, int64_t exchange_id) {
  struct Selected {
    int64_t asset_id;
    std::string symbol;
    std::optional<std::string> amount;
  };
  std::vector<Selected> selected;
  ExchangeCheck out;
  std::unordered_map<int64_t, Decimal> per_asset;
  {
    auto g = db.lock();
    sqlite3* h = g.handle();
    // The venue is tested in the join condition, so an asset with ledger rows but no stated
    // balance stays in the result with a null amount.
    sql::Stmt st(h,
                 "SELECT a.id, a.symbol, b.amount, b.checked_at FROM assets a "
                 "LEFT JOIN exchange_balances b ON b.asset_id = a.id AND b.exchange_id = ?1 "
                 "WHERE b.id IS NOT NULL "
                 "OR EXISTS (SELECT 1 FROM ledger_entries l WHERE l.asset_id = a.id AND l.exchange_id = ?1) "
                 "ORDER BY a.symbol, a.id");
    st.bind(1, exchange_id);
    while (st.step()) {
      selected.push_back(Selected{st.int64(0), st.text(1), st.opt_text(2)});
      // The check's moment is the newest among the stated balances; older ones may stand beside
      // it.
      if (auto at = st.opt_int64(3); at && (!out.checked_at || *at > *out.checked_at)) out.checked_at = at;
    }
    sql::Stmt rows(h, "SELECT asset_id, delta FROM ledger_entries WHERE exchange_id = ?1");
    rows.bind(1, exchange_id);
    while (rows.step()) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(rows.raw(), 1));
      const std::string_view delta(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(rows.raw(), 1)));
      // Deltas are added as Decimal, since SQLite's SUM over text would go through floating point.
      // The first row of an asset creates its total.
      add_to_total(per_asset[rows.int64(0)], parse_decimal(delta));
    }
  }
  // The journal's figure for a line is the venue's balance of every asset bearing its symbol.
  std::map<std::string, Decimal> per_symbol;
  // Two assets sharing a symbol, with balances 1 and 2, are both compared with 3. An asset without
  // ledger rows here adds nothing but still gives its symbol an entry.
  for (const auto& s : selected) {
    auto it = per_asset.find(s.asset_id);
    Decimal& total = per_symbol[s.symbol];
    if (it != per_asset.end()) add_to_total(total, it->second);
  }
  for (const auto& s : selected) {
    const Decimal journal = per_symbol[s.symbol];
    // A null amount means nothing was stated, which is not a stated zero. Such a line appears only
    // when the journal holds something, and it never agrees; its difference is a placeholder.
    if (!s.amount) {
      if (journal.is_zero()) continue;
      out.lines.push_back(BalanceDifference{s.symbol, journal, std::nullopt, Decimal{}, false});
      continue;
    }
    const Decimal stated = parse_decimal(*s.amount);
    const Decimal diff = subtract_totals(stated, journal);
    out.lines.push_back(BalanceDifference{s.symbol, journal, s.amount, diff, diff.is_zero()});
  }
  // Disagreeing lines come first, then by symbol. The stable sort keeps assets with equal symbols
  // in the query's id order.
  std::stable_sort(out.lines.begin(), out.lines.end(), [](const BalanceDifference& a, const BalanceDifference& b) {
    if (a.agrees != b.agrees) return !a.agrees;
    return a.asset_symbol < b.asset_symbol;
  });
  return out;
}

ExchangeCheckOutcome check_against_exchange(Db& db, int64_t exchange_id, std::string_view text) {
  PastedBalances pasted = read_pasted_balances(text);
  ExchangeCheckOutcome out;
  out.unreadable = std::move(pasted.unreadable);
  {
    auto g = db.lock();
    sqlite3* h = g.handle();
    sql::Transaction tx(h);
    // One moment is taken for the whole paste, so its rows carry the same checked_at.
    const int64_t now = now_millis();
    for (const auto& [symbol, amount] : pasted.pairs) {
      std::optional<int64_t> asset_id;
      try {
        // NOCASE folds ASCII letters only, so "btc" finds "BTC". A lookup that fails is reported
        // as unknown, just like a symbol with no asset.
        asset_id = sql::query_opt_int64(h, "SELECT id FROM assets WHERE symbol = ?1 COLLATE NOCASE", symbol);
      } catch (const ApiError&) {
      }
      if (!asset_id) {
        out.unknown.push_back(symbol);
        continue;
      }
      // A coin pasted twice keeps the later amount. Balances stored earlier for coins absent from
      // this paste are left as they were and still take part in the comparison.
      sql::Stmt(h,
                "INSERT INTO exchange_balances (exchange_id, asset_id, amount, checked_at) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT (exchange_id, asset_id) DO UPDATE SET amount = excluded.amount, "
                "checked_at = excluded.checked_at")
          .bind_all(exchange_id, *asset_id, amount, now)
          .run();
    }
    tx.commit();
  }
  // Called after the block above has ended, because this function locks again. It compares every
  // stored balance of the venue, not just the pasted ones.
  out.check = exchange_check_lines(db, exchange_id);
  return out;
}

}  // namespace trevla
