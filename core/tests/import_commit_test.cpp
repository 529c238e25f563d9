// Import previews, the resemblance search and the commits, on tables and on a temporary journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <tuple>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/futures.h"
#include "db/futures_engine.h"
#include "services/backup.h"
#include "services/import_movements.h"
#include "services/import_positions.h"
#include "services/import/table.h"
#include "services/import_preview.h"
#include "command_list.h"
#include "db/sql.h"
#include "records/import.h"
#include "support/import_files.h"
#include "support/spot_fixture.h"
#include "support/zip_writer.h"

using namespace trevla;
using namespace trevla::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNoonMs = 1'710'072'000'000;  // 2024-03-10 12:00:00 UTC
constexpr int64_t kWeek = 604'800'000;

Decimal d(const char* text) { return *Decimal::parse(text); }

RecordedTrade typed(const char* qty, const char* price, bool by_hand = true, int64_t at = kNoonMs) {
  RecordedTrade t;
  t.base = "ADA";
  t.quote = "USDT";
  t.executed_at = at;
  t.quantity = d(qty);
  t.price = d(price);
  t.by_hand = by_hand;
  return t;
}

TradeRow row(uint64_t line, const char* qty, const char* price, int64_t at = kNoonMs) {
  TradeRow r;
  r.base = "ada ";
  r.quote = "USDT";
  r.quantity = qty;
  r.price = price;
  r.line = line;
  r.executed_at = at;
  return r;
}

}  // namespace

TEST(ImportResemblance, Tolerance) {
  struct Case {
    const char *a, *b;
    bool agree;
  };
  for (const Case& c : {Case{"0", "0", true}, Case{"0", "0.0000001", false}, Case{"-3", "0", false},
                        Case{"200", "201", true}, Case{"200", "201.1", false}, Case{"201", "200", true}})
    EXPECT_EQ(within_tolerance(d(c.a), d(c.b)), c.agree) << c.a << " " << c.b;
}

TEST(ImportResemblance, OneToOneThenSlices) {
  struct Case {
    std::string name;
    std::vector<TradeRow> rows;
    std::vector<uint64_t> lines;  // matched lines in the result's order
    int64_t slices;
    const char *qty, *price;
  };
  const std::vector<Case> cases{
      {"three slices", {row(2, "30", "0.5", kNoonMs + 3), row(3, "30", "0.5", kNoonMs + 1), row(4, "40", "0.5", kNoonMs + 2)},
       {3, 4, 2}, 3, "100", "0.5"},
      {"overshoot", {row(2, "60", "0.5"), row(3, "60", "0.5")}, {}, 0, "", ""},
      {"within half a per cent", {row(2, "50", "0.5"), row(3, "50.4", "0.5")}, {2, 3}, 2, "100.4", "0.5"},
      {"at the ceiling", {row(2, "50", "0.5"), row(3, "50.5", "0.5")}, {2, 3}, 2, "100.5", "0.5"},
      {"a unit past the ceiling", {row(2, "50", "0.5"), row(3, "50.500000000001", "0.5")}, {}, 0, "", ""},
      {"at the floor", {row(2, "50", "0.5"), row(3, "49.5", "0.5")}, {2, 3}, 2, "99.5", "0.5"},
      {"a unit short of the floor", {row(2, "50", "0.5"), row(3, "49.499999999999", "0.5")}, {}, 0, "", ""},
      {"one to one", {row(2, "100.4", "0.5015", kNoonMs + kWeek)}, {2}, 1, "100.4", "0.5015"},
      {"a week and a millisecond", {row(2, "100.4", "0.5015", kNoonMs - kWeek - 1)}, {}, 0, "", ""},
      {"a lone slice is no twin", {row(2, "50", "0.5")}, {}, 0, "", ""},
      {"unreadable quantity counts as zero", {row(2, "abc", "0.5"), row(3, "100", "0.5")}, {3}, 1, "100", "0.5"},
  };
  for (const Case& c : cases) {
    const auto matches = find_resembling(c.rows, {typed("100", "0.5")});
    std::vector<uint64_t> lines;
    for (const auto& m : matches) {
      lines.push_back(m.line);
      EXPECT_EQ(m.slices, c.slices) << c.name;
      EXPECT_EQ(m.together_quantity.to_string(), c.qty) << c.name;
      EXPECT_EQ(m.together_price.to_string(), c.price) << c.name;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  // A trade that was imported is never a twin; a typed one is used once.
  EXPECT_TRUE(find_resembling({row(2, "100", "0.5")}, {typed("100", "0.5", false)}).empty());
  EXPECT_EQ(find_resembling({row(2, "100", "0.5"), row(3, "100", "0.5")}, {typed("100", "0.5")}).size(), 1u);
  // A sale is not a twin of a buy.
  TradeRow sale = row(2, "100", "0.5");
  sale.side = Side::sell;
  EXPECT_TRUE(find_resembling({sale}, {typed("100", "0.5")}).empty());
}

namespace {

// The search as plainly written: every row against every recorded trade, in order.
std::vector<std::pair<uint64_t, int64_t>> plain_resembling(const std::vector<TradeRow>& rows,
                                                           const std::vector<RecordedTrade>& recorded) {
  std::vector<Decimal> qty, price;
  for (const auto& r : rows) {
    qty.push_back(*Decimal::parse(r.quantity));
    price.push_back(*Decimal::parse(r.price));
  }
  std::vector<bool> ru(rows.size()), tu(recorded.size());
  std::vector<std::pair<uint64_t, int64_t>> out;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t t = 0; t < recorded.size(); ++t)
      if (!tu[t] && same_trade(recorded[t], rows[r]) && within_tolerance(qty[r], recorded[t].quantity) &&
          within_tolerance(price[r], recorded[t].price)) {
        tu[t] = ru[r] = true;
        out.push_back({rows[r].line, 1});
        break;
      }
  for (size_t t = 0; t < recorded.size(); ++t) {
    if (tu[t]) continue;
    std::vector<size_t> cand;
    for (size_t r = 0; r < rows.size(); ++r)
      if (!ru[r] && same_trade(recorded[t], rows[r])) cand.push_back(r);
    std::sort(cand.begin(), cand.end(), [&](size_t a, size_t b) {
      return std::tie(rows[a].executed_at, rows[a].line) < std::tie(rows[b].executed_at, rows[b].line);
    });
    bool done = false;
    for (size_t s = 0; s < cand.size() && !done; ++s) {
      Decimal q, pq;
      for (size_t e = s; e < cand.size(); ++e) {
        q += qty[cand[e]];
        pq += qty[cand[e]] * price[cand[e]];
        if (q > recorded[t].quantity * d("1.005")) break;
        if (e > s && within_tolerance(q, recorded[t].quantity) && within_tolerance(pq / q, recorded[t].price)) {
          tu[t] = true;
          for (size_t k = s; k <= e; ++k) {
            ru[cand[k]] = true;
            out.push_back({rows[cand[k]].line, static_cast<int64_t>(e - s + 1)});
          }
          done = true;
          break;
        }
      }
    }
  }
  return out;
}

// Look-alikes as plainly written: each row against every untyped trade, in order.
std::vector<LookAlike> plain_look_alikes(const std::vector<TradeRow>& rows, const std::vector<RecordedTrade>& recorded,
                                         const std::set<uint64_t>& skip) {
  std::vector<LookAlike> out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (skip.contains(rows[r].line)) continue;
    for (size_t t = 0; t < recorded.size(); ++t) {
      RecordedTrade as_typed = recorded[t];
      as_typed.by_hand = true;
      if (recorded[t].by_hand || !same_trade(as_typed, rows[r]) ||
          !within_tolerance(*Decimal::parse(rows[r].quantity), recorded[t].quantity) ||
          !within_tolerance(*Decimal::parse(rows[r].price), recorded[t].price))
        continue;
      out.push_back({r, t});
      break;
    }
  }
  return out;
}

}  // namespace

TEST(ImportResemblance, SymbolsAlikeInLengthAndEndsStayApart) {
  // "BTCA" and "BXCA" share their length, first, middle and last bytes; " bxca" is the second
  // written otherwise. Each row finds only the typed trade of its own coin.
  std::vector<TradeRow> rows{row(2, "100", "0.5"), row(3, "100", "0.5"), row(4, "100", "0.5"), row(5, "100", "0.5")};
  const char* bases[] = {"BTCA", "BXCA", "BTCA", " bxca"};
  for (size_t i = 0; i < rows.size(); ++i) rows[i].base = bases[i];
  RecordedTrade bxca = typed("100", "0.5"), btca = typed("100", "0.5");
  bxca.base = "BXCA";
  btca.base = "BTCA";
  std::vector<uint64_t> lines;
  for (const auto& m : find_resembling(rows, {bxca, btca, bxca})) lines.push_back(m.line);
  EXPECT_EQ(lines, (std::vector<uint64_t>{2, 3, 5}));
  EXPECT_EQ(find_look_alikes(rows, {typed("100", "0.5", false)}, {}).size(), 0u);
}

TEST(ImportResemblance, GroupedSearchAgreesWithThePlainOne) {
  std::mt19937 rng(20240310);
  const char* symbols[] = {"ADA", "DOT", "BTC"};
  // Some sit on the tolerance's edge (199 against 200, 100.5 + 100.5 at the ceiling of 200), some
  // past what fixed point holds (a thirteenth place, seventeen whole digits).
  const char* amounts[] = {"10",  "20",  "30",    "40",    "50",  "100", "100.4", "60", "199", "200", "100.5", "50.25",
                           "200.0000000000001", "99.0000000000001", "99600000000000000", "100000000000000000"};
  constexpr size_t kAmounts = std::size(amounts);
  const char* prices[] = {"0.5", "0.5015", "0.6", "0.5025"};
  for (int round = 0; round < 500; ++round) {
    std::vector<RecordedTrade> recorded;
    std::vector<TradeRow> rows;
    for (int i = 0; i < 8; ++i) {
      RecordedTrade t =
          typed(amounts[rng() % kAmounts], prices[rng() % 4], rng() % 4 != 0, kNoonMs + (rng() % 10) * kWeek / 4);
      t.base = symbols[rng() % 3];
      t.side = rng() % 2 ? Side::buy : Side::sell;
      recorded.push_back(t);
    }
    for (uint64_t i = 0; i < 20; ++i) {
      TradeRow r = row(i + 2, amounts[rng() % kAmounts], prices[rng() % 4], kNoonMs + (rng() % 10) * kWeek / 4);
      r.base = symbols[rng() % 3];
      r.side = rng() % 2 ? Side::buy : Side::sell;
      rows.push_back(r);
    }
    std::vector<std::pair<uint64_t, int64_t>> grouped;
    std::set<uint64_t> twins;
    for (const auto& m : find_resembling(rows, recorded)) {
      grouped.push_back({m.line, m.slices});
      twins.insert(m.line);
    }
    EXPECT_EQ(grouped, plain_resembling(rows, recorded)) << "round " << round;
    EXPECT_EQ(find_look_alikes(rows, recorded, twins), plain_look_alikes(rows, recorded, twins)) << "round " << round;
  }
}

TEST(ImportResemblance, LongRunsOfSmallSlicesAgreeWithThePlainWalk) {
  // Many rows far smaller than the typed trades: a run needs many of them, so most ends of a start
  // fall short of the tolerance's floor (a sum of 199 against 200 just reaches it, 198.5 does not).
  std::mt19937 rng(20240312);
  const char* amounts[] = {"0", "1", "1.5", "2", "2.5", "5", "7", "10", "12.25", "0.000000000001"};
  const char* typed_amounts[] = {"20", "30", "50", "100", "199", "200", "7.035", "0"};
  const char* prices[] = {"0.5", "0.5015", "0.49", "0.5025"};
  for (int round = 0; round < 300; ++round) {
    std::vector<RecordedTrade> recorded;
    std::vector<TradeRow> rows;
    for (int i = 0; i < 6; ++i)
      recorded.push_back(typed(typed_amounts[rng() % std::size(typed_amounts)], prices[rng() % 2], rng() % 5 != 0,
                               kNoonMs + (rng() % 6) * kWeek / 2));
    for (uint64_t i = 0; i < 60; ++i)
      rows.push_back(row(i + 2, amounts[rng() % std::size(amounts)], prices[rng() % std::size(prices)],
                         kNoonMs + (rng() % 12) * kWeek / 4));
    std::vector<std::pair<uint64_t, int64_t>> grouped;
    for (const auto& m : find_resembling(rows, recorded)) grouped.push_back({m.line, m.slices});
    EXPECT_EQ(grouped, plain_resembling(rows, recorded)) << "round " << round;
  }
}

TEST(ImportResemblance, AmountsPastFixedPointAreComparedExactly) {
  // Quantities are compared in 128-bit fixed point up to 12 places and 16 whole digits, and
  // through the decimal type past that: each case holds on either side of those edges.
  struct Case {
    const char *row, *recorded;
    bool agree;
  };
  for (const Case& c : {Case{"199", "200", true}, Case{"199", "200.0000000000001", false},
                        Case{"199.000000000001", "200.000000000001", true}, Case{"0.0000000000001", "0", false},
                        Case{"9960000000000000", "10000000000000000", true},
                        Case{"996000000000000000000000000", "1000000000000000000000000000", true},
                        Case{"995000000000000000000000000", "1000000000000000000000000000", true},
                        Case{"994999999999999999999999999", "1000000000000000000000000000", false}}) {
    SCOPED_TRACE(std::string(c.row) + " against " + c.recorded);
    ASSERT_EQ(within_tolerance(d(c.row), d(c.recorded)), c.agree);
    EXPECT_EQ(find_resembling({row(2, c.row, "0.5")}, {typed(c.recorded, "0.5")}).size(), c.agree ? 1u : 0u);
    EXPECT_EQ(find_look_alikes({row(2, c.row, "0.5")}, {typed(c.recorded, "0.5", false)}, {}).size(),
              c.agree ? 1u : 0u);
  }
}

TEST(ImportResemblance, SlicesLeaveTheDecimalRangeAsThePlainWalkDoes) {
  // The first run's product, 10^15 × 10^15, is past the decimal range: a walk of every run meets
  // it before the run passes the ceiling, so the search fails whatever comes after.
  const std::vector<TradeRow> rows{row(2, "1000000000000000", "1000000000000000", kNoonMs + 1),
                                   row(3, "50", "0.5", kNoonMs + 2), row(4, "50", "0.5", kNoonMs + 3)};
  EXPECT_THROW(find_resembling(rows, {typed("100", "0.5")}), DecimalOverflow);
  // Without it the two halves are slices of the typed trade.
  EXPECT_EQ(find_resembling({rows[1], rows[2]}, {typed("100", "0.5")}).size(), 2u);
}

TEST(ImportResemblance, GroupedMovementTwinsAgreeWithThePlainScan) {
  std::mt19937 rng(20240311);
  const char* coins[] = {"ADA", "DOT", " ada", "BTC"};
  const char* amounts[] = {"1.5", "1.50", "2", "2.0001", "-1.5"};
  // Steps of a quarter of the window: rows land inside, on its edge and beyond it.
  const auto at = [&]() -> int64_t {
    return kNoonMs + static_cast<int64_t>(rng() % 12) * kMovementTwinWindowMs / 4 + static_cast<int64_t>(rng() % 2);
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<TypedMovement> typed;
    for (int64_t i = 0; i < 10; ++i)
      typed.push_back({i + 1, rng() % 3 ? "ADA" : "DOT", d(amounts[rng() % 5]), at()});
    const TypedMovementIndex index(typed);
    for (int q = 0; q < 20; ++q) {
      const char* coin = coins[rng() % 4];
      const Decimal amount = d(amounts[rng() % 5]);
      const int64_t when = at();
      EXPECT_EQ(index.twin(coin, amount, when), typed_twin_movement(typed, coin, amount, when))
          << "round " << round << ", " << coin << " " << amount.to_string() << " at " << when;
    }
  }
}

TEST(ImportResemblance, BalanceChanges) {
  TradeRow with_fee = row(2, "100", "0.6");
  with_fee.gross = "50";
  with_fee.fee = "0.1";
  with_fee.fee_asset = " bnb";
  const std::map<std::string, Decimal> before{{"ADA", d("5")}, {"USDT", d("100")}};
  EXPECT_EQ(balance_changes(before, {with_fee}),
            (std::vector<BalanceAfter>{{"ADA", "5", "105"}, {"BNB", "0", "-0.1"}, {"USDT", "100", "50"}}));
  TradeRow no_fee_asset = with_fee;
  no_fee_asset.fee_asset.reset();
  EXPECT_EQ(balance_changes(before, {no_fee_asset}),
            (std::vector<BalanceAfter>{{"ADA", "5", "105"}, {"USDT", "100", "50"}}));
  // No gross: quantity × price; a sale moves the other way; skipped lines and cancelling rows vanish.
  TradeRow sale = row(3, "100", "0.6");
  sale.side = Side::sell;
  EXPECT_EQ(balance_changes(before, {row(2, "100", "0.6")}),
            (std::vector<BalanceAfter>{{"ADA", "5", "105"}, {"USDT", "100", "40"}}));
  EXPECT_TRUE(balance_changes(before, {row(2, "100", "0.6"), sale}).empty());
  const std::set<uint64_t> skip{2};
  EXPECT_EQ(balance_changes(before, {row(2, "100", "0.6"), sale}, &skip),
            (std::vector<BalanceAfter>{{"ADA", "5", "-95"}, {"USDT", "100", "160"}}));
  TradeRow bad = row(2, "100", "0.6");
  bad.gross = "x";
  EXPECT_THROW(balance_changes(before, {bad}), ApiError);
  EXPECT_TRUE(balance_changes(before, {bad}, &skip).empty());  // a line left out is never read
  TradeRow huge = row(2, "79228162514264337593543950335", "79228162514264337593543950335");
  EXPECT_THROW(with_decimal_range([&] { return balance_changes(before, {huge}); }), ApiError);

  // Sums that pass 2^96 units of 10^-12 on the way are the decimal type's, rounded where it
  // rounds, whether the changes alone pass it (eight buys and eight sales of one amount) or only
  // with the balance before (a coin over 7.9 × 10^16 for a moment, then a sale). Thirteen places
  // and white space are summed exactly.
  struct Trip {
    const char* before;
    const char* exact;  // what exact arithmetic gives, which the decimal type does not
    std::vector<std::pair<const char*, Side>> moves;
  };
  for (const Trip& trip :
       {Trip{"9000000000000000.5", "9000000000000000.5", {{"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9999999999999999.999999999999", Side::sell}, {"9999999999999999.999999999999", Side::sell},
                                    {"9999999999999999.999999999999", Side::sell}, {"9999999999999999.999999999999", Side::sell},
                                    {"9999999999999999.999999999999", Side::sell}, {"9999999999999999.999999999999", Side::sell},
                                    {"9999999999999999.999999999999", Side::sell}, {"9999999999999999.999999999999", Side::sell}}},
        Trip{"9900000000000000.5", "78400000000000000.499999999995", {{"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9999999999999999.999999999999", Side::buy}, {"9999999999999999.999999999999", Side::buy},
                                    {"9500000000000000.000000000001", Side::buy}, {"1000000000000000", Side::sell}}}}) {
    std::vector<TradeRow> rows;
    Decimal ada = d(trip.before), usdt;
    for (const auto& [qty, side] : trip.moves) {
      TradeRow r = row(rows.size() + 2, qty, "1");
      r.gross = "1";
      r.side = side;
      ada = side == Side::buy ? ada + d(qty) : ada - d(qty);
      usdt = side == Side::buy ? usdt - d("1") : usdt + d("1");
      rows.push_back(r);
    }
    std::vector<BalanceAfter> want{{"ADA", trip.before, ada.to_string()}};
    if (!usdt.is_zero()) want.push_back({"USDT", "0", usdt.to_string()});
    ASSERT_NE(ada.to_string(), trip.exact);
    EXPECT_EQ(balance_changes({{"ADA", d(trip.before)}}, rows), want) << trip.before;
  }
  TradeRow fine = row(2, "0.0000000000001", "1");
  fine.gross = " 2 ";
  fine.fee = "0.0000000000001";
  fine.fee_asset = "USDT";
  EXPECT_EQ(balance_changes(before, {fine}),
            (std::vector<BalanceAfter>{{"ADA", "5", "5.0000000000001"}, {"USDT", "100", "97.9999999999999"}}));
  EXPECT_EQ(balance_changes({{"ADA", d("0.00000000000000000001")}}, {row(2, "1", "1")}),
            (std::vector<BalanceAfter>{{"ADA", "0.00000000000000000001", "1.00000000000000000001"},
                                       {"USDT", "0", "-1"}}));
}

namespace {

class ImportCommit : public SpotFixture {
 protected:
  ImportCommit() {
    ada = make_asset("ADA");
    ada_usdt = make_pair(ada, usdt);
  }
  fs::path write_file(const std::string& name, const std::string& body) {
    const fs::path p = env_.root() / name;
    std::ofstream(p) << "Time,Pair,Side,Price,Executed,Amount,Fee\n" << body;
    return p;
  }
  json args(const fs::path& p, bool create, bool skip, std::optional<int64_t> venue = std::nullopt) {
    return {{"path", p.string()}, {"exchangeId", venue ? json(*venue) : json(nullptr)}, {"offsetMinutes", nullptr},
            {"createMissing", create}, {"skipTyped", skip}};
  }
  size_t pre_import_copies() {
    size_t n = 0;
    for (const auto& e : scan_backups(backup_root_for(state_.current_db())))
      if (e.path.find("pre-import") != std::string::npos) ++n;
    return n;
  }
  int64_t trades() { return query_int("SELECT COUNT(*) FROM spot_trades"); }
  int64_t ada = 0, ada_usdt = 0;
};

// Three slices of a typed buy, a coin the journal lacks and a line whose time cannot be read.
const char* kSlices =
    "2024-03-11 10:00:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n"
    "2024-03-11 10:01:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n"
    "2024-03-11 10:02:00,ADAUSDT,BUY,0.5,40ADA,20USDT,0.02ADA\n"
    "2024-03-11 10:03:00,XYZUSDT,BUY,2,5XYZ,10USDT,0\n"
    "yesterday,ADAUSDT,BUY,0.5,1ADA,0.5USDT,0\n";

}  // namespace

TEST_F(ImportCommit, BalancesBeforeAreTheDecimalTypesSums) {
  // Each coin's ledger rows: short amounts in fixed point, the rest through the decimal type.
  struct Case {
    const char* symbol;
    std::vector<std::string> deltas;
  };
  std::vector<Case> cases = {
      {"AAA", {"-0.5", "0.000000000001", "1234567890123456.25", "-0"}},
      // Past 2^96 units of 10^-12 the decimal type rounds the partial sums of the first eight:
      // the second eight do not bring the coin back to 0.
      {"DDD", {}},
      // Amounts that are not plain: with them every coin is summed through the decimal type.
      {"BBB", {"0.0000000000001", "+1", "-2"}},
      {"CCC", {"12345678901234567", "-1"}},
  };
  for (int i = 0; i < 16; ++i)
    cases[1].deltas.push_back(i < 8 ? "9999999999999999.999999999999" : "-9999999999999999.999999999999");
  std::map<std::string, std::string> want;
  for (const Case& c : cases) {
    const int64_t asset = make_asset(c.symbol);
    Decimal sum;
    for (const std::string& delta : c.deltas) {
      exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
                       "VALUES (1, {}, '{}', 'ADJUSTMENT', 'test', 1)",
                       asset, delta));
      sum += *Decimal::parse(delta);
    }
    want[c.symbol] = sum.to_string();
    std::map<std::string, std::string> got;
    for (const auto& [symbol, value] : balances_by_symbol(db()))
      if (want.contains(symbol)) got[symbol] = value.to_string();
    EXPECT_EQ(got, want) << "with " << c.symbol;
  }
  EXPECT_EQ(want["AAA"], "1234567890123455.750000000001");
  EXPECT_NE(want["DDD"], "0");
  EXPECT_EQ(want["CCC"], "12345678901234566");

  // A delta that is no decimal ends the preview, wherever it comes.
  exec("INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
       "SELECT 1, id, '1e3', 'ADJUSTMENT', 'test', 1 FROM assets WHERE symbol = 'AAA'");
  try {
    balances_by_symbol(db());
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.message(), "validation error: invalid decimal '1e3': Invalid decimal: unknown character");
  }
}

TEST_F(ImportCommit, BalancesBeforeFindEachAssetByItsIdSmallOrLarge) {
  // Ledger rows of an asset that is gone, or of an id past every asset's or below 0, count
  // nowhere, whether the ids are small or one of them is far past the rest.
  const auto add = [&](int64_t asset, const char* delta) {
    exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
                     "VALUES (1, {}, '{}', 'ADJUSTMENT', 'test', 1)",
                     asset, delta));
  };
  const auto balances = [&] {
    std::map<std::string, std::string> got;
    for (const auto& [symbol, value] : balances_by_symbol(db()))
      if (symbol == "AAA" || symbol == "BIG" || symbol == "GONE") got[symbol] = value.to_string();
    return got;
  };
  const int64_t aaa = make_asset("AAA");
  const int64_t gone = make_asset("GONE");
  add(aaa, "1.5");
  add(gone, "7");
  exec("PRAGMA foreign_keys = OFF");
  exec(fmt::format("DELETE FROM assets WHERE id = {}", gone));
  add(gone + 1000, "8");
  add(-7, "9");
  add(aaa, "-0.25");
  EXPECT_EQ(balances(), (std::map<std::string, std::string>{{"AAA", "1.25"}}));

  const int64_t big = make_asset("BIG");
  exec(fmt::format("UPDATE assets SET id = 5000000000 WHERE id = {}", big));
  add(5000000000, "2");
  add(4999999999, "3");
  add(aaa, "1");
  EXPECT_EQ(balances(), (std::map<std::string, std::string>{{"AAA", "2.25"}, {"BIG", "2"}}));
}

TEST_F(ImportCommit, RecordedTradesHaveAFeeWhenItIsNotZero) {
  // Stored fees as text: plain ones, and ones with more places or digits than the short form.
  const std::pair<const char*, bool> cases[] = {{"0", false},    {"0.000", false}, {"-0", false},
                                                {"2.5", true},   {"0.000000000001", true},
                                                {"0.0000000000001", true}, {"12345678901234567", true},
                                                {"0.00000000000000", false}};
  std::vector<bool> want;
  for (const auto& [fee, has] : cases) {
    const int64_t id = create(trade(ada_usdt, "Buy", kNoon, "1", "0.5"));
    exec(fmt::format("UPDATE spot_trades SET fee_amount = '{}', fee_asset_id = {} WHERE id = {}", fee, usdt, id));
    want.push_back(has);
  }
  std::vector<bool> got;
  for (const RecordedTrade& t : load_recorded_trades(db())) got.push_back(t.has_fee);
  EXPECT_EQ(got, want);
}

TEST_F(ImportCommit, AnIdRepeatedInTheFileIsADuplicateOnceClaimed) {
  // The first row that passes the check claims its id; a refused row claims nothing; an id
  // recorded already is a duplicate, and a row with no id after it is not.
  create(trade(ada_usdt, "Buy", kNoon, "100", "0.5"));
  exec("UPDATE spot_trades SET external_id = 'k', exchange_id = NULL");
  std::vector<TradeRow> rows;
  const std::pair<const char*, const char*> cases[] = {{"a", "1"}, {"b", "1"}, {"a", "1"}, {"c", "0"}, {"c", "1"},
                                                       {"a", "2"}, {"c", "1"}, {"b", "0"}, {"k", "1"}, {"", "1"}};
  for (const auto& [id, price] : cases) {
    rows.push_back(row(rows.size() + 2, "1", price));
    if (*id != '\0') rows.back().external_id = id;
  }
  const ImportPreview p = preview_trade_rows(db(), std::nullopt, rows, {});
  EXPECT_EQ(p.ready, 4);
  EXPECT_EQ(p.duplicates, 4);
  std::vector<uint64_t> refused;
  for (const auto& problem : p.problems) refused.push_back(problem.line);
  EXPECT_EQ(refused, (std::vector<uint64_t>{5, 9}));
}

TEST_F(ImportCommit, PreviewReportsTheFilesFailureBeforeTheJournals) {
  // The file and the journal are read side by side; what the user hears is what reading the
  // file first would say, and the journal's own failure once the file reads.
  exec("INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
       "SELECT 1, id, 'x', 'ADJUSTMENT', 'test', 1 FROM assets WHERE symbol = 'USDT'");
  const auto preview = [&](const fs::path& file) {
    return err("preview_import", {{"path", file.string()}, {"exchangeId", nullptr}, {"offsetMinutes", nullptr}});
  };
  const ojson gone = preview(env_.root() / "gone.csv");
  EXPECT_EQ(gone["kind"], "io");
  const ojson bad_journal = preview(write_file("trades.csv", kSlices));
  EXPECT_EQ(bad_journal["kind"], "validation");
  EXPECT_EQ(bad_journal["message"], "validation error: invalid decimal 'x': Invalid decimal: unknown character");
}

TEST_F(ImportCommit, PreviewShowsSlicesOfATypedTrade) {
  create(trade(ada_usdt, "Buy", kNoon, "100", "0.5"));
  exec("INSERT INTO ledger_entries (occurred_at, asset_id, delta, entry_type, ref_table, ref_id) "
       "SELECT 1, id, '500', 'ADJUSTMENT', 'test', 1 FROM assets WHERE symbol = 'USDT'");
  const fs::path file = write_file("trades.csv", kSlices);
  const ojson p = ok("preview_import", {{"path", file.string()}, {"exchangeId", nullptr}, {"offsetMinutes", nullptr}});
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["file_name"], "trades.csv");
  const ojson& v = p["preview"];
  EXPECT_EQ(v["rows"], 5);
  EXPECT_EQ(v["ready"], 4);
  EXPECT_EQ(v["duplicates"], 0);
  EXPECT_EQ(v["new_assets"], json::array({"XYZ"}));
  EXPECT_EQ(v["new_pairs"], json::array({"ADA/USDT", "XYZ/USDT"}));
  ASSERT_EQ(v["resembling"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(v["resembling"][i]["line"], i + 2);
    EXPECT_EQ(v["resembling"][i]["slices"], 3);
    EXPECT_EQ(v["resembling"][i]["together_quantity"], "100");
    EXPECT_EQ(v["resembling"][i]["together_price"], "0.5");
    EXPECT_EQ(v["resembling"][i]["recorded_by_hand"], true);
  }
  EXPECT_EQ(v["typed_twins"], 3);
  EXPECT_EQ(v["problems"].size(), 1u);
  EXPECT_EQ(v["problems"][0]["line"], 6);
  // After: the three slices and the new coin; skipping the slices leaves only the new coin.
  EXPECT_EQ(v["balances_after"].dump(),
            R"([{"symbol":"ADA","before":"100","after":"199.98"},{"symbol":"USDT","before":"450","after":"390"},{"symbol":"XYZ","before":"0","after":"5"}])");
  EXPECT_EQ(v["balances_after_skipping"].dump(),
            R"([{"symbol":"USDT","before":"450","after":"440"},{"symbol":"XYZ","before":"0","after":"5"}])");
  EXPECT_EQ(v["typed_clashes"], json::array());
  // Members in field order, every one present.
  std::vector<std::string> keys;
  for (const auto& item : v.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "ready", "duplicates", "new_assets", "new_pairs", "resembling",
                                            "balances_after", "balances_after_skipping", "typed_twins", "problems",
                                            "typed_clashes", "fees_in_moved_coin", "new_assets_skipping",
                                            "new_assets_accepting"}));
  EXPECT_EQ(v["resembling"][0].dump(),
            R"({"line":2,"base_symbol":"ADA","quote_symbol":"USDT","side":"Buy","incoming_at":1710151200000,)"
            R"("incoming_quantity":"30","incoming_price":"0.5","recorded_at":1710072000000,"recorded_quantity":"100",)"
            R"("recorded_price":"0.5","recorded_has_fee":false,"recorded_by_hand":true,"slices":3,)"
            R"("together_quantity":"100","together_price":"0.5"})");
  EXPECT_EQ(v["problems"].dump(), R"([{"line":6,"reason":"cannot read the time 'yesterday'"}])");
  EXPECT_EQ(trades(), 1);  // the preview writes nothing
}

TEST_F(ImportCommit, CommitsAllOrNothingAfterACopy) {
  create(trade(ada_usdt, "Buy", kNoon, "100", "0.5"));
  const fs::path file = write_file("trades.csv", kSlices);
  // A coin that may not be created refuses the whole file, but the copy stays.
  const ojson refused = err("commit_import", args(file, false, true));
  EXPECT_EQ(refused["message"], "validation error: XYZ is not an asset yet; agree to the new ones or add it first");
  EXPECT_EQ(trades(), 1);
  EXPECT_EQ(pre_import_copies(), 1u);

  const ojson first = ok("commit_import", args(file, true, true));
  EXPECT_EQ(first.dump(), R"({"imported":1,"duplicates":0,"skipped":3,"created_assets":["XYZ"]})");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM spot_trades WHERE recorded_by = 'IMPORT'"), 1);
  // The slices come in without skipTyped; the XYZ row is recorded already.
  const ojson second = ok("commit_import", args(file, false, false));
  EXPECT_EQ(second.dump(), R"({"imported":3,"duplicates":1,"skipped":0,"created_assets":[]})");
  // The imported slices carry their ledger rows and price points like typed trades.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries WHERE ref_table = 'spot_trades' AND ref_id IN "
                      "(SELECT id FROM spot_trades WHERE recorded_by = 'IMPORT')"),
            9);
  const ojson third = ok("commit_import", args(file, false, false));
  EXPECT_EQ(third.dump(), R"({"imported":0,"duplicates":4,"skipped":0,"created_assets":[]})");
  EXPECT_EQ(pre_import_copies(), 4u);
}

TEST_F(ImportCommit, EdgesOfTheBinanceCommit) {
  // An archived pair becomes active again; a zero price is skipped; a venue keeps its own ids.
  exec("UPDATE trading_pairs SET is_archived = 1 WHERE id = " + std::to_string(btc_usdt));
  const fs::path file = write_file("btc.csv",
                                   "2024-03-11 10:00:00,BTCUSDT,BUY,40000,0.5BTC,20000USDT,0\n"
                                   "2024-03-11 10:05:00,BTCUSDT,BUY,0,0.5BTC,0USDT,0\n");
  EXPECT_EQ(ok("commit_import", args(file, false, false, venue_a)).dump(),
            R"({"imported":1,"duplicates":0,"skipped":1,"created_assets":[]})");
  EXPECT_EQ(query_int("SELECT is_archived FROM trading_pairs WHERE id = " + std::to_string(btc_usdt)), 0);
  const json preview_args = {{"path", file.string()}, {"offsetMinutes", nullptr}};
  json a = preview_args, b = preview_args;
  a["exchangeId"] = venue_a;
  b["exchangeId"] = venue_b;
  EXPECT_EQ(ok("preview_import", a)["preview"]["duplicates"], 1);
  EXPECT_EQ(ok("preview_import", b)["preview"]["duplicates"], 0);
  // A file that is not a Binance export is refused as its preview names it, and takes no copy.
  const fs::path other = env_.root() / "other.csv";
  std::ofstream(other) << "a,b\n1,2\n";
  EXPECT_EQ(err("commit_import", args(other, false, false))["message"],
            "validation error: this does not look like a Binance spot trade export: expected columns Time, Pair, "
            "Side, Price, Executed, Amount, Fee, found a, b");
  EXPECT_EQ(pre_import_copies(), 1u);
  // A missing file takes no copy.
  EXPECT_EQ(err("commit_import", args(env_.root() / "gone.csv", false, false))["kind"], "io");
  EXPECT_EQ(pre_import_copies(), 1u);
}

TEST_F(ImportCommit, MappedTradesPreviewAndCommit) {
  const fs::path file = env_.root() / "mine.csv";
  std::ofstream(file) << "when,market,side,qty,price,fee\n"
                         "1710150000000,ADA/USDT,bought,30,0.5,0\n"
                         "1710150060000,ADA/USDT,bought,30,0.5,0\n"
                         "1710150060000,ADA/USDT,bought,30,0.5,0\n"
                         "oops,ADA/USDT,bought,1,1,0\n"
                         "1710150120000,ADA/USDT,sold,1,0,0\n";
  const json mapping = {{"kind", "Trades"},
                        {"roles", {"Time", "Pair", "Side", "Quantity", "Price", "Fee"}},
                        {"shapes", {"Plain", "Plain", "Plain", "Plain", "Plain", "Plain"}},
                        {"time_format", "EpochMillis"},
                        {"offset_minutes", 90}};
  const ojson p = ok("preview_mapped_import", {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", nullptr}});
  EXPECT_EQ(p["offset_minutes"], 90);
  EXPECT_EQ(p["offset_from_name"], false);
  EXPECT_EQ(p["preview"]["rows"], 5);
  EXPECT_EQ(p["preview"]["ready"], 3);  // two identical rows are both new: #1 and #2
  EXPECT_EQ(p["preview"]["problems"].size(), 2u);
  const json commit = {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", venue_a},
                       {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}};
  // The unreadable time counts nowhere; the zero price is skipped.
  EXPECT_EQ(ok("commit_mapped_import", commit).dump(),
            R"({"imported":3,"duplicates":0,"skipped":1,"created_assets":[]})");
  EXPECT_EQ(ok("commit_mapped_import", commit).dump(),
            R"({"imported":0,"duplicates":3,"skipped":1,"created_assets":[]})");
  EXPECT_EQ(pre_import_copies(), 2u);
  // A table that cannot be read refuses before any copy.
  const fs::path bad = env_.root() / "bad.xlsx";
  std::ofstream(bad) << "PK\x03\x04 not really";
  json bad_commit = commit;
  bad_commit["path"] = bad.string();
  EXPECT_EQ(err("commit_mapped_import", bad_commit)["kind"], "validation");
  EXPECT_EQ(pre_import_copies(), 2u);
}

TEST_F(ImportCommit, MovementRowsRead) {
  const Table table{{"when", "status", "amount", "coin", "fee", "paid", "id"},
                    {"1000", "Completed", "0.5BTC", "", "", "", ""},
                    {"1000", "Successfully credited", "2", "eth", "0.0005", "", ""},
                    {"1000", "done.", "3", "ADA", "0.00", "100 USDT", ""},
                    {"1000", "Not completed", "1", "ADA", "", "", ""},
                    {"1000", "Credited", "1", "ADA", "", "", ""},
                    {"1000", "In review", "1", "ADA", "", "", ""},
                    {"1000", "", "0", "ADA", "", "0 USDT", ""},
                    {"x", "", "1", "ADA", "", "", ""},
                    {"1000", "OK", "2", "", "", "", ""},
                    {},
                    {"1000", "", "1", "ADA", "", "", "T-1"}};
  Mapping m;
  m.kind = FileKind::Deposits;
  m.roles = {ColumnRole::Time, ColumnRole::Status, ColumnRole::Quantity, ColumnRole::Asset,
             ColumnRole::Fee,  ColumnRole::Paid,   ColumnRole::ExternalId};
  m.shapes = {ValueShape::Plain, ValueShape::Plain, ValueShape::NumberAndSymbol, ValueShape::Plain,
              ValueShape::Plain, ValueShape::NumberAndSymbol, ValueShape::Plain};
  m.time_format.kind = TimeFormat::Kind::EpochSeconds;
  const MovementRows read = movement_rows(table, m);
  ASSERT_EQ(read.rows.size(), 4u);
  EXPECT_EQ(read.rows[0].coin, "BTC");
  EXPECT_EQ(read.rows[0].amount, "0.5");
  EXPECT_TRUE(read.rows[1].fee_in_moved_coin);
  EXPECT_EQ(read.rows[1].fee_asset, "ETH");
  EXPECT_EQ(read.rows[2].cost_basis, std::make_pair(std::string("33.333333333333"), std::string("USDT")));
  EXPECT_FALSE(read.rows[2].fee_asset.has_value());
  EXPECT_EQ(read.rows[3].external_id, "T-1");
  EXPECT_EQ(read.rows[3].line, 12u);  // the blank row keeps its number
  std::vector<std::string> reasons;
  for (const auto& p : read.problems) reasons.push_back(std::to_string(p.line) + " " + p.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"5 'Not completed' is not a completed movement",
                                               "6 'Credited' is not a completed movement",
                                               "7 'In review' is not a completed movement",
                                               "8 cannot read what was paid: '0'",
                                               "9 cannot read the time 'x'",
                                               "10 cannot tell which coin this is; name the coin column"}));
  // Twins: equal decimals, 36 hours either way included, any kind typed by hand.
  const std::vector<TypedMovement> typed{{7, "ETH", d("1.5"), 0}};
  EXPECT_TRUE(typed_twin_movement(typed, " eth", d("1.50"), 129'600'000));
  EXPECT_TRUE(typed_twin_movement(typed, "ETH", d("1.5"), -129'600'000));
  EXPECT_FALSE(typed_twin_movement(typed, "ETH", d("1.5"), 129'600'001));
  EXPECT_FALSE(typed_twin_movement(typed, "ETH", d("1.51"), 0));
}

TEST_F(ImportCommit, MovementsPreviewAndCommit) {
  // A typed withdrawal of 1.5 BTC is the twin of a deposit row of 1.50 BTC.
  ok("create_transfer", {{"transfer", {{"kind", "Withdrawal"}, {"occurred_at", kNoon}, {"asset_id", btc},
                                       {"amount", "1.5"}, {"from_exchange_id", venue_a}}}});
  const fs::path file = env_.root() / "deposits.csv";
  std::ofstream(file) << "when,coin,amount,fee,id\n"
                         "1710100000,BTC,1.50,,a\n"
                         "1710100000,DOGE,100,1,b\n"
                         "1710100000,DOGE,100,1,b\n"
                         "1710100000,BTC,-2,,c\n";
  const json mapping = {{"kind", "Deposits"},
                        {"roles", {"Time", "Asset", "Quantity", "Fee", "ExternalId"}},
                        {"shapes", {"Plain", "Plain", "Plain", "Plain", "Plain"}},
                        {"time_format", "EpochSeconds"},
                        {"offset_minutes", 0}};
  const ojson p = ok("preview_mapped_import", {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", nullptr}});
  const ojson& v = p["preview"];
  EXPECT_EQ(v["rows"], 4);
  EXPECT_EQ(v["ready"], 1);
  EXPECT_EQ(v["duplicates"], 1);
  EXPECT_EQ(v["new_assets"], json::array({"DOGE"}));
  ASSERT_EQ(v["typed_clashes"].size(), 1u);
  EXPECT_EQ(v["typed_clashes"][0]["amount"], "1.50");
  EXPECT_EQ(v["fees_in_moved_coin"].dump(), R"([{"symbol":"DOGE","amount":"1","rows":1}])");
  EXPECT_EQ(v["problems"][0]["reason"], "validation error: amount must be > 0");

  json commit = {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", nullptr},
                 {"createMissing", true}, {"acceptTyped", false}, {"skipTyped", false}};
  // No venue: the deposit is refused and nothing stays, the copy does.
  EXPECT_EQ(err("commit_mapped_import", commit)["message"], "validation error: say which venue the coins arrived at");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM assets WHERE symbol = 'DOGE'"), 0);
  EXPECT_EQ(pre_import_copies(), 1u);
  commit["exchangeId"] = venue_b;
  EXPECT_EQ(ok("commit_mapped_import", commit).dump(),
            R"({"imported":1,"duplicates":1,"skipped":2,"created_assets":["DOGE"]})");
  commit["acceptTyped"] = true;
  EXPECT_EQ(ok("commit_mapped_import", commit).dump(),
            R"({"imported":1,"duplicates":2,"skipped":1,"created_assets":[]})");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transfers WHERE recorded_by = 'IMPORT'"), 2);
}

namespace {

Mapping position_mapping() {
  Mapping m;
  m.kind = FileKind::Positions;
  m.roles = {ColumnRole::Pair,      ColumnRole::Side,     ColumnRole::Time,        ColumnRole::ClosedAt,
             ColumnRole::Price,     ColumnRole::ExitPrice, ColumnRole::Quantity,   ColumnRole::Fee,
             ColumnRole::RealizedPnl, ColumnRole::Status};
  m.shapes.assign(m.roles.size(), ValueShape::Plain);
  m.time_format.kind = TimeFormat::Kind::EpochMillis;
  return m;
}

const char* kPositionsHeader = "pair,side,opened,closed,entry,exit,qty,fee,pnl,status\n";

}  // namespace

TEST_F(ImportCommit, PositionRowsLearnTheirSize) {
  const Table table{
      {"pair", "side", "opened", "closed", "entry", "exit", "qty", "fee", "pnl", "status"},
      {"BTCUSDT", "Close Long", "1000", "2000", "100", "110", "2", "0.4", "19.6", "Closed"},  // size 1
      {"ETHUSDT", "Short", "1000", "2000", "110", "100", "10", "", "10", ""},                // size 0.1
      {"XRPEUR", "buy", "1000", "2000", "100", "200", "1", "", "1.02", "Partially closed"},  // 0.0102 is 0.01
      {"XRPEUR", "Buy", "1000", "3000", "100", "200", "1", "", "0.1", ""},                   // first size wins
      {"ADAUSDT", "Buy", "1000", "2000", "100", "200", "1", "", "1.06", ""},                 // 0.0106 teaches nothing
      {"BTC-USDT", "Sell", "1000", "2000", "100", "90", "1", "", "10", ""},
      {"USDT", "Sell", "1000", "2000", "100", "90", "1", "", "10", ""},
      {"BTCUSDT", "Flat", "1000", "2000", "100", "90", "1", "", "10", ""},
      {"BTCUSDT", "Sell", "1000", "2000", "100", "90", "1", "", "10", "Open"},
      {"BTCUSDT", "Sell", "3000", "2000", "100", "90", "1", "", "10", ""},
      {"BTCUSDT", "Sell", "1000", "2000", "100", "90", "0", "", "10", ""},
  };
  const PositionRows read = position_rows(table, position_mapping());
  std::vector<std::string> rows, problems;
  for (const auto& r : read.rows)
    rows.push_back(fmt::format("{} {}/{} {} {}x{} {}", r.line, r.base, r.quote, r.long_side ? "long" : "short",
                               r.contracts, r.contract_size, r.quantity));
  for (const auto& p : read.problems) problems.push_back(std::to_string(p.line) + " " + p.reason);
  EXPECT_EQ(rows, (std::vector<std::string>{"2 BTC/USDT long 2x1 2", "3 ETH/USDT short 10x0.1 1",
                                            "4 XRP/EUR long 1x0.01 0.01", "5 XRP/EUR long 1x0.01 0.01",
                                            "7 BTC/USDT short 1x1 1"}));  // BTC-USDT learns on its own
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "9 'flat' is neither long nor short", "10 'Open' is not a closed position",
                "11 this position closed before it opened", "12 a closed position with nothing in it",
                "6 cannot tell what one ADAUSDT contract is worth: this position ended where it started, and no "
                "other row for it says either",
                "8 cannot read 'USDT' as a pair"}));
}

TEST_F(ImportCommit, PositionsAndFundingCommit) {
  const fs::path positions = env_.root() / "positions.csv";
  std::ofstream(positions) << kPositionsHeader << "BTCUSDT,Long,1000,5000,100,110,2,0.4,19.6,Closed\n"
                           << "ETHUSDT,Short,1000,5000,110,100,10,,10,Closed\n"
                           << "BTCUSDT,Long,6000,8000,100,110,1,,10.2,Closed\n";
  const json pm = json::parse(mapping_text(position_mapping()));
  json commit = {{"path", positions.string()}, {"mapping", pm}, {"exchangeId", venue_a},
                 {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}};
  EXPECT_EQ(err("commit_mapped_import", commit)["message"],
            "validation error: ETH is not an asset yet; agree to the new ones or add it first");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM futures_positions"), 0);
  const ojson p = ok("preview_mapped_import", {{"path", positions.string()}, {"mapping", pm}, {"exchangeId", nullptr}});
  EXPECT_EQ(p["preview"]["new_assets"], json::array({"ETH"}));
  EXPECT_EQ(p["preview"]["new_pairs"], json::array({"BTC/USDT", "ETH/USDT"}));
  commit["createMissing"] = true;
  EXPECT_EQ(ok("commit_mapped_import", commit).dump(),
            R"({"imported":3,"duplicates":0,"skipped":0,"created_assets":["ETH"]})");
  EXPECT_EQ(text("SELECT group_concat(quantity, ',') FROM futures_fills"), "2,2,1,1,1,1");
  EXPECT_EQ(text("SELECT group_concat(size, ',') FROM contract_sizes"), "1,0.1");
  EXPECT_EQ(text("SELECT group_concat(stated_realized_pnl || ':' || recorded_by, ',') FROM futures_positions"),
            "19.6:IMPORT,10:IMPORT,10.2:IMPORT");
  // The stated result's correction belongs to the close, in the ledger too.
  EXPECT_EQ(text("SELECT group_concat(c.occurred_at || ' ' || c.amount || ' ' || l.occurred_at || ' ' || l.delta, ',') "
                 "FROM futures_cashflows c JOIN ledger_entries l ON l.ref_table = 'futures_cashflows' AND l.ref_id = c.id "
                 "WHERE c.kind = 'ADJUSTMENT'"),
            "8000 0.2 8000 0.2");
  EXPECT_EQ(text("SELECT group_concat(closed_at || ' ' || realized_pnl, ',') FROM futures_positions"),
            "5000 19.6,5000 10,8000 10.2");
  EXPECT_EQ(ok("commit_mapped_import", commit).dump(),
            R"({"imported":0,"duplicates":3,"skipped":0,"created_assets":[]})");

  const fs::path funding = env_.root() / "funding.csv";
  std::ofstream(funding) << "time,market,type,amount\n"
                            "2000,BTCUSDT,Funding fee,-0.50\n"
                            "2000,BTC-USDT,Funding fee,-0.5\n"
                            "9000,BTCUSDT,Funding fee,-0.5\n"
                            "2000,BTCUSDT,Transfer,5\n"
                            "2000,BTCUSDT,funding,0\n"
                            "2000,BTCUSDT,funding,abc\n";
  const json fm = {{"kind", "Funding"},
                   {"roles", {"Time", "Pair", "FlowType", "Quantity"}},
                   {"shapes", {"Plain", "Plain", "Plain", "Plain"}},
                   {"time_format", "EpochMillis"},
                   {"offset_minutes", 0}};
  const ojson fp = ok("preview_mapped_import", {{"path", funding.string()}, {"mapping", fm}, {"exchangeId", nullptr}});
  EXPECT_EQ(fp["preview"]["rows"], 4);
  EXPECT_EQ(fp["preview"]["ready"], 1);
  std::vector<std::string> reasons;
  for (const auto& pr : fp["preview"]["problems"]) reasons.push_back(pr["reason"].get<std::string>());
  EXPECT_EQ(reasons, (std::vector<std::string>{"cannot read the amount 'abc'",
                                               "no BTC-USDT position was open then; import the positions first",
                                               "no BTCUSDT position was open then; import the positions first"}));
  json fc = {{"path", funding.string()}, {"mapping", fm}, {"exchangeId", nullptr},
             {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}};
  EXPECT_EQ(ok("commit_mapped_import", fc).dump(), R"({"imported":1,"duplicates":0,"skipped":2,"created_assets":[]})");
  EXPECT_EQ(ok("commit_mapped_import", fc).dump(), R"({"imported":0,"duplicates":1,"skipped":2,"created_assets":[]})");
  EXPECT_EQ(text("SELECT amount || ' ' || kind FROM futures_cashflows WHERE kind = 'FUNDING'"), "-0.5 FUNDING");
  EXPECT_EQ(pre_import_copies(), 5u);
}

TEST_F(ImportCommit, FundingPositionsAgreeWithThePlainLookup) {
  const int64_t dot = make_asset("DOT");
  const int64_t dot_usdt = make_pair(dot, usdt);
  // A symbol stored in lower case: both lookups upper-case the market's symbols alike.
  exec(fmt::format("UPDATE assets SET symbol = 'dot' WHERE id = {}", dot));
  std::mt19937 rng(20240312);
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    const int64_t pair = std::array{ada_usdt, btc_usdt, dot_usdt}[rng() % 3];
    const int64_t opened = 1000 * static_cast<int64_t>(rng() % 20);
    const std::string closed = rng() % 4 ? std::to_string(opened + 1000 * static_cast<int64_t>(rng() % 5)) : "NULL";
    exec(fmt::format("INSERT INTO futures_positions (uuid, pair_id, direction, margin_mode, leverage, "
                     "settle_asset_id, status, opened_at, closed_at, created_at, updated_at, recorded_by) "
                     "VALUES ('p{}', {}, 'LONG', 'CROSS', '1', {}, '{}', {}, {}, 1, 1, 'IMPORT')",
                     i, pair, usdt, closed == "NULL" ? "OPEN" : "CLOSED", opened, closed));
    ids.push_back(query_int("SELECT MAX(id) FROM futures_positions"));
  }
  auto g = db().lock();
  FundingPositions positions(g.handle());
  const char* markets[] = {"ADAUSDT", "BTCUSDT", "DOTUSDT", "BTC-USDT", "ETHUSDT"};
  const auto agree = [&](int rounds) {
    for (int q = 0; q < rounds; ++q) {
      const char* market = markets[rng() % 5];
      const int64_t at = 500 * static_cast<int64_t>(rng() % 50);
      EXPECT_EQ(positions.find(market, at), position_for_funding(g.handle(), market, at)) << market << " at " << at;
    }
  };
  agree(400);
  // Closes moved after the read (open ones closed, closed ones open again): the lookup
  // follows once each is read again.
  for (int64_t id : ids) {
    sql::exec(g.handle(), fmt::format("UPDATE futures_positions SET status = IIF(closed_at IS NULL, 'CLOSED', 'OPEN'), "
                                      "closed_at = IIF(closed_at IS NULL, opened_at + 3000, NULL) WHERE id = {}",
                                      id));
    positions.refresh(g.handle(), id);
  }
  agree(400);
  EXPECT_EQ(positions.settle_asset(ids.front()), usdt);
}

// The funding commit recomputes each position once, at its end; the plain way recomputes after
// every payment. Both must leave the same figures, the same rows and the rows in the same order,
// also where a recompute moves a span the next payments are matched against.
TEST_F(ImportCommit, FundingRecomputedOnceWritesWhatEachPaymentAtATimeWrites) {
  std::vector<int64_t> positions;
  {
    auto g = db().lock();
    sqlite3* h = g.handle();
    sql::Transaction tx(g);
    const auto position = [&](int64_t pair, Direction dir, int64_t opened, std::optional<int64_t> closed,
                              std::optional<std::string> stated) {
      NewFuturesPosition p;
      p.pair_id = pair;
      p.exchange_id = venue_a;
      p.direction = dir;
      p.settle_asset_id = usdt;
      p.opened_at = opened;
      const int64_t id = insert_position(h, p, RecordedBy::import);
      NewFuturesFill f;
      f.position_id = id;
      f.executed_at = opened;
      f.quantity = "2";
      f.price = "100";
      insert_fill(h, f);
      if (closed) {
        f.kind = FillKind::Close;
        f.executed_at = *closed;
        f.price = "110";
        f.fee_amount = "0.4";
        f.fee_asset_id = usdt;
        insert_fill(h, f);
      }
      if (stated) {
        sql::Stmt(h, "UPDATE futures_positions SET stated_realized_pnl = ?2 WHERE id = ?1").bind_all(id, *stated).run();
        recompute_position(h, id, true);
      }
      positions.push_back(id);
      return id;
    };
    position(btc_usdt, Direction::Long, 1000, 5000, "19.6");
    position(bnb_usdt, Direction::Short, 1000, std::nullopt, std::nullopt);
    const int64_t clocked = position(ada_usdt, Direction::Long, 1000, std::nullopt, "3");
    const int64_t stale = position(btc_usdt, Direction::Short, 6000, 9000, "-7");
    // Liquidated with nothing closed: each recompute closes it at the clock's time. Stored as
    // closed at 3000, so a payment at 4000 matches only after the first one recomputed it.
    sql::exec(h, fmt::format("UPDATE futures_positions SET status = 'LIQUIDATED', closed_at = 3000 WHERE id = {}",
                             clocked));
    // Closed at 7000 by an older rule, though its last closing fill is at 9000.
    sql::exec(h, fmt::format("UPDATE futures_positions SET closed_at = 7000 WHERE id = {}", stale));
    tx.commit();
  }

  std::vector<FundingRow> rows;
  const auto pay = [&](const char* market, int64_t at) {
    const uint64_t line = rows.size() + 2;
    rows.push_back({market, fmt::format("-0.{}1", line), line, at});  // no two alike
  };
  pay("ADAUSDT", 4000);  // no position then
  pay("BTCUSDT", 8000);  // no position then
  pay("BTCUSDT", 2000);
  pay("ADAUSDT", 2000);  // recomputed at once: now open until the clock's time
  pay("BTCUSDT", 6500);  // recomputed at once: now closed at 9000
  pay("ADAUSDT", 4000);
  pay("BTCUSDT", 8000);
  std::mt19937 rng(20241217);
  // Steady positions only: their recomputes all wait for the end, whose order must be right.
  const char* markets[] = {"BTCUSDT", "BNBUSDT"};
  for (int i = 0; i < 60; ++i) pay(markets[rng() % 2], 500 * static_cast<int64_t>(1 + rng() % 20));
  pay("BNBUSDT", 3000);
  pay("BTCUSDT", 5000);  // the same moment as the correction of the first position

  const auto dump = [](sqlite3* h) {
    const auto all = [&](const std::string& q) {
      return sql::query_opt_text(h, "SELECT group_concat(r, char(10)) FROM (" + q + ")").value_or("");
    };
    return all("SELECT id || ' ' || status || ' ' || IFNULL(closed_at, '-') || ' ' || qty_opened || ' ' || "
               "qty_closed || ' ' || avg_entry_price || ' ' || avg_exit_price || ' ' || realized_pnl || ' ' || "
               "fees_total || ' ' || funding_total || ' ' || IFNULL(stated_realized_pnl, '-') AS r "
               "FROM futures_positions ORDER BY id") +
           "\n--\n" +
           // A stated result's correction is replaced whole at every recompute: its id says only
           // when it was last written, so corrections are in order among themselves.
           all("SELECT position_id || ' ' || kind || ' ' || occurred_at || ' ' || amount || ' ' || asset_id || ' ' || "
               "IFNULL(note, '-') AS r FROM futures_cashflows ORDER BY IFNULL(note, '') = 'reconciled-with-exchange', "
               "id") +
           "\n--\n" +
           all("SELECT l.occurred_at || ' ' || l.asset_id || ' ' || IFNULL(l.exchange_id, '-') || ' ' || l.delta || "
               "' ' || l.entry_type || ' ' || l.ref_table || ' ' || IFNULL((SELECT c.position_id || '/' || c.kind || "
               "'/' || c.occurred_at || '/' || c.amount FROM futures_cashflows c WHERE l.ref_table = "
               "'futures_cashflows' AND c.id = l.ref_id), l.ref_id) AS r FROM ledger_entries l ORDER BY l.id");
  };

  std::string plain;
  int64_t plain_imported = 0, plain_skipped = 0;
  {
    auto g = db().lock();
    sqlite3* h = g.handle();
    sql::exec(h, "BEGIN");
    FundingPositions found(h);
    for (const auto& r : rows) {
      const auto at = found.find(r.market, r.occurred_at);
      if (!std::holds_alternative<int64_t>(at)) {
        ++plain_skipped;
        continue;
      }
      NewFuturesCashflow c;
      c.position_id = std::get<int64_t>(at);
      c.occurred_at = r.occurred_at;
      c.amount = r.amount;
      c.asset_id = usdt;
      insert_cashflow(h, c);
      found.refresh(h, c.position_id);
      ++plain_imported;
    }
    plain = dump(h);
    sql::exec(h, "ROLLBACK");
  }
  const ImportOutcome out = write_funding_rows(db(), rows);
  EXPECT_EQ(out.imported, plain_imported);
  EXPECT_EQ(out.skipped, plain_skipped);
  auto g = db().lock();
  EXPECT_EQ(dump(g.handle()), plain);
  // The two payments that found a position only after a span moved are in.
  const auto paid = [&](size_t i) {
    return sql::query_int64(g.handle(), fmt::format("SELECT COUNT(*) FROM futures_cashflows WHERE amount = '{}'",
                                                    parse_decimal(rows[i].amount).to_string()));
  };
  EXPECT_EQ(std::vector<int64_t>({paid(0), paid(1), paid(5), paid(6)}), std::vector<int64_t>({0, 0, 1, 1}));
}

namespace {

std::vector<std::string> problem_lines(const ojson& preview) {
  std::vector<std::string> out;
  for (const auto& p : preview["problems"]) out.push_back(fmt::format("{} {}", p["line"].get<int>(), p["reason"].get<std::string>()));
  return out;
}

json pattern_mapping(const std::string& kind, const std::vector<std::string>& roles,
                     const std::vector<std::string>& shapes) {
  return {{"kind", kind},
          {"roles", roles},
          {"shapes", shapes},
          {"time_format", {{"Pattern", "%Y-%m-%d %H:%M:%S"}}},
          {"offset_minutes", 0}};
}

const std::string kYear23 =
    "the time reads as 0023-09-20 18:20:55 UTC, which is not after 1970-01-01: check how the file writes its dates";
const std::string kFeeNeedsCoin = "validation error: a non-zero fee must say which asset it was paid in";

}  // namespace

TEST_F(ImportCommit, RowsTheWritersWouldRefuseAreProblemsOfTheirLines) {
  // Each kind with rows a writer refuses: the preview names each line with its reason and the
  // commit writes the other rows, counting those as skipped, instead of failing the file.
  const auto mapped = [&](const fs::path& file, const json& mapping, std::optional<int64_t> venue) {
    const ojson p = ok("preview_mapped_import", {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", nullptr}});
    const ojson c = ok("commit_mapped_import", {{"path", file.string()}, {"mapping", mapping},
                                                {"exchangeId", venue ? json(*venue) : json(nullptr)},
                                                {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}});
    return std::make_pair(p["preview"], c);
  };

  // The recognised reader: a two-digit year read as the year 23, a fee that names no coin.
  const fs::path binance = write_file("binance.csv",
                                      "2024-03-11 10:00:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n"
                                      "23-09-20 18:20:55,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n"
                                      "2024-03-11 10:01:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0.1\n");
  const ojson bp = ok("preview_import", {{"path", binance.string()}, {"exchangeId", nullptr}, {"offsetMinutes", nullptr}});
  EXPECT_EQ(bp["preview"]["ready"], 1);
  EXPECT_EQ(problem_lines(bp["preview"]), (std::vector<std::string>{"3 " + kYear23, "4 " + kFeeNeedsCoin}));
  EXPECT_EQ(ok("commit_import", args(binance, false, false)).dump(),
            R"({"imported":1,"duplicates":0,"skipped":2,"created_assets":[]})");

  // Mapped trades: thousands grouped in a total and a fee, a fee with no coin, a fee below 0, a
  // product out of the decimal range.
  const fs::path trades = env_.root() / "trades.csv";
  std::ofstream(trades) << "time,pair,side,qty,price,total,fee,fee coin\n"
                           "2024-03-11 10:00:00,ADA/USDT,buy,30,0.5,15,0,\n"
                           "23-09-20 18:20:55,ADA/USDT,buy,30,0.5,15,0,\n"
                           "2024-03-11 10:01:00,ADA/USDT,buy,30,0.5,\"21,000.00\",0,\n"
                           "2024-03-11 10:02:00,ADA/USDT,buy,30,0.5,15,\"1,000\",BNB\n"
                           "2024-03-11 10:03:00,ADA/USDT,buy,30,0.5,15,0.5,\n"
                           "2024-03-11 10:04:00,ADA/USDT,buy,30,0.5,15,-1,BNB\n"
                           "2024-03-11 10:05:00,ADA/USDT,buy,79228162514264337593543950335,2,,0,\n";
  const auto [tp, tc] = mapped(trades,
                               pattern_mapping("Trades", {"Time", "Pair", "Side", "Quantity", "Price", "Gross", "Fee", "FeeAsset"},
                                               std::vector<std::string>(8, "Plain")),
                               venue_a);
  EXPECT_EQ(tp["ready"], 1);
  EXPECT_EQ(problem_lines(tp),
            (std::vector<std::string>{"3 " + kYear23,
                                      "4 validation error: invalid decimal '21,000.00': Invalid decimal: unknown character",
                                      "5 validation error: invalid decimal '1,000': Invalid decimal: unknown character",
                                      "6 " + kFeeNeedsCoin, "7 validation error: fee must be >= 0",
                                      "8 validation error: quantity * price overflows"}));
  EXPECT_EQ(tp["balances_after"].size(), 2u);
  EXPECT_EQ(tc.dump(), R"({"imported":1,"duplicates":0,"skipped":6,"created_assets":[]})");

  // Movements: a fee that does not read (one taken in the moved coin, one of zero characters
  // only), a cost basis that rounds to 0, which only a deposit keeps.
  const fs::path moves = env_.root() / "moves.csv";
  std::ofstream(moves) << "when,coin,amount,fee,paid,id\n"
                          "2024-03-11 10:00:00,ADA,10,,,d1\n"
                          "23-09-20 18:20:55,ADA,10,,,d2\n"
                          "2024-03-11 10:00:00,ADA,10,\"1,5\",,d3\n"
                          "2024-03-11 10:00:00,ADA,10,-,,d4\n"
                          "2024-03-11 10:00:00,ADA,1,,0.0000000000001 USDT,d5\n";
  const std::vector<std::string> move_roles{"Time", "Asset", "Quantity", "Fee", "Paid", "ExternalId"};
  const std::vector<std::string> move_shapes{"Plain", "Plain", "Plain", "Plain", "NumberAndSymbol", "Plain"};
  const std::vector<std::string> move_problems{
      "3 " + kYear23, "4 validation error: invalid decimal '1,5': Invalid decimal: unknown character",
      "5 validation error: invalid decimal '-': Invalid decimal: no digits found"};
  const auto [dp, dc] = mapped(moves, pattern_mapping("Deposits", move_roles, move_shapes), venue_a);
  std::vector<std::string> deposit_problems = move_problems;
  deposit_problems.push_back("6 validation error: cost basis price must be > 0");
  EXPECT_EQ(problem_lines(dp), deposit_problems);
  EXPECT_EQ(dc.dump(), R"({"imported":1,"duplicates":0,"skipped":4,"created_assets":[]})");
  const auto [wp, wc] = mapped(moves, pattern_mapping("Withdrawals", move_roles, move_shapes), venue_a);
  EXPECT_EQ(problem_lines(wp), move_problems);
  EXPECT_EQ(wc.dump(), R"({"imported":1,"duplicates":1,"skipped":3,"created_assets":[]})");

  // Positions: an opening before 1970, prices below 0, a fee below 0.
  const fs::path positions = env_.root() / "positions.csv";
  std::ofstream(positions) << kPositionsHeader << "BTCUSDT,Long,1000,5000,100,110,2,0.4,19.6,Closed\n"
                           << "BTCUSDT,Long,-5000,5000,100,110,2,0.4,19.6,Closed\n"
                           << "BTCUSDT,Long,1000,6000,-100,-90,2,0.4,19.6,Closed\n"
                           << "BTCUSDT,Long,2000,6000,100,110,2,-0.4,20.4,Closed\n";
  const auto [pp, pc] = mapped(positions, json::parse(mapping_text(position_mapping())), venue_a);
  EXPECT_EQ(pp["ready"], 1);
  EXPECT_EQ(problem_lines(pp),
            (std::vector<std::string>{
                "3 the time reads as 1969-12-31 23:59:55 UTC, which is not after 1970-01-01: check how the file "
                "writes its dates",
                "4 validation error: price must be > 0", "5 validation error: fee must be >= 0"}));
  EXPECT_EQ(pc.dump(), R"({"imported":1,"duplicates":0,"skipped":3,"created_assets":[]})");

  // Funding on that position: a payment dated before 1970.
  const fs::path funding = env_.root() / "funding.csv";
  std::ofstream(funding) << "time,market,type,amount\n"
                            "2000,BTCUSDT,Funding fee,-0.5\n"
                            "-2000,BTCUSDT,Funding fee,-0.5\n";
  const json fm = {{"kind", "Funding"},
                   {"roles", {"Time", "Pair", "FlowType", "Quantity"}},
                   {"shapes", {"Plain", "Plain", "Plain", "Plain"}},
                   {"time_format", "EpochMillis"},
                   {"offset_minutes", 0}};
  const auto [fp, fc] = mapped(funding, fm, std::nullopt);
  EXPECT_EQ(problem_lines(fp),
            (std::vector<std::string>{"3 the time reads as 1969-12-31 23:59:58 UTC, which is not after 1970-01-01: "
                                      "check how the file writes its dates"}));
  EXPECT_EQ(fc.dump(), R"({"imported":1,"duplicates":0,"skipped":1,"created_assets":[]})");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM futures_cashflows WHERE kind = 'FUNDING'"), 1);
}

TEST_F(ImportCommit, PreviewNamesTheCoinsTheCommitCreates) {
  // For every kind and choice the coins the preview asks agreement for are the coins the commit
  // creates: a withdrawal's paid coin is dropped by the writer, so it is not named; a position's
  // fee coin is created, so it is; a typed twin left out creates none of its coins, and a row that
  // clashes with a typed movement creates its own once the user says it is separate.
  struct Case {
    std::string name, kind, body;
    std::vector<std::string> roles, shapes, coins;
  };
  const std::vector<Case> cases{
      {"trades", "Trades", "2024-03-11 10:00:00,XRP/USDT,buy,30,0.5,0.1,DOT\n",
       {"Time", "Pair", "Side", "Quantity", "Price", "Fee", "FeeAsset"}, std::vector<std::string>(7, "Plain"),
       {"DOT", "XRP"}},
      {"deposits", "Deposits", "2024-03-11 10:00:00,ZEC,2,5 EURC,0.1,FEEC\n",
       {"Time", "Asset", "Quantity", "Paid", "Fee", "FeeAsset"},
       {"Plain", "Plain", "Plain", "NumberAndSymbol", "Plain", "Plain"}, {"EURC", "FEEC", "ZEC"}},
      {"withdrawals", "Withdrawals", "2024-03-11 10:00:00,LTC,2,5 GBPC,0.1,FEEW\n",
       {"Time", "Asset", "Quantity", "Paid", "Fee", "FeeAsset"},
       {"Plain", "Plain", "Plain", "NumberAndSymbol", "Plain", "Plain"}, {"FEEW", "LTC"}},
  };
  struct Choice {
    bool accept = false, skip = false;
    std::string list = "new_assets";  // the preview's list that goes with the choice
    int imported = 1;
  };
  const auto check = [&](const std::string& name, const fs::path& file, const json& mapping,
                         const std::vector<std::string>& coins, const Choice& choice = {}) {
    const ojson p = ok("preview_mapped_import", {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", nullptr}});
    const ojson c =
        ok("commit_mapped_import", {{"path", file.string()}, {"mapping", mapping}, {"exchangeId", venue_a},
                                    {"createMissing", true}, {"acceptTyped", choice.accept}, {"skipTyped", choice.skip}});
    EXPECT_EQ(p["preview"][choice.list], json(coins)) << name;
    EXPECT_EQ(c["created_assets"], json(coins)) << name;
    EXPECT_EQ(c["imported"], choice.imported) << name;
    return p;
  };
  for (const Case& c : cases) {
    const fs::path file = env_.root() / (c.name + ".csv");
    std::ofstream(file) << "a,b,c,d,e,f,g\n" << c.body;
    const ojson p = check(c.name, file, pattern_mapping(c.kind, c.roles, c.shapes), c.coins);
    // No twins and no clashes: every choice lists the same coins.
    EXPECT_EQ(p["preview"]["new_assets_skipping"], json(c.coins)) << c.name;
    EXPECT_EQ(p["preview"]["new_assets_accepting"], json(c.coins)) << c.name;
  }
  const fs::path positions = env_.root() / "positions.csv";
  std::ofstream(positions) << kPositionsHeader << "SOLUSDT,Long,1000,5000,100,110,2,0.4FDUSD,19.6,Closed\n";
  check("positions", positions, json::parse(mapping_text(position_mapping())), {"FDUSD", "SOL"});
  const fs::path funding = env_.root() / "funding.csv";
  std::ofstream(funding) << "time,market,type,amount\n2000,SOLUSDT,Funding fee,-0.5\n";
  check("funding", funding,
        {{"kind", "Funding"}, {"roles", {"Time", "Pair", "FlowType", "Quantity"}},
         {"shapes", {"Plain", "Plain", "Plain", "Plain"}}, {"time_format", "EpochMillis"}, {"offset_minutes", 0}},
        {});

  // A twin of a typed buy, its fee in a new coin, beside a row of other new coins: left out, the
  // twin's fee coin is not created; kept in, it is.
  create(trade(ada_usdt, "Buy", kNoon, "100", "0.5"));
  const json trade_mapping = pattern_mapping("Trades", cases[0].roles, cases[0].shapes);
  const std::string twin_rows = "a,b,c,d,e,f,g\n"
                                "2024-03-11 10:00:00,ADA/USDT,buy,100,0.5,0.1,TWIN\n"
                                "2024-03-11 10:00:00,ATOM/USDT,buy,30,0.5,0.1,OSMO\n";
  const fs::path twins = env_.root() / "twins.csv";
  std::ofstream(twins) << twin_rows;
  const ojson left_out = check("twin left out", twins, trade_mapping, {"ATOM", "OSMO"}, {false, true, "new_assets_skipping"});
  EXPECT_EQ(left_out["preview"]["typed_twins"], 1);
  EXPECT_EQ(left_out["preview"]["new_assets"], json({"ATOM", "OSMO", "TWIN"}));
  const fs::path twins_again = env_.root() / "twins-again.csv";
  std::ofstream(twins_again) << twin_rows;
  exec("DELETE FROM spot_trades WHERE recorded_by = 'IMPORT'");
  check("twin kept in", twins_again, trade_mapping, {"TWIN"}, {false, false, "new_assets", 2});

  // A deposit that clashes with one typed by hand, its fee in a new coin, beside a plain one.
  ok("create_transfer", {{"transfer", {{"kind", "Deposit"}, {"occurred_at", kNoon}, {"asset_id", btc},
                                       {"amount", "2"}, {"to_exchange_id", venue_a}}}});
  const json deposit_mapping = pattern_mapping("Deposits", cases[1].roles, cases[1].shapes);
  const std::string clash_rows = "a,b,c,d,e,f\n"
                                 "2024-03-11 10:00:00,BTC,2,,0.1,CLASHFEE\n"
                                 "2024-03-11 10:00:00,ZIL,3,,0.1,ZILFEE\n";
  const fs::path held = env_.root() / "clash-held.csv";
  std::ofstream(held) << clash_rows;
  const ojson held_back = check("clash held back", held, deposit_mapping, {"ZIL", "ZILFEE"});
  EXPECT_EQ(held_back["preview"]["typed_clashes"].size(), 1u);
  EXPECT_EQ(held_back["preview"]["new_assets_accepting"], json({"CLASHFEE", "ZIL", "ZILFEE"}));
  const fs::path accepted = env_.root() / "clash-accepted.csv";
  std::ofstream(accepted) << clash_rows;
  exec("DELETE FROM transfers WHERE recorded_by = 'IMPORT'");
  check("clash accepted", accepted, deposit_mapping, {"CLASHFEE"}, {true, false, "new_assets_accepting", 2});
}

namespace {

// ASCII text as UTF-16, little- or big-endian, with or without the byte-order mark.
std::string utf16(std::string_view text, bool little, bool mark) {
  std::string out;
  if (mark) out += little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    out += little ? c : '\0';
    out += little ? '\0' : c;
  }
  return out;
}

// ASCII text as UTF-32 the same ways.
std::string utf32(std::string_view text, bool little, bool mark) {
  std::string out;
  if (mark) out += little ? std::string("\xFF\xFE\0\0", 4) : std::string("\0\0\xFE\xFF", 4);
  for (char c : text) out += little ? std::string{c, '\0', '\0', '\0'} : std::string{'\0', '\0', '\0', c};
  return out;
}

}  // namespace

namespace {

// A workbook whose one sheet has no cells.
std::string workbook_without_rows() {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return trevla::test::make_zip(
      {{"[Content_Types].xml", xml + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"xl/workbook.xml", xml + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                               "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        xml + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
              "</Relationships>"},
       {"xl/worksheets/sheet1.xml", xml + "<worksheet xmlns=\"" + main_ns + "\"><sheetData/></worksheet>"}});
}

}  // namespace

TEST_F(ImportCommit, FilesOfKindsNoReaderTakesAreNamedAndNothingIsWritten) {
  // Every commit command of the list, with every kind of mapped file, against files nothing can be
  // read from: each refuses the file with the text its preview names it by, before any copy, and
  // writes nothing. A file only the recognised reader refuses (another venue's header) is the
  // mapped import's to read.
  const std::string xls_message = "this is an older Excel workbook (.xls), which cannot be read: save it as .xlsx or .csv";
  const std::string utf16_message = "this file is UTF-16 text: save it as UTF-8 CSV";
  const std::string utf32_message = "this file is UTF-32 text: save it as UTF-8 CSV";
  const std::string not_text = "this is not a text table or a workbook";
  const std::string empty = "the file is empty";
  const std::string text = "Time,Pair,Side,Price,Executed,Amount,Fee\n2024-03-11 10:00:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n";
  std::string xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  xls += std::string(504, '\0') + "\xFF\xFE\x03";
  // A PDF's first bytes, its body text that a CSV reader would take for a header row.
  const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + text;
  // Text with zero bytes in no encoding's pattern: a PNG picture's start under a .csv name, and
  // a UTF-8 export whose record ends in a NUL.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29) + text;
  const std::string nul_inside = "Time,Pair,Side,Price,Executed,Amount,Fee\n" + std::string("2024-03-11 10:00:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\0\n", 52);
  const std::string workbook = trevla::test::import_file("title.xlsx");
  const std::string other_venue =
      "Date(UTC),Market,Type,Price,Amount,Total,Fee\n2024-03-11 10:00:00,ADA/USDT,buy,0.5,30,15,0\n";
  struct File {
    std::string name, bytes, message;
    bool mapped_reads = false;  // the mapped import reads it all the same
  };
  const std::vector<File> files{
      {"old.xls", xls, xls_message},
      {"le-mark.csv", utf16(text, true, true), utf16_message},
      {"le.csv", utf16(text, true, false), utf16_message},
      {"be.csv", utf16(text, false, false), utf16_message},
      {"be-mark.csv", utf16(text, false, true), utf16_message},
      {"le32-mark.csv", utf32(text, true, true), utf32_message},
      {"le32.csv", utf32(text, true, false), utf32_message},
      {"be32.csv", utf32(text, false, false), utf32_message},
      {"be32-mark.csv", utf32(text, false, true), utf32_message},
      {"report.csv", pdf, not_text},
      {"picture.csv", png, not_text},
      {"nul.csv", nul_inside, not_text},
      {"not-a-workbook.xlsx", trevla::test::make_zip({{"notes.txt", text}}),
       "this workbook cannot be opened: Cannot detect file format"},
      {"cut.xlsx", workbook.substr(0, workbook.size() / 2), "this workbook cannot be opened: Not a zip archive"},
      {"no-rows.xlsx", workbook_without_rows(), empty},
      {"empty.csv", "", empty},
      {"mark-only.csv", "\xEF\xBB\xBF", empty},
      {"blank-lines.csv", "\r\n\n\r", empty},
      {"latin1.csv", "Time,Pair,Side\nCaf\xE9,ADAUSDT,BUY\n",
       "CSV parse error: record 1 (line 2, field: 0, byte: 15): invalid utf-8: invalid UTF-8 in field 0 near byte index 3"},
      {"other-venue.csv", other_venue,
       "this does not look like a Binance spot trade export: expected columns Time, Pair, Side, Price, Executed, "
       "Amount, Fee, found Date(UTC), Market, Type, Price, Amount, Total, Fee",
       true},
  };
  const json funding = {{"kind", "Funding"},
                        {"roles", {"Time", "Pair", "FlowType", "Quantity"}},
                        {"shapes", {"Plain", "Plain", "Plain", "Plain"}},
                        {"time_format", "EpochMillis"},
                        {"offset_minutes", 0}};
  const std::vector<json> mappings{
      pattern_mapping("Trades", {"Time", "Pair", "Side", "Price", "Quantity", "Gross", "Fee"},
                      std::vector<std::string>(7, "Plain")),
      pattern_mapping("Deposits", {"Time", "Asset", "Quantity"}, {"Plain", "Plain", "Plain"}),
      pattern_mapping("Withdrawals", {"Time", "Asset", "Quantity"}, {"Plain", "Plain", "Plain"}),
      json::parse(mapping_text(position_mapping())), funding};

  // The commits: the commands that write what a file at a path holds, each beside its preview.
  std::vector<const CommandSpec*> commits;
  for (const CommandSpec& spec : command_specs())
    if (spec.journal == JournalNeed::write && spec.name.starts_with("commit_") &&
        std::any_of(spec.args.begin(), spec.args.end(), [](const ArgSpec& a) { return a.key == "path"; }))
      commits.push_back(&spec);
  std::set<std::string> names;
  for (const CommandSpec* c : commits) names.insert(c->name);
  EXPECT_TRUE(names.contains("commit_import") && names.contains("commit_mapped_import"));

  const auto args_of = [&](const CommandSpec& spec, const fs::path& file, const json& mapping) {
    json a = json::object();
    for (const ArgSpec& arg : spec.args) {
      if (arg.key == "path") a[arg.key] = file.string();
      else if (arg.key == "mapping") a[arg.key] = mapping;
      else if (arg.key == "exchangeId") a[arg.key] = venue_a;
      else if (arg.type == ArgType::boolean) a[arg.key] = true;
      else if (arg.optional) a[arg.key] = nullptr;
      else ADD_FAILURE() << spec.name << " takes " << arg.key << ", which this table does not fill";
    }
    return a;
  };
  // What the preview says of the file as a whole: its error, or its problem at the header's line.
  const auto preview_says = [&](const std::string& name, const json& a) -> std::optional<std::string> {
    const Reply r = call(name, a);
    if (!r.ok) return r.value["message"].get<std::string>();
    for (const auto& p : r.value["preview"]["problems"])
      if (p["line"] == 1) return "validation error: " + p["reason"].get<std::string>();
    return std::nullopt;
  };
  const auto journal_rows = [&] {
    std::vector<std::string> tables;
    {
      auto g = db().lock();
      for (sql::Stmt st(g.handle(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"); st.step();)
        tables.push_back(st.text(0));
    }
    std::string out;
    for (const auto& t : tables) out += fmt::format("{}:{} ", t, query_int(fmt::format("SELECT COUNT(*) FROM \"{}\"", t)));
    return out;
  };

  for (const File& f : files) {
    const fs::path file = env_.root() / f.name;
    std::ofstream(file, std::ios::binary) << f.bytes;
    const std::string shown = "validation error: " + f.message;
    const Reply sniffed = call("sniff_import_file", {{"path", file.string()}, {"offsetMinutes", nullptr}});
    EXPECT_EQ(sniffed.ok ? "" : sniffed.value["message"].get<std::string>(), f.mapped_reads ? "" : shown) << f.name;
    for (const CommandSpec* commit : commits) {
      const CommandSpec* preview = find_command_spec(command_specs(), "preview_" + commit->name.substr(7));
      ASSERT_NE(preview, nullptr) << commit->name;
      const bool mapped = std::any_of(commit->args.begin(), commit->args.end(), [](const ArgSpec& a) { return a.key == "mapping"; });
      for (const json& mapping : mapped ? mappings : std::vector<json>{nullptr}) {
        SCOPED_TRACE(f.name + " " + commit->name + " " + (mapped ? mapping["kind"].get<std::string>() : ""));
        const std::optional<std::string> said = preview_says(preview->name, args_of(*preview, file, mapping));
        const size_t copies = pre_import_copies();
        const std::string rows = journal_rows();
        const Reply r = call(commit->name, args_of(*commit, file, mapping));
        if (mapped && f.mapped_reads) {
          // Read: its rows are the writer's to take or leave, after the copy.
          EXPECT_EQ(said, std::nullopt);
          EXPECT_EQ(pre_import_copies(), copies + 1) << r.dump();
          continue;
        }
        EXPECT_EQ(said, shown);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value["kind"], "validation");
        EXPECT_EQ(r.value["message"], shown);
        EXPECT_EQ(pre_import_copies(), copies);
        EXPECT_EQ(journal_rows(), rows);
      }
    }
  }
  EXPECT_EQ(trades(), 1);  // the other venue's row, read by the mapped trade import
  // The same text in UTF-8 is read, with or without its own mark.
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text}) {
    const fs::path file = env_.root() / "utf8.csv";
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(ok("preview_import", {{"path", file.string()}, {"exchangeId", nullptr}, {"offsetMinutes", nullptr}})["preview"]["ready"], 1);
  }
}

TEST_F(ImportCommit, AnswersShowHugeCellsCut) {
  // A cell of tens of megabytes is read and kept whole, but every answer shows it cut: the
  // header of a one-field file, a workbook's one shared string, a time that does not read, a coin.
  const std::string huge(30'000'000, 'a');
  const std::string shown = std::string(120, 'a') + "\u2026 (30000000 characters)";
  const auto small = [](const ojson& answer) { return answer.dump().size() < 4'000; };

  const fs::path one_field = env_.root() / "one-field.csv";
  std::ofstream(one_field) << '"' << huge << "\"\n";
  const ojson sniffed = ok("sniff_import_file", {{"path", one_field.string()}, {"offsetMinutes", nullptr}});
  EXPECT_TRUE(small(sniffed));
  EXPECT_EQ(sniffed["headers"], json::array({shown}));
  const ojson recognised = ok("preview_import", {{"path", one_field.string()}, {"exchangeId", nullptr}, {"offsetMinutes", nullptr}});
  EXPECT_TRUE(small(recognised));
  EXPECT_EQ(recognised["preview"]["problems"][0]["reason"],
            "this does not look like a Binance spot trade export: expected columns Time, Pair, Side, Price, Executed, "
            "Amount, Fee, found " + shown);

  // A workbook of a few hundred kilobytes whose header holds one shared string inflating to
  // 32 MiB, the last string the sheet uses; a sample row holds one of 100,000 characters, the next
  // an inline text as long, and a row past the samples a short string. The sniff reads no further into the strings than the start
  // of the long last one; the preview reads every cell whole.
  const std::string big_string(32u << 20, 'b'), long_string(100'000, 'c'), long_inline(100'000, 'd');
  const std::vector<std::string> strings{"Time", "Side", "2024-01-05 10:00:00", "BUY", long_string, "SELL", big_string};
  std::string sheet_rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>6</v></c>"
                           "<c r=\"C1\" t=\"s\"><v>1</v></c></row>";
  for (int r = 2; r <= 40; ++r) {
    const std::string at = std::to_string(r);
    const std::string b = r == 3   ? "t=\"s\"><v>4</v>"
                          : r == 4 ? "t=\"inlineStr\"><is><t>" + long_inline + "</t></is>"
                                   : "><v>" + at + "</v>";
    sheet_rows += "<row r=\"" + at + "\"><c r=\"A" + at + "\" t=\"s\"><v>2</v></c><c r=\"B" + at + "\" " + b +
                  "</c><c r=\"C" + at + "\" t=\"s\"><v>" + (r == 40 ? "5" : "3") + "</v></c></row>";
  }
  std::string shared;
  for (const auto& t : strings) shared += "<si><t>" + t + "</t></si>";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string workbook = trevla::test::make_zip(
      {{"[Content_Types].xml", xml + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"xl/workbook.xml", xml + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                               "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        xml + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", xml + "<worksheet xmlns=\"" + main_ns + "\"><sheetData>" + sheet_rows +
                                        "</sheetData></worksheet>"},
       {"xl/sharedStrings.xml", xml + "<sst xmlns=\"" + main_ns + "\">" + shared + "</sst>"}});
  ASSERT_LT(workbook.size(), 1'000'000u);
  const fs::path xlsx = env_.root() / "long-strings.xlsx";
  std::ofstream(xlsx, std::ios::binary) << workbook;
  const ojson book = ok("sniff_import_file", {{"path", xlsx.string()}, {"offsetMinutes", nullptr}});
  EXPECT_TRUE(small(book));
  EXPECT_EQ(book["headers"], json::array({"Time", std::string(120, 'b') + "\u2026 (more than 65536 characters)", "Side"}));
  ASSERT_EQ(book["samples"].size(), 20u);
  EXPECT_EQ(book["samples"][0], json::array({"2024-01-05 10:00:00", "2", "BUY"}));
  EXPECT_EQ(book["samples"][1], json::array({"2024-01-05 10:00:00", std::string(120, 'c') + "\u2026 (100000 characters)", "BUY"}));
  EXPECT_EQ(book["samples"][2], json::array({"2024-01-05 10:00:00", std::string(120, 'd') + "\u2026 (100000 characters)", "BUY"}));
  EXPECT_EQ(book["samples"][19], json::array({"2024-01-05 10:00:00", "21", "BUY"}));
  // The head is the table's first rows, the long cells cut to their start; the table keeps them whole.
  const TableHead head = read_table_head(workbook, 21);
  const Table whole = read_table(workbook);
  ASSERT_EQ(whole.size(), 40u);
  EXPECT_EQ(whole[0][1], big_string);
  EXPECT_EQ(whole[2][1], long_string);
  EXPECT_EQ(whole[39][2], "SELL");
  EXPECT_EQ(whole[3][1], long_inline);
  EXPECT_EQ(head.cut, (std::vector<CutCell>{{0, 1, std::nullopt}, {2, 1, 100'000}, {3, 1, 100'000}}));
  EXPECT_EQ(head.table[0][1], std::string(kHeadCellBytes, 'b'));
  EXPECT_EQ(head.table[2][1], std::string(kHeadCellBytes, 'c'));
  Table uncut = head.table;
  uncut[0][1] = big_string;
  uncut[2][1] = long_string;
  uncut[3][1] = long_inline;
  EXPECT_EQ(uncut, Table(whole.begin(), whole.begin() + 21));
  const json book_mapping = pattern_mapping("Trades", {"Time", "Quantity", "Side"}, {"Plain", "Plain", "Plain"});
  const ojson book_preview =
      ok("preview_mapped_import", {{"path", xlsx.string()}, {"mapping", book_mapping}, {"exchangeId", nullptr}});
  EXPECT_EQ(book_preview["preview"]["rows"], 39);

  // Rows: a time that does not read, a coin that is new; both shown cut, the coin written whole.
  const std::string long_cell(1'000'000, 'a');
  const std::string long_shown = std::string(120, 'a') + "\u2026 (1000000 characters)";
  const fs::path rows = env_.root() / "rows.csv";
  std::ofstream(rows) << "time,coin,amount\n" << long_cell << ",ADA,1\n2024-03-11 10:00:00," << long_cell << ",1\n";
  const json mapping = pattern_mapping("Deposits", {"Time", "Asset", "Quantity"}, {"Plain", "Plain", "Plain"});
  const ojson p = ok("preview_mapped_import", {{"path", rows.string()}, {"mapping", mapping}, {"exchangeId", nullptr}});
  EXPECT_TRUE(small(p));
  EXPECT_EQ(problem_lines(p["preview"]), std::vector<std::string>{"2 cannot read the time '" + long_shown + "'"});
  const std::string shown_coin = std::string(120, 'A') + "\u2026 (1000000 characters)";
  EXPECT_EQ(p["preview"]["new_assets"], json::array({shown_coin}));
  const ojson c = ok("commit_mapped_import", {{"path", rows.string()}, {"mapping", mapping}, {"exchangeId", venue_a},
                                              {"createMissing", true}, {"acceptTyped", false}, {"skipTyped", false}});
  EXPECT_EQ(c["created_assets"], json::array({shown_coin}));
  EXPECT_EQ(query_int("SELECT length(symbol) FROM assets ORDER BY id DESC LIMIT 1"), 1'000'000);
}
