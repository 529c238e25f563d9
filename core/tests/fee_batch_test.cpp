// The fee batch: which coin it asks about, the nearest price of the range for each open fee, and
// the command against the fake HTTPS server.
#include "services/fee_batch.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/settings.h"
#include "db/spot_trades.h"
#include "support/price_services.h"
#include "support/spot_fixture.h"

namespace trevla {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeRoute;
using testing::on;
using testing::PriceServices;

// Moments in these tests are epoch milliseconds, so an hour is 3,600,000; the range request
// further down divides them by 1000 because its from and to are in seconds.
constexpr int64_t kHour = 3'600'000;

// Builds a row that counts as open: a USD-like quote, with suggested and unit_price left unset.
// Tests that need a row that is not open change one of these afterwards. The symbol comes out as
// "C7" for coin 7, so a batch that reports "BNB" must have taken its symbol from the FeeBatchCoin
// and not from the rows.
FeeGap open_row(int64_t trade, int64_t at, int64_t coin, const std::string& fee = "1") {
  FeeGap g;
  g.trade_id = trade;
  g.executed_at = at;
  g.fee_amount = fee;
  g.fee_asset_id = coin;
  g.fee_symbol = fmt::format("C{}", coin);
  g.quote_is_usd_like = true;
  return g;
}

// "trade:value@moment" per proposal.
std::vector<std::string> proposals(const PricedFees& batch) {
  std::vector<std::string> out;
  // The order of the batch is kept, so an ElementsAre over this list checks the sequence of the
  // proposals as well as their values.
  for (const auto& p : batch.proposals) out.push_back(fmt::format("{}:{}@{}", p.trade_id, p.value.to_string(), p.priced_on));
  return out;
}

TEST(FeeBatchMatching, TheNearestReadableEntryFirstInTheAnswersOrderOfEquallyNearOnes) {
  // The span is left at 0 to 0 while the rows below lie far outside it, so matching has to work
  // from the range entries alone.
  const FeeBatchCoin coin{7, "BNB", 0, 0};
  struct Case {
    const char* label;
    std::vector<RangeEntry> range;
    int64_t at;
    std::string expected;  // "value@moment", or "-" when unanswered
  };
  const std::vector<Case> cases = {
      {"nearest", {{100, "1"}, {200, "2"}, {300, "3"}}, 240, "2@200"},
      {"tie, answer in time order", {{100, "1"}, {200, "2"}}, 150, "1@100"},
      {"tie, later moment first in the answer", {{200, "2"}, {100, "1"}}, 150, "2@200"},
      {"same moment twice", {{100, "1"}, {200, "2"}, {200, "9"}}, 190, "2@200"},
      {"no limit on the distance", {{100, "5"}}, 9'000'000'000'000, "5@100"},
      {"before every entry", {{100, "5"}, {300, "6"}}, -50, "5@100"},
      // A price the decimal type cannot hold takes no part, even when nearer.
      {"unreadable entry", {{100, "1"}, {200, "123456789012345678901234567890"}}, 199, "1@100"},
      {"no readable entry", {{200, "123456789012345678901234567890"}}, 199, "-"},
      {"empty range", {}, 199, "-"},
      {"an exact hit", {{100, "1"}, {200, "2"}}, 200, "2@200"},
      {"extreme moments",
       {{INT64_MIN, "1"}, {INT64_MAX, "2"}},
       0,
       "2@9223372036854775807"},  // INT64_MAX is one nearer to 0 than INT64_MIN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fee of 1 makes the proposed value equal to the unit price, so the expected text shows
    // directly which entry was picked.
    const PricedFees batch = match_fee_batch({open_row(1, c.at, 7, "1")}, coin, c.range);
    EXPECT_EQ(batch.symbol, "BNB");
    if (c.expected == "-") {
      EXPECT_THAT(batch.proposals, IsEmpty());
      EXPECT_EQ(batch.unanswered, 1);
    } else {
      EXPECT_THAT(proposals(batch), ElementsAre("1:" + c.expected));
      EXPECT_EQ(batch.unanswered, 0);
    }
  }

  // Against a walk over the answer as written, on answers out of time order with repeated moments.
  std::mt19937_64 rng(5);
  // The fixed seed gives the same 200 rounds on each run, so the round number in a failure message
  // is enough to reproduce it.
  for (int round = 0; round < 200; ++round) {
    std::vector<RangeEntry> range;
    // Between 0 and 11 entries, so empty ranges come up too.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      const bool unreadable = rng() % 7 == 0;
      // Moments are multiples of 10 from 0 to 390, which makes repeats likely. The price is the
      // position plus one, so two entries at the same moment can still be told apart in the
      // result.
      range.push_back({static_cast<int64_t>(rng() % 40) * 10, unreadable ? "x" : std::to_string(i + 1)});
    }
    // Runs from -10 to 409, which covers fees before the earliest possible entry and after the
    // latest. A moment such as 15 ties between entries at 10 and 20.
    const int64_t at = static_cast<int64_t>(rng() % 420) - 10;
    std::string expected = "-";
    std::optional<size_t> best;
    // Subtracts the smaller moment from the larger, so the distance is not negative on either side
    // of the fee.
    auto dist = [&](size_t i) { return range[i].at > at ? range[i].at - at : at - range[i].at; };
    for (size_t i = 0; i < range.size(); ++i) {
      if (range[i].price == "x") continue;
      // The strict comparison keeps the entry met first when distances are equal, which is the tie
      // rule the matcher has to follow on unsorted answers.
      if (!best || dist(i) < dist(*best)) best = i;
    }
    if (best) expected = fmt::format("1:{}@{}", range[*best].price, range[*best].at);
    const PricedFees batch = match_fee_batch({open_row(1, at, 7, "1")}, coin, range);
    EXPECT_EQ(batch.proposals.empty() ? "-" : proposals(batch)[0], expected) << "round " << round;
  }
}

TEST(FeeBatchMatching, CountsEveryOpenRowOnceAndLeavesTheRestOut) {
  std::vector<FeeGap> rows = {
      open_row(9, 900, 7, "0.002"),
      open_row(8, 800, 12),                               // another coin
      open_row(7, 700, 7, "0.0"),                          // worth 0
      open_row(6, 600, 7, "abc"),                          // no amount
      open_row(5, 500, 7, "79228162514264337593543950335"),  // too large once priced
      open_row(4, 400, 7, "0.0000000000000000000000000001"),  // rounded to the decimal type's 28 places
  };
  // A row that already carries a suggested value is not open. At moment 300 it would also pull the
  // start of the span below 400 if it were counted.
  FeeGap suggested = open_row(3, 300, 7);
  suggested.suggested = Decimal::from_int(2);
  suggested.unit_price = Decimal::from_int(2);
  rows.push_back(suggested);
  FeeGap fiat_quote = open_row(2, 200, 7);
  fiat_quote.quote_is_usd_like = false;
  rows.push_back(fiat_quote);

  // Four of the open rows besides the unreadable and oversized ones are not needed to win: coin 7
  // has five open rows against one for coin 12, and its span runs from row 4 at 400 to row 9 at
  // 900.
  const auto coin = fee_batch_coin(rows);
  ASSERT_TRUE(coin);
  EXPECT_EQ(coin->asset_id, 7);
  EXPECT_EQ(coin->first, 400);
  EXPECT_EQ(coin->last, 900);
  // Row 9 is 100 away from the entry at 1000, so 0.002 times 0.05 gives 0.0001. Row 5 at 500 is a
  // tie and takes the first entry, where 3.5 times its amount overflows. Row 4 is nearer to 0, and
  // 3.5 units of the last decimal place round to 4.
  const PricedFees batch = match_fee_batch(rows, *coin, {{0, "3.5"}, {1000, "0.05"}});
  EXPECT_THAT(proposals(batch), ElementsAre("9:0.0001@1000", "7:0@1000", "4:0.0000000000000000000000000004@0"));
  // The unreadable amount and the overflowing product. With three proposals and one row of another
  // coin that makes six of the eight rows; the two that are not open appear in no count.
  EXPECT_EQ(batch.unanswered, 2);
  EXPECT_EQ(batch.other_coins, 1);

  // Most open rows wins; of equal counts the larger asset id; rows that are not open count for none.
  EXPECT_EQ(fee_batch_coin({open_row(1, 1, 12), open_row(2, 2, 7), open_row(3, 3, 7)})->asset_id, 7);
  EXPECT_EQ(fee_batch_coin({open_row(1, 1, 7), open_row(2, 2, 12), open_row(3, 3, 7), open_row(4, 4, 12)})->asset_id, 12);
  EXPECT_EQ(fee_batch_coin({suggested, fiat_quote}), std::nullopt);
  EXPECT_EQ(fee_batch_coin({}), std::nullopt);
}

// ---- the command against the fake server

class FeeBatchTest : public testing::SpotFixture {
 protected:
  // One set of fake services is shared by the whole suite, so each test installs its own routes
  // with serve before it makes a request.
  static void SetUpTestSuite() { services_ = new PriceServices(std::chrono::milliseconds(2000)); }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }
  FeeBatchTest() {
    // Pegging USDT to USD is what makes a BTC/USDT trade count as quoted in something USD-like, so
    // that its fee can be open.
    exec(fmt::format("UPDATE assets SET is_stablecoin = 1, pegged_to_id = {} WHERE id = {}", usd, usdt));
    exec(fmt::format("UPDATE assets SET coingecko_id = 'binancecoin' WHERE id = {}", bnb));
    // Created after BNB and therefore expected to have the larger asset id, which the tie between
    // coins depends on.
    cake = make_asset("CAKE");
    exec(fmt::format("UPDATE assets SET coingecko_id = 'pancakeswap-token' WHERE id = {}", cake));
  }

  int64_t fee_trade(int64_t pair, int64_t at, int64_t coin, const std::string& fee = "0.002") {
    return create(trade(pair, "Buy", at, "1", "100", {{"fee_amount", fee}, {"fee_asset_id", coin}}));
  }
  // The prices argument is the inside of the JSON array: [moment,price] pairs joined by commas,
  // with moments in milliseconds.
  static FakeRoute range_route(const std::string& coin, const std::string& prices) {
    return on(testing::kCoinGeckoHost,
              FakeRoute::json(fmt::format("/api/v3/coins/{}/market_chart/range", coin),
                              R"({"prices":[)" + prices + R"(],"market_caps":[],"total_volumes":[]})"));
  }
  // Moves the clock past the one-call-a-minute window. A second request in the same test would
  // otherwise be refused.
  void next_minute() {
    now_ += 60'000;
    set_test_clock(now_);
  }
  std::optional<std::string> attempt() { return get_setting_locked(db(), "last_rate_attempt"); }

  static PriceServices* services_;
  int64_t cake = 0;
  int64_t now_ = kNoon;
};
PriceServices* FeeBatchTest::services_ = nullptr;

TEST_F(FeeBatchTest, ProposesEachOpenFeeAtTheNearestPriceNewestFirst) {
  const int64_t newest = fee_trade(btc_usdt, kNoon, bnb, "0.001");
  const int64_t zero = fee_trade(btc_usdt, kNoon - kDay, bnb);
  // Written straight to the table so that the stored text is exactly 0.0. The fee stays open and
  // is proposed with the value 0.
  exec(fmt::format("UPDATE spot_trades SET fee_amount = '0.0' WHERE id = {}", zero));
  const int64_t oldest = fee_trade(btc_usdt, kNoon - 2 * kDay + kHour, bnb);
  fee_trade(btc_usdt, kNoon - kHour, cake);
  // Not open: a fiat quote, and a fee the user's own BNB/USDT trade a month back already prices.
  fee_trade(btc_usd, kNoon + kDay, bnb);
  // This fee and the fiat one above lie outside the open span, thirty days before and one day
  // after, so counting either would also shift from or to in the request checked below.
  fee_trade(btc_usdt, kNoon - 30 * kDay, bnb);
  create(trade(bnb_usdt, "Buy", kNoon - 30 * kDay + kHour, "1", "300"));

  // The null price sits exactly at the newest fee's moment and has to be skipped, which leaves 500
  // and 700 at equal distance: 0.001 times 500 is 0.5. The oldest fee is an hour from the 400
  // entry, and 0.002 times 400 is 0.8.
  services_->serve({range_route("binancecoin", fmt::format("[{},400],[{},500],[{},700],[{},null]", kNoon - 2 * kDay,
                                                           kNoon - 12 * kHour, kNoon + 12 * kHour, kNoon))});
  const ojson batch = ok("price_fee_batch");
  // 12 hours either side of the newest fee: the earlier entry.
  EXPECT_EQ(batch.dump(), fmt::format(R"({{"symbol":"BNB","proposals":[)"
                                      R"({{"trade_id":{},"value":"0.5","priced_on":{}}},)"
                                      R"({{"trade_id":{},"value":"0","priced_on":{}}},)"
                                      R"({{"trade_id":{},"value":"0.8","priced_on":{}}}],)"
                                      R"("unanswered":0,"other_coins":1}})",
                                      newest, kNoon - 12 * kHour, zero, kNoon - 12 * kHour, oldest, kNoon - 2 * kDay));
  const auto log = services_->server().requests();
  // Three fees are priced from a single request, since one range covers the whole span.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/v3/coins/binancecoin/market_chart/range");
  // The span of the open BNB fees only, a day wider on both sides.
  EXPECT_EQ(log[0].query, fmt::format("vs_currency=usd&from={}&to={}", (kNoon - 2 * kDay + kHour) / 1000 - 86'400,
                                      kNoon / 1000 + 86'400));
  EXPECT_EQ(log[0].header("User-Agent"), "Trevla");
  EXPECT_EQ(attempt(), std::to_string(kNoon));

  // Nothing readable in the answer: every fee of the coin is unanswered.
  next_minute();
  services_->serve({range_route("binancecoin", "")});
  const ojson empty = ok("price_fee_batch");
  // The zero fee is among the three, so even a fee of 0 needs a readable price before it is
  // proposed.
  EXPECT_EQ(empty.dump(), R"({"symbol":"BNB","proposals":[],"unanswered":3,"other_coins":1})");
}

TEST_F(FeeBatchTest, AsksAboutTheCoinWithTheMostOpenFees) {
  // The first batch below is a tie of three against three, which CAKE wins only through its larger
  // id.
  ASSERT_GT(cake, bnb);
  for (int i = 0; i < 3; ++i) {
    fee_trade(btc_usdt, kNoon - i * kHour, bnb);
    fee_trade(btc_usdt, kNoon - i * kHour, cake);
  }
  const std::string prices = fmt::format("[{},2]", kNoon);
  services_->serve({range_route("binancecoin", prices), range_route("pancakeswap-token", prices)});
  ojson batch = ok("price_fee_batch");
  EXPECT_EQ(batch["symbol"], "CAKE");
  EXPECT_EQ(batch["proposals"].size(), 3u);
  EXPECT_EQ(batch["other_coins"], 3);

  next_minute();
  // A fourth BNB fee outweighs the larger id of CAKE. It is also the oldest one, so it sets the
  // start of the requested span.
  fee_trade(btc_usdt, kNoon - 5 * kHour, bnb);
  services_->serve({range_route("binancecoin", prices), range_route("pancakeswap-token", prices)});
  batch = ok("price_fee_batch");
  EXPECT_EQ(batch["symbol"], "BNB");
  EXPECT_EQ(batch["proposals"].size(), 4u);
  EXPECT_EQ(batch["other_coins"], 3);
  EXPECT_THAT(services_->asked(), ElementsAre(fmt::format("a.test /api/v3/coins/binancecoin/market_chart/range?"
                                                          "vs_currency=usd&from={}&to={}",
                                                          (kNoon - 5 * kHour) / 1000 - 86'400, kNoon / 1000 + 86'400)));
}

TEST_F(FeeBatchTest, NoOpenFeeAnswersNullWithoutTheCooldown) {
  // Inside a window: with nothing open the batch neither reads it nor starts a new one.
  set_setting(db(), "last_rate_attempt", std::to_string(kNoon - 1'000));
  services_->serve({range_route("binancecoin", "[1,1]")});
  EXPECT_EQ(ok("price_fee_batch"), nullptr);
  fee_trade(btc_usd, kNoon, bnb);  // a fiat quote is never open
  EXPECT_EQ(ok("price_fee_batch"), nullptr);
  EXPECT_EQ(attempt(), std::to_string(kNoon - 1'000));
  EXPECT_TRUE(services_->server().requests().empty());

  // An open fee meets the window, and a coin without a CoinGecko id is refused offline.
  const int64_t gap = fee_trade(btc_usdt, kNoon, cake);
  // The window began 1,000 ms before the current test clock, which leaves 59 of its 60 seconds.
  EXPECT_EQ(err("price_fee_batch")["message"], "validation error: the price provider allows one call a minute; 59s left");
  next_minute();
  exec(fmt::format("UPDATE assets SET coingecko_id = NULL WHERE id = {}", cake));
  EXPECT_EQ(err("price_fee_batch")["message"],
            "validation error: this coin has no CoinGecko id, so the provider cannot be asked about it");
  EXPECT_TRUE(services_->server().requests().empty());
  // Neither refusal got as far as a request, so the stored attempt has not moved and the next call
  // is free to go out.
  EXPECT_EQ(attempt(), std::to_string(kNoon - 1'000));

  // Once its value is saved nothing is open again.
  ok("set_fee_value", {{"tradeId", gap}, {"value", "0.5"}});
  EXPECT_EQ(ok("price_fee_batch"), nullptr);

  // A failed request still starts the window.
  fee_trade(btc_usdt, kNoon, bnb);
  services_->serve({on(testing::kCoinGeckoHost,
                       FakeRoute::json("/api/v3/coins/binancecoin/market_chart/range", "", 500))});
  EXPECT_EQ(err("price_fee_batch")["message"], "network error: the price provider did not answer (500)");
  EXPECT_EQ(attempt(), std::to_string(now_));

  state_.close();
  // The failed request has just started a window, yet the closed state is what gets reported.
  EXPECT_EQ(err("price_fee_batch")["kind"], "bad_password");
}

TEST_F(FeeBatchTest, TheRowsAreReadAgainAfterTheRequest) {
  const int64_t saved = fee_trade(btc_usdt, kNoon, bnb);
  const int64_t kept = fee_trade(btc_usdt, kNoon - kHour, bnb);
  services_->serve({range_route("binancecoin", fmt::format("[{},600]", kNoon))});
  int64_t added = 0;
  // While the request was out the user saved one value and recorded two more fees.
  const auto batch = price_fee_batch(db(), [&](int64_t asset, int64_t first, int64_t last) {
    // The request goes out first, with the span of the two fees that were open at that point; the
    // changes come after it.
    auto range = coingecko_price_range(db(), asset, first, last);
    set_fee_value(db(), saved, "1");
    added = fee_trade(btc_usdt, kNoon + kDay, bnb, "0.01");
    fee_trade(btc_usdt, kNoon, cake);
    return range;
  });
  ASSERT_TRUE(batch);
  // The saved fee is gone and the added one is priced, 0.01 times 600, although it lies a day
  // after the only entry. Matching the rows read before the request would have proposed the saved
  // fee and missed the added one.
  EXPECT_THAT(proposals(*batch), ElementsAre(fmt::format("{}:6@{}", added, kNoon), fmt::format("{}:1.2@{}", kept, kNoon)));
  EXPECT_EQ(batch->unanswered, 0);
  EXPECT_EQ(batch->other_coins, 1);
  EXPECT_EQ(services_->server().requests().size(), 1u);
}

}  // namespace
}  // namespace trevla
