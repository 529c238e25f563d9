#pragma once
// The venue balance check: reading a holdings list pasted from a venue, storing what it states,
// and comparing the stated amounts with the journal's exact balances at that venue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "decimal.h"

namespace trevla {

// ---- reading the paste (pure)

struct BalanceToken {
  enum class Kind { amount, ambiguous, symbol, nothing };
  Kind kind = Kind::nothing;
  Decimal amount;    // for an amount
  std::string text;  // the token as pasted, for a symbol word
};

// Splits one line at white space, "|", ";" and commas that are not digit grouping.
std::vector<std::string> balance_line_tokens(std::string_view line);
// One token: an amount, an ambiguous amount (1,234), a symbol word, or nothing.
BalanceToken read_balance_token(std::string_view token);

struct PastedBalances {
  std::vector<std::pair<std::string, std::string>> pairs;  // (symbol as pasted, canonical amount)
  std::vector<std::string> unreadable;
};
PastedBalances read_pasted_balances(std::string_view text);

// ---- comparing

struct BalanceDifference {
  std::string asset_symbol;
  Decimal journal;
  std::optional<std::string> stated;  // exactly as stored
  Decimal difference;
  bool agrees = false;
};

struct ExchangeCheck {
  std::optional<int64_t> checked_at;
  std::vector<BalanceDifference> lines;
};

struct ExchangeCheckOutcome {
  ExchangeCheck check;
  std::vector<std::string> unreadable;
  std::vector<std::string> unknown;
};

// Takes the connection's lock itself: disagreeing lines (and lines with nothing stated) first,
// then agreeing ones, each group by symbol.
ExchangeCheck exchange_check_lines(Db& db, int64_t exchange_id);

// Reads the paste, stores every recognised amount in one transaction, then compares.
ExchangeCheckOutcome check_against_exchange(Db& db, int64_t exchange_id, std::string_view text);

}  // namespace trevla
