// Reading a holdings list pasted from a venue: tokens, token readings and whole pastes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repo/reconcile.h"

using trevla::BalanceToken;
using trevla::balance_line_tokens;
using trevla::read_balance_token;
using trevla::read_pasted_balances;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

TEST(BalanceLineTokens, SplitsAtSpacesBarsSemicolonsAndNonGroupingCommas) {
  struct Case {
    std::string line;
    Texts tokens;
  };
  const std::vector<Case> cases = {
      {"USDT  710.93", {"USDT", "710.93"}},
      {"a|b;c d\te", {"a", "b", "c", "d", "e"}},
      {"BTC,0.5", {"BTC", "0.5"}},                    // a comma after a letter separates
      {"1,234,567.89 x", {"1,234,567.89", "x"}},       // digit grouping stays inside
      {",5", {"5"}},                                   // a comma opening the line separates
      {"1, 234", {"1", "234"}},
      {"BTC\u00a01\u3000ETH\u202f2", {"BTC", "1", "ETH", "2"}},  // Unicode white space
      {"\u2003", {}},
      {"Ünïcode|€5", {"Ünïcode", "€5"}},
  };
  for (const auto& c : cases) EXPECT_THAT(balance_line_tokens(c.line), ElementsAreArray(c.tokens)) << c.line;
}

TEST(ReadBalanceToken, AmountsAmbiguousAmountsWordsAndNothing) {
  using K = BalanceToken::Kind;
  struct Case {
    std::string token;
    K kind;
    std::string value;  // canonical amount or the word as pasted
  };
  const std::vector<Case> cases = {
      {"710.930", K::amount, "710.93"},
      {"$250.12", K::amount, "250.12"},
      {"~0.5", K::amount, "0.5"},
      {"\u2248\u20ac1.5", K::amount, "1.5"},
      {"0.5BTC", K::amount, "0.5"},
      {"2.5ETH", K::amount, "2.5"},
      {"1,234.50", K::amount, "1234.5"},
      {"1.234,50", K::amount, "1234.5"},
      {"1.234.567,5", K::amount, "1234567.5"},
      {"-3", K::amount, "-3"},
      {"1,234", K::ambiguous, ""},
      {"-1,234", K::ambiguous, ""},
      {"0,5", K::nothing, ""},      // neither an amount nor a word
      {"12,3456", K::nothing, ""},
      {"1,234,567", K::nothing, ""},
      {"-", K::nothing, ""},
      {"BTC", K::symbol, "BTC"},
      {"Solana", K::symbol, "Solana"},
      {"$BTC", K::symbol, "$BTC"},  // the word as pasted, not the cleaned text
      {"Ünï", K::symbol, "Ünï"},
      {"1INCH", K::amount, "1"},    // read alone, a glued unit is cut off
  };
  for (const auto& c : cases) {
    const BalanceToken t = read_balance_token(c.token);
    EXPECT_EQ(t.kind, c.kind) << c.token;
    if (c.kind == K::amount) {
      EXPECT_EQ(t.amount.to_string(), c.value) << c.token;
    }
    if (c.kind == K::symbol) {
      EXPECT_EQ(t.text, c.value) << c.token;
    }
  }
}

TEST(ReadPastedBalances, PastedTextGivesPairsAndUnreadablePieces) {
  struct Case {
    std::string text;
    Pairs pairs;
    Texts unreadable;
  };
  const std::vector<Case> cases = {
      {"USDT 710.93\nSOL 1.688", {{"USDT", "710.93"}, {"SOL", "1.688"}}, {}},
      {"USDT 710.93\r\nSOL 1.688\r\n", {{"USDT", "710.93"}, {"SOL", "1.688"}}, {}},
      // The name beside the coin is dropped and the value after the amount ignored.
      {"SOL Solana 1.688 $250.12", {{"SOL", "1.688"}}, {}},
      {"BTC | 0.5 | $30,000.00", {{"BTC", "0.5"}}, {}},
      // A coin alone on its line takes the amount of the next line...
      {"BTC\n0.5", {{"BTC", "0.5"}}, {}},
      {"BTC Bitcoin\n  0.5  ", {{"BTC", "0.5"}}, {}},
      // ...but not across an empty line or a line without an amount.
      {"BTC\n\n0.5", {}, {"BTC"}},
      {"BTC\nAvailable", {}, {"BTC", "Available"}},
      {"BTC", {}, {"BTC"}},
      {"BTC 1,234", {}, {"1,234", "BTC"}},
      {"BTC 1,234.50", {{"BTC", "1234.5"}}, {}},
      {"BTC 1.234,50", {{"BTC", "1234.5"}}, {}},
      {"BTC 0,5", {}, {"BTC"}},
      {"ETH 2.5ETH", {{"ETH", "2.5"}}, {}},
      {"$250.12", {}, {}},
      {"BTC 1\u00a0234.5", {{"BTC", "1"}}, {}},
      {"btc 1.500", {{"btc", "1.5"}}, {}},
      {"BTC 1\nBTC 2", {{"BTC", "1"}, {"BTC", "2"}}, {}},
      {"0.5 BTC", {}, {"BTC"}},  // an amount before any coin is ignored
      // A coin whose name starts with digits is a coin when it opens the line.
      {"1INCH 250", {{"1INCH", "250"}}, {}},
      {"1INCH\n250", {{"1INCH", "250"}}, {}},
      {"2.5ETH 3", {}, {}},
      // A waiting coin never takes the amount of a line that names its own coin.
      {"BTC\nETH 2.5", {{"ETH", "2.5"}}, {"BTC"}},
      {"BTC\n1INCH 250", {{"1INCH", "250"}}, {"BTC"}},
      {"BTC\nBitcoin 0.5", {{"Bitcoin", "0.5"}}, {"BTC"}},
      {"BTC\n\u2248 0.5 ETH 2", {{"BTC", "0.5"}, {"ETH", "2"}}, {}},
  };
  for (const auto& c : cases) {
    const auto got = read_pasted_balances(c.text);
    EXPECT_EQ(got.pairs, c.pairs) << c.text;
    EXPECT_EQ(got.unreadable, c.unreadable) << c.text;
  }
}
