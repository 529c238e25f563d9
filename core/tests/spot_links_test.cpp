// Links between buys and sells: the checks in their order, exact over-match refusals, relinking,
// unlinking, and what edits and deletes of linked trades do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/trade_links.h"
#include "support/spot_fixture.h"

using nlohmann::json;
using trevla::ojson;

namespace {

// Creates trades through the fixture, sends link commands for them and compares either the
// command's outcome text or the rows left in trade_links. Each test keeps one set of trades and
// changes it step by step, so what is left to match at one line depends on the links and edits
// above it. The outcome text is "ok" or the full error, which lets a test pin which check refused
// a request when several could have.
class SpotLinks : public trevla::testing::SpotFixture {
 protected:
  // The note key is sent even when no note is given, as an explicit null. The quantity stays a
  // string so that blanks, trailing zeros and very small fractions reach the command as typed.
  static json link(int64_t buy, int64_t sell, const std::string& qty, const json& note = nullptr) {
    return {{"link", {{"buy_trade_id", buy}, {"sell_trade_id", sell}, {"matched_qty", qty}, {"note", note}}}};
  }
  // Ordering by id gives the links in the order they were made. Columns are joined with "|" and a
  // null note reads as "-".
  std::vector<std::string> stored_links() {
    return rows("SELECT buy_trade_id, sell_trade_id, matched_qty, note FROM trade_links ORDER BY id");
  }
};

TEST_F(SpotLinks, ChecksRunInOrderAndOverMatchesAreExact) {
  const int64_t buy = create(trade(btc_usdt, "Buy", kNoon, "1", "90"));
  const int64_t sell = create(trade(btc_usdt, "Sell", kNoon - kDay, "1", "95"));  // sold first, bought back later
  const int64_t sell2 = create(trade(btc_usdt, "Sell", kNoon + 1, "3", "96"));
  const int64_t other_pair = create(trade(btc_usd, "Sell", kNoon, "1", "95"));
  const std::string v = "validation: validation error: ";
  struct Step {
    const char* what;
    json args;
    std::string expected;
  };
  // The steps share one database and must run in this order. The buy of 1 gives 0.4 to the first
  // accepted link, which leaves 0.6 for the last steps. The repeated couple asks for only 0.1,
  // which would fit, so its refusal comes from the existing link and not from the quantity. The
  // hair over 0.6 is too small for a double to hold, so it is refused only if the arithmetic is
  // decimal.
  const std::vector<Step> steps = {
      {"zero", link(buy, sell, "0"), v + "matched quantity must be > 0"},
      {"negative", link(buy, sell, "-1"), v + "matched quantity must be > 0"},
      {"zero with places", link(buy, sell, "0.000"), v + "matched quantity must be > 0"},
      {"empty", link(buy, sell, ""), v + "amount is empty"},
      {"missing trades name the first", link(999, 998, "1"), "not_found: not found: spot trade 999"},
      {"missing sell", link(buy, 998, "1"), "not_found: not found: spot trade 998"},
      {"reversed sides are not swapped", link(sell, buy, "0.5"), v + "a link joins one BUY to one SELL"},
      {"two buys", link(buy, buy, "0.5"), v + "a link joins one BUY to one SELL"},
      {"another pair", link(buy, other_pair, "0.5"), v + "linked trades must be on the same pair"},
      {"more than the buy has", link(buy, sell2, "1.5"), v + fmt::format("trade {} has only 1 left to match, not 1.5", buy)},
      {"a short round trip, typed with blanks", link(buy, sell, " 0.40 ", "first"), "ok"},
      {"the same couple again", link(buy, sell, "0.1"),
       v + "these two trades are already linked; adjust the existing match"},
      {"a hair over what the buy has left", link(buy, sell2, "0.60000000000000000000000001"),
       v + fmt::format("trade {} has only 0.6 left to match, not 0.60000000000000000000000001", buy)},
      {"exactly what is left", link(buy, sell2, "0.6"), "ok"},
  };
  for (const auto& s : steps) EXPECT_EQ(outcome("link_trades", s.args), s.expected) << s.what;
  // Just the two accepted steps left rows, so a refused link stores nothing. The typed " 0.40 " is
  // kept as 0.4. The first link also shows that a sale may be a day older than its buy.
  EXPECT_EQ(stored_links(), (std::vector<std::string>{fmt::format("{}|{}|0.4|first", buy, sell),
                                                      fmt::format("{}|{}|0.6|-", buy, sell2)}));

  // The sell side is checked after the buy side.
  const int64_t big_buy = create(trade(btc_usdt, "Buy", kNoon + 2, "10", "90"));
  // The new buy has all 10 free, so 0.7 passes there. The sell has already given 0.4 of its 1, and
  // the message names it with the 0.6 that remains.
  EXPECT_EQ(outcome("link_trades", link(big_buy, sell, "0.7")),
            v + fmt::format("trade {} has only 0.6 left to match, not 0.7", sell));
}

TEST_F(SpotLinks, RelinkLeavesItsOwnQuantityOutAndUnlinkReopens) {
  const int64_t buy = create(trade(btc_usdt, "Buy", kNoon, "1", "90"));
  const int64_t sell = create(trade(btc_usdt, "Sell", kNoon + 1, "1", "95"));
  const int64_t id = ok("link_trades", link(buy, sell, "1")).get<int64_t>();
  const std::string v = "validation: validation error: ";
  EXPECT_EQ(outcome("relink_trades", {{"linkId", id}, {"matchedQty", "0.5"}}), "ok");
  // Going from 0.5 back to 1 works only because the link's own 0.5 isn't counted against it.
  // Counted, it would leave 1 - 0.5 = 0.5 and the request would be refused.
  EXPECT_EQ(outcome("relink_trades", {{"linkId", id}, {"matchedQty", "1"}}), "ok");
  EXPECT_EQ(outcome("relink_trades", {{"linkId", id}, {"matchedQty", "1.01"}}),
            v + fmt::format("trade {} has only 1 left to match, not 1.01", buy));
  EXPECT_EQ(outcome("relink_trades", {{"linkId", 404}, {"matchedQty", "1"}}), "not_found: not found: trade link 404");
  EXPECT_EQ(outcome("unlink_trades", {{"linkId", 404}}), "not_found: not found: trade link 404");

  // A quantity edited below the matched total shows a negative remainder.
  ok("update_spot_trade", {{"id", buy}, {"trade", trade(btc_usdt, "Buy", kNoon, "0.5", "90")}});
  const int64_t sell2 = create(trade(btc_usdt, "Sell", kNoon + 2, "1", "95"));
  // The link still holds 1 on a buy that is now 0.5, so the remainder is 0.5 - 1 = -0.5. The edit
  // itself was accepted, and the mismatch shows when the next link is tried.
  EXPECT_EQ(outcome("link_trades", link(buy, sell2, "0.1")),
            v + fmt::format("trade {} has only -0.5 left to match, not 0.1", buy));
  // A side edited after linking keeps the link, but relinking it is refused.
  ok("update_spot_trade", {{"id", sell}, {"trade", trade(btc_usdt, "Buy", kNoon + 1, "1", "95")}});
  // A quantity of 0.5 would still fit the shrunken buy, so the refusal can come only from the
  // sides.
  EXPECT_EQ(outcome("relink_trades", {{"linkId", id}, {"matchedQty", "0.5"}}), v + "a link joins one BUY to one SELL");
  // Turning the trade back into a sell clears the side check, which lets the pair check be the one
  // that answers.
  ok("update_spot_trade", {{"id", sell}, {"trade", trade(btc_usd, "Sell", kNoon + 1, "1", "95")}});
  EXPECT_EQ(outcome("relink_trades", {{"linkId", id}, {"matchedQty", "0.5"}}), v + "linked trades must be on the same pair");

  // Unlinking works although the two trades are now on different pairs, so a link that can no
  // longer be adjusted can still be removed.
  ok("unlink_trades", {{"linkId", id}});
  EXPECT_TRUE(stored_links().empty());
}

TEST_F(SpotLinks, DeletingATradeRemovesItsLinks) {
  const int64_t buy = create(trade(btc_usdt, "Buy", kNoon, "2", "90"));
  const int64_t sell = create(trade(btc_usdt, "Sell", kNoon + 1, "1", "95"));
  ok("link_trades", link(buy, sell, "1"));
  // The query names no pair, so the result covers every trade in the journal.
  auto closed = [&] {
    std::vector<int64_t> ids;
    const ojson page = ok("list_spot_trades", {{"query", {{"coverage", "Closed"}}}});
    for (const auto& t : page["trades"]) {
      ids.push_back(t["id"].get<int64_t>());
    }
    return ids;
  };
  // The sell is matched 1 of 1 and counts as Closed, while the buy is matched 1 of 2 and does not.
  EXPECT_EQ(closed(), (std::vector<int64_t>{sell}));
  {
    // The inner braces end the lock before the delete command below runs.
    auto g = db().lock();
    // The matched total is the link's 1, not the buy's own quantity of 2.
    EXPECT_EQ(trevla::matched_qty_on_trade(g.handle(), buy, std::nullopt).to_string(), "1");
    const auto t = trevla::load_trade_for_link(g.handle(), buy);
    EXPECT_EQ(t.quote_asset_id, usdt);
    EXPECT_EQ(t.quantity.to_string(), "2");
  }
  ok("delete_spot_trade", {{"id", sell}});
  EXPECT_TRUE(stored_links().empty());
  const ojson open = ok("list_spot_trades", {{"query", {{"coverage", "Open"}}}});
  // An assertion that stops the test here keeps the next line from indexing into an empty list.
  ASSERT_EQ(open["trades"].size(), 1u);
  EXPECT_EQ(open["trades"][0]["id"], buy);
}

}  // namespace
