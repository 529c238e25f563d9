// The position engine and the three futures writers, called the way the import calls them:
// inside a transaction of the caller's, on a real journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "db/futures.h"
#include "db/futures_engine.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/expect_api_error.h"
#include "support/journal_fixture.h"

using namespace trevla;
using ::testing::ElementsAre;
using trevla::test::api_failure;

namespace {

// Supplies one BTC/USDT pair and one venue, and runs each writer in a transaction of its own, so
// the tests read only committed rows. figures, ledger and corrections give the tables back as
// text, which makes a stray zero or a wrong order as visible as a wrong amount. The members are
// public because the edge cases are plain lambdas that reach them through a reference.
class FuturesEngine : public trevla::testing::JournalFixture {
 public:
  FuturesEngine() {
    btc = make_asset("BTC");
    usdt = make_asset("USDT");
    bnb = make_asset("BNB");
    pair = make_pair(btc, usdt);
    venue = make_venue("Bybit");
  }
  // Two of the tests fix the clock; clearing it here keeps that time from reaching the next test.
  ~FuturesEngine() override { set_test_clock(std::nullopt); }

  // One transaction around `work`, committed when it returns and rolled back when it throws.
  template <typename F>
  auto write(F&& work) {
    // The lock is taken first and so released last: when work throws, the transaction ends while
    // the lock is still held.
    auto g = db().lock();
    sql::Transaction tx(g);
    // A void result cannot be kept in `r`, so it needs a branch of its own. The decltype only asks
    // for the type and does not run work; in both branches the commit waits until work has
    // returned.
    if constexpr (std::is_void_v<decltype(work(g.handle()))>) {
      work(g.handle());
      tx.commit();
    } else {
      auto r = work(g.handle());
      tx.commit();
      return r;
    }
  }

  // Opened at 500, ahead of the fills at 1000 and later, so a correction dated at the opening can
  // be told from one dated at a fill.
  int64_t position(Direction d = Direction::Long) {
    NewFuturesPosition p;
    p.pair_id = pair;
    p.exchange_id = venue;
    p.direction = d;
    p.settle_asset_id = usdt;
    p.opened_at = 500;
    return write([&](sqlite3* h) { return insert_position(h, p, RecordedBy::hand); });
  }
  // Only fills in the record and writes nothing, which lets the held cases prepare their fills
  // before there is a position to put them on.
  static NewFuturesFill fill_input(int64_t pos, FillKind kind, int64_t at, const char* qty, const char* price,
                                   std::optional<std::string> fee = std::nullopt,
                                   std::optional<int64_t> fee_asset = std::nullopt) {
    NewFuturesFill f;
    f.position_id = pos;
    f.kind = kind;
    f.executed_at = at;
    f.quantity = qty;
    f.price = price;
    f.fee_amount = fee;
    f.fee_asset_id = fee_asset;
    return f;
  }
  // Inserting also replays the position, so figures and ledger are up to date when this returns
  // and no recompute is needed after it. The id returned is the one delete_fill takes.
  int64_t fill(int64_t pos, FillKind kind, int64_t at, const char* qty, const char* price,
               std::optional<std::string> fee = std::nullopt, std::optional<int64_t> fee_asset = std::nullopt) {
    const NewFuturesFill f = fill_input(pos, kind, at, qty, price, fee, fee_asset);
    return write([&](sqlite3* h) { return insert_fill(h, f); });
  }
  // The amount carries its own sign: funding paid is -0.5, funding received is 0.3. The position
  // is replayed as it is for a fill.
  int64_t cashflow(int64_t pos, CashflowKind kind, int64_t at, const char* amount, int64_t asset,
                   std::optional<std::string> note = std::nullopt) {
    NewFuturesCashflow c;
    c.position_id = pos;
    c.kind = kind;
    c.occurred_at = at;
    c.amount = amount;
    c.asset_id = asset;
    c.note = note;
    return write([&](sqlite3* h) { return insert_cashflow(h, c); });
  }
  // The LONG (or SHORT) of the worked example, with the funding.
  int64_t worked_example(Direction d) {
    // Two of the four fills have no fee and so leave no FEE row. An OPEN posts no result either,
    // so the second OPEN shows only in the quantity and the average.
    const int64_t p = position(d);
    fill(p, FillKind::Open, 1000, "2", "100", "0.1", usdt);
    fill(p, FillKind::Open, 2000, "2", "110");
    fill(p, FillKind::Close, 3000, "1", "120", "0.05", usdt);
    fill(p, FillKind::Close, 4000, "3", "90");
    cashflow(p, CashflowKind::Funding, 5000, "-0.5", usdt);
    return p;
  }

  // "qty_opened qty_closed avg_entry avg_exit realized fees funding status closed_at outside"
  std::string figures(int64_t pos) {
    auto g = db().lock();
    sql::Stmt st(g.handle(),
                 "SELECT qty_opened, qty_closed, avg_entry_price, avg_exit_price, realized_pnl, fees_total, "
                 "funding_total, status, IFNULL(CAST(closed_at AS TEXT), 'null'), CAST(fees_outside_settle AS TEXT) "
                 "FROM futures_positions "
                 "WHERE id = ?1");
    st.bind(1, pos).one();
    std::string out;
    // The bound is the number of columns in the SELECT; a column added there has to be added here
    // and to the expected texts.
    for (int c = 0; c < 10; ++c) {
      if (c) out += " ";
      out += st.text(c);
    }
    return out;
  }
  // "KIND delta SYMBOL" per ledger row of the position, in the order written.
  std::vector<std::string> ledger(int64_t pos) {
    auto g = db().lock();
    sql::Stmt st(g.handle(),
                 "SELECT l.entry_type, l.delta, a.symbol, IFNULL(l.exchange_id, 0) FROM ledger_entries l "
                 "JOIN assets a ON a.id = l.asset_id "
                 "WHERE (l.ref_table = 'futures_fills' AND l.ref_id IN "
                 "       (SELECT id FROM futures_fills WHERE position_id = ?1)) "
                 "   OR (l.ref_table = 'futures_cashflows' AND l.ref_id IN "
                 "       (SELECT id FROM futures_cashflows WHERE position_id = ?1)) ORDER BY l.id");
    st.bind(1, pos);
    std::vector<std::string> out;
    while (st.step()) {
      // A missing venue is read as 0, so it fails this check instead of going unnoticed.
      EXPECT_EQ(st.int64(3), venue) << "every row carries the position's venue";
      out.push_back(fmt::format("{} {} {}", st.text(0), st.text(1), st.text(2)));
    }
    return out;
  }
  // "amount at note" per ADJUSTMENT cashflow.
  std::vector<std::string> corrections(int64_t pos) {
    auto g = db().lock();
    sql::Stmt st(g.handle(),
                 "SELECT amount, occurred_at, IFNULL(note, '-') FROM futures_cashflows "
                 "WHERE position_id = ?1 AND kind = 'ADJUSTMENT' ORDER BY id");
    st.bind(1, pos);
    std::vector<std::string> out;
    while (st.step()) out.push_back(fmt::format("{} {} {}", st.text(0), st.int64(1), st.text(2)));
    return out;
  }
  // Figures and ledger stay as they were until the next replay, so a test has to call recompute or
  // write something to the position afterwards.
  void state(int64_t pos, const std::string& stated) {
    exec(fmt::format("UPDATE futures_positions SET stated_realized_pnl = '{}' WHERE id = {}", stated, pos));
  }
  void recompute(int64_t pos) {
    write([&](sqlite3* h) { recompute_position(h, pos, true); });
  }
  int64_t count(const std::string& sql) { return query_int(sql); }
  std::string text(const std::string& sql) {
    auto g = db().lock();
    return sql::query_text(g.handle(), sql);
  }

  int64_t btc = 0, usdt = 0, bnb = 0, pair = 0, venue = 0;
};

TEST_F(FuturesEngine, LongAndShortReplayTheWorkedExample) {
  // The entry is (200 + 220) / 4 = 105 and the exit (120 + 270) / 4 = 97.5. The long makes 15 - 45
  // = -30, and 0.15 of fees and 0.5 of funding bring it to -30.65.
  const int64_t longp = worked_example(Direction::Long);
  EXPECT_EQ(figures(longp), "4 4 105 97.5 -30.65 0.15 -0.5 CLOSED 4000 0");
  EXPECT_THAT(ledger(longp), ElementsAre("FEE -0.1 USDT", "FUTURES_PNL 15 USDT", "FEE -0.05 USDT",
                                         "FUTURES_PNL -45 USDT", "FUNDING -0.5 USDT"));

  // For the short the two results change sign and the costs do not: 30 - 0.65 = 29.35. The average
  // prices are the same in both directions.
  const int64_t shortp = worked_example(Direction::Short);
  EXPECT_EQ(figures(shortp), "4 4 105 97.5 29.35 0.15 -0.5 CLOSED 4000 0");
  EXPECT_THAT(ledger(shortp), ElementsAre("FEE -0.1 USDT", "FUTURES_PNL -15 USDT", "FEE -0.05 USDT",
                                          "FUTURES_PNL 45 USDT", "FUNDING -0.5 USDT"));
}

TEST_F(FuturesEngine, AStatedResultIsKeptByOneCorrection) {
  const int64_t p = worked_example(Direction::Long);
  // The import stores the exchange's figure with a plain UPDATE and then recomputes.
  state(p, "-30");
  recompute(p);
  // The journal's own result is -30.65, so the correction is -30 - (-30.65) = 0.65.
  EXPECT_THAT(corrections(p), ElementsAre("0.65 4000 reconciled-with-exchange"));
  EXPECT_EQ(figures(p), "4 4 105 97.5 -30 0.15 -0.5 CLOSED 4000 0");
  // Cashflow rows follow the cashflows' own times: the correction is dated at the close.
  EXPECT_THAT(ledger(p), ElementsAre("FEE -0.1 USDT", "FUTURES_PNL 15 USDT", "FEE -0.05 USDT", "FUTURES_PNL -45 USDT",
                                     "ADJUSTMENT 0.65 USDT", "FUNDING -0.5 USDT"));

  // Funding that arrives later shifts the correction, never the stated result.
  cashflow(p, CashflowKind::Funding, 6000, "-0.2", usdt);
  // The own result has become -30.85, so the correction is now 0.85. It replaces the 0.65; a
  // second row beside it would count the difference twice.
  EXPECT_THAT(corrections(p), ElementsAre("0.85 4000 reconciled-with-exchange"));
  EXPECT_EQ(figures(p), "4 4 105 97.5 -30 0.15 -0.7 CLOSED 4000 0");
  // Two fees, two results, two fundings and the correction.
  EXPECT_EQ(ledger(p).size(), 7u);

  // Deleting the correction brings it back in the same command.
  const std::string adjustment =
      fmt::format("SELECT uuid FROM futures_cashflows WHERE position_id = {} AND kind = 'ADJUSTMENT'", p);
  // The uuid is kept because the new row has the same amount, time and note as the deleted one;
  // only a different uuid shows that it was written anew.
  const std::string correction = text(adjustment);
  write([&](sqlite3* h) {
    delete_cashflow(h, sql::query_int64(h, "SELECT id FROM futures_cashflows WHERE uuid = ?1", correction));
  });
  EXPECT_THAT(corrections(p), ElementsAre("0.85 4000 reconciled-with-exchange"));
  EXPECT_NE(text(adjustment), correction);
  EXPECT_EQ(figures(p), "4 4 105 97.5 -30 0.15 -0.7 CLOSED 4000 0");
  EXPECT_EQ(ledger(p).size(), 7u);

  // A stated result equal to the journal's own: no correction at all.
  state(p, "-30.85");
  recompute(p);
  // The earlier correction is taken out and not set to zero, and its ledger row goes with it,
  // which leaves six.
  EXPECT_THAT(corrections(p), ElementsAre());
  EXPECT_EQ(figures(p), "4 4 105 97.5 -30.85 0.15 -0.7 CLOSED 4000 0");
  EXPECT_EQ(ledger(p).size(), 6u);

  // Only the byte-exact note marks a correction: this one is the user's own and stays.
  cashflow(p, CashflowKind::Adjustment, 7000, "1", usdt, "reconciled-with-exchange ");
  // The own result is now -30.85 + 1 = -29.85, so a correction of -1 is needed to hold the stated
  // figure. The blank at the end of the first note is all that keeps that row from being taken for
  // a correction.
  EXPECT_THAT(corrections(p), ElementsAre("1 7000 reconciled-with-exchange ", "-1 4000 reconciled-with-exchange"));
  EXPECT_EQ(figures(p), "4 4 105 97.5 -30.85 0.15 -0.7 CLOSED 4000 0");
}

TEST_F(FuturesEngine, AnOpenPositionsCorrectionIsDatedAtItsOpening) {
  const int64_t p = position();
  fill(p, FillKind::Open, 1000, "1", "100");
  state(p, "5");
  recompute(p);
  // An OPEN realises nothing, so the whole 5 has to come from the correction. The date is the
  // position's opened_at of 500, not the 1000 of its first fill.
  EXPECT_THAT(corrections(p), ElementsAre("5 500 reconciled-with-exchange"));
  EXPECT_EQ(figures(p), "1 0 100 0 5 0 0 OPEN null 0");
}

TEST_F(FuturesEngine, TheRoundingResidueOfAnAverageStaysWithTheOpenCost) {
  const int64_t p = position();
  fill(p, FillKind::Open, 1000, "1", "1");
  fill(p, FillKind::Open, 2000, "2", "2");
  fill(p, FillKind::Close, 3000, "3", "2");
  fill(p, FillKind::Open, 4000, "1", "4");
  fill(p, FillKind::Close, 5000, "1", "4");
  // The average 5 / 3 is rounded up in its last digit, so three units at that average cost
  // slightly more than 5 and the first close falls short of 1. The difference stays in the open
  // cost, is taken along by the next OPEN and comes back with the last close, so the two rows add
  // up to exactly 1. Clearing the cost when the quantity reaches zero would lose it.
  EXPECT_THAT(ledger(p), ElementsAre("FUTURES_PNL 0.9999999999999999999999999999 USDT",
                                     "FUTURES_PNL 0.0000000000000000000000000001 USDT"));
  // The averages run over all fills, not just those since the position was last empty: 9 / 4 =
  // 2.25 in and 10 / 4 = 2.5 out.
  EXPECT_EQ(figures(p), "4 4 2.25 2.5 1 0 0 CLOSED 5000 0");
}

// `build` is given a position without fills. The two expectations are in the form of the helpers
// with the same names, so an empty ledger means that no row at all may be posted.
struct EdgeCase {
  const char* name;
  std::function<void(FuturesEngine&, int64_t)> build;
  const char* figures;
  std::vector<std::string> ledger;
};

TEST_F(FuturesEngine, EdgeCasesOfTheReplay) {
  const std::vector<EdgeCase> cases{
      {"a close at the average posts no result",
       [](FuturesEngine& t, int64_t p) {
         // 1 * (100 - 100) = 0: the position still closes and gets its closing time, but a result
         // of zero makes no ledger row.
         t.fill(p, FillKind::Open, 1000, "1", "100");
         t.fill(p, FillKind::Close, 2000, "1", "100");
       },
       "1 1 100 100 0 0 0 CLOSED 2000 0",
       {}},
      {"a fee in another asset is posted and flagged, not counted",
       [](FuturesEngine& t, int64_t p) { t.fill(p, FillKind::Open, 1000, "1", "100", "0.001", t.bnb); },
       "1 0 100 0 0 0 0 OPEN null 1",
       {"FEE -0.001 BNB"}},
      {"a zero fee carries its asset and posts nothing",
       [](FuturesEngine& t, int64_t p) { t.fill(p, FillKind::Open, 1000, "1", "100", "0", t.bnb); },
       "1 0 100 0 0 0 0 OPEN null 0",
       {}},
      {"fee cashflows in the settle asset count by their size and post as stored",
       [](FuturesEngine& t, int64_t p) {
         // Both count by their size, 2 + 2 = 4, and take the result to -4, while the two ledger
         // rows keep their signs and cancel out.
         t.cashflow(p, CashflowKind::Fee, 1000, "-2", t.usdt);
         t.cashflow(p, CashflowKind::Fee, 2000, "2", t.usdt);
       },
       "0 0 0 0 -4 4 0 OPEN null 0",
       {"FEE -2 USDT", "FEE 2 USDT"}},
      {"a fee cashflow in another asset only flags",
       [](FuturesEngine& t, int64_t p) { t.cashflow(p, CashflowKind::Fee, 1000, "-2", t.bnb); },
       "0 0 0 0 0 0 0 OPEN null 1",
       {"FEE -2 BNB"}},
      {"margin moves change nothing",
       [](FuturesEngine& t, int64_t p) {
         // Margin moved in or out is neither a gain nor a cost, so the figures stay at zero and
         // the ledger gets no row, whatever the sign.
         t.cashflow(p, CashflowKind::MarginAdd, 1000, "50", t.usdt);
         t.cashflow(p, CashflowKind::MarginRemove, 2000, "-20", t.usdt);
       },
       "0 0 0 0 0 0 0 OPEN null 0",
       {}},
      {"funding and adjustments count in any asset",
       [](FuturesEngine& t, int64_t p) {
         // The amounts are added as plain numbers, with no conversion between the assets: 0.3 -
         // 1.5 = -1.2. Only the funding goes into the funding total.
         t.cashflow(p, CashflowKind::Funding, 1000, "0.3", t.bnb);
         t.cashflow(p, CashflowKind::Adjustment, 2000, "-1.5", t.usdt, "typed");
       },
       "0 0 0 0 -1.2 0 0.3 OPEN null 0",
       {"FUNDING 0.3 BNB", "ADJUSTMENT -1.5 USDT"}},
      {"rows follow execution time, then id; cashflows after fills",
       [](FuturesEngine& t, int64_t p) {
         // The fees of 1, 2 and 3 mark the fills. The one at 1000 was written second but posts
         // first, and the two at 2000 keep the order of their ids. The funding posts last although
         // its time of 10 is the earliest. The result is -6 - 4 = -10.
         t.fill(p, FillKind::Open, 2000, "1", "100", "1", t.usdt);
         t.fill(p, FillKind::Open, 1000, "1", "100", "2", t.usdt);
         t.fill(p, FillKind::Open, 2000, "1", "100", "3", t.usdt);
         t.cashflow(p, CashflowKind::Funding, 10, "-4", t.usdt);
       },
       "3 0 100 0 -10 6 -4 OPEN null 0",
       {"FEE -2 USDT", "FEE -1 USDT", "FEE -3 USDT", "FUNDING -4 USDT"}},
      {"no fills: zeros and open",
       [](FuturesEngine& t, int64_t p) { t.recompute(p); },
       "0 0 0 0 0 0 0 OPEN null 0",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new position, so rows from the cases before it cannot enter its figures or
    // its ledger.
    const int64_t p = position();
    c.build(*this, p);
    EXPECT_EQ(figures(p), c.figures);
    EXPECT_EQ(ledger(p), c.ledger);
  }
}

TEST_F(FuturesEngine, DeletingTheOtherAssetsFeeClearsTheFlag) {
  const int64_t p = position();
  fill(p, FillKind::Open, 1000, "1", "100");
  // The BNB fee sets the last figure to 1 and leaves the fee total at 0, because it is not in the
  // asset the total is kept in.
  const int64_t with_fee = fill(p, FillKind::Open, 2000, "1", "100", "0.5", bnb);
  EXPECT_EQ(figures(p), "2 0 100 0 0 0 0 OPEN null 1");
  // Deleting replays what is left, so the quantity, the flag and the fee's ledger row all go back
  // without a call to recompute.
  write([&](sqlite3* h) { delete_fill(h, with_fee); });
  EXPECT_EQ(figures(p), "1 0 100 0 0 0 0 OPEN null 0");
  EXPECT_THAT(ledger(p), ElementsAre());
}

TEST_F(FuturesEngine, ACloseAboveWhatIsOpenAtItsMomentIsRefused) {
  const int64_t p = position();
  fill(p, FillKind::Open, 2000, "1", "100");
  const auto before = figures(p);
  const int64_t points = count("SELECT COUNT(*) FROM price_points");
  // Dated before the first OPEN: nothing is open at its moment.
  EXPECT_EQ(api_failure([&] { fill(p, FillKind::Close, 1000, "1", "90"); }),
            "validation: validation error: closing 1 exceeds the 0 still open");
  // Quantities in the message lose their trailing zeros, so 1.50 is shown as 1.5.
  EXPECT_EQ(api_failure([&] { fill(p, FillKind::Close, 3000, "1.50", "90"); }),
            "validation: validation error: closing 1.5 exceeds the 1 still open");
  EXPECT_EQ(figures(p), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM futures_fills"), 1);
  // The failed writes are rolled back whole, so neither a fill nor a price point is left from
  // them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_points"), points);

  // At the same moment the order of ids decides: the close after the open is fine, and so is
  // closing exactly what is open.
  fill(p, FillKind::Close, 2000, "1", "90");
  EXPECT_EQ(figures(p), "1 1 100 90 -10 0 0 CLOSED 2000 0");
}

TEST_F(FuturesEngine, LiquidationIsStickyUntilTakenAway) {
  // Fixed so that the closing time of a liquidated position without a CLOSE, checked further down,
  // is a known number.
  set_test_clock(1'700'000'000'000);
  const int64_t p = position();
  auto mark = [&](bool on) { write([&](sqlite3* h) { mark_liquidated(h, p, on); }); };
  // Two conditions stand before the mark: there must be fills, and nothing may be left open. Each
  // has its own sentence.
  EXPECT_EQ(api_failure([&] { mark(true); }),
            "validation: validation error: this position has no fills yet, so there is nothing to liquidate");
  fill(p, FillKind::Open, 1000, "2", "100");
  EXPECT_EQ(api_failure([&] { mark(true); }),
            "validation: validation error: record the closing fill before marking the position liquidated");
  const int64_t close = fill(p, FillKind::Close, 2000, "2", "50");
  const auto rows = ledger(p);
  mark(true);
  // The loss of 2 * (50 - 100) = -100 was already there from the closing fill; the mark changes
  // the status and posts nothing.
  EXPECT_EQ(figures(p), "2 2 100 50 -100 0 0 LIQUIDATED 2000 0");
  EXPECT_EQ(ledger(p), rows);

  // One unit is open again, which would make the status OPEN, but the mark wins and closed_at
  // stays at the last CLOSE. The average entry takes in the new fill: (200 + 60) / 3 = 86.67.
  fill(p, FillKind::Open, 3000, "1", "60");
  EXPECT_EQ(figures(p), "3 2 86.66666666666666666666666667 50 -100 0 0 LIQUIDATED 2000 0");
  // With no CLOSE fill left the closing time is the current time.
  write([&](sqlite3* h) { delete_fill(h, close); });
  EXPECT_EQ(figures(p), "3 0 86.66666666666666666666666667 0 0 0 0 LIQUIDATED 1700000000000 0");

  // Without the mark the status follows the fills again: three units are open, so it is OPEN and
  // has no closing time.
  mark(false);
  EXPECT_EQ(figures(p), "3 0 86.66666666666666666666666667 0 0 0 0 OPEN null 0");
  // With all three units closed the mark is allowed once more, and taking it away gives CLOSED
  // with the time of this fill.
  fill(p, FillKind::Close, 4000, "3", "60");
  mark(true);
  mark(false);
  EXPECT_THAT(figures(p), ::testing::EndsWith("CLOSED 4000 0"));
  EXPECT_EQ(api_failure([&] { write([&](sqlite3* h) { mark_liquidated(h, 4242, true); }); }),
            "not_found: not found: futures position 4242");
}

TEST_F(FuturesEngine, WritersRefuseBadRecordsBeforeWritingAnything) {
  const int64_t p = position();
  // Goes through write like the fixture's own fill, so a refusal also rolls back the transaction.
  auto refusal = [&](const NewFuturesFill& f) {
    return api_failure([&] { write([&](sqlite3* h) { insert_fill(h, f); }); });
  };
  auto cashflow_refusal = [&](const NewFuturesCashflow& c) {
    return api_failure([&] { write([&](sqlite3* h) { insert_cashflow(h, c); }); });
  };
  // Each case changes a copy of this valid fill, so the failure comes from the fields that case
  // sets and from nothing else.
  const NewFuturesFill good{p, FillKind::Open, 1000, "1", "100", std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt};
  struct FillCase {
    std::function<void(NewFuturesFill&)> change;
    const char* failure;
  };
  const std::vector<FillCase> fills{
      {[](auto& x) { x.quantity = "0"; }, "validation: validation error: quantity must be > 0"},
      {[](auto& x) { x.price = "-1"; }, "validation: validation error: price must be > 0"},
      {[](auto& x) { x.fee_amount = "-0.1"; }, "validation: validation error: fee must be >= 0"},
      {[](auto& x) { x.fee_amount = "0.5"; },
       "validation: validation error: a non-zero fee must say which asset it was paid in"},
      {[](auto& x) { x.executed_at = 0; }, "validation: validation error: execution time is required"},
      {[](auto& x) { x.position_id = 999; }, "not_found: not found: futures position 999"},
      // The missing fee asset is named, not the position that exists.
      {[](auto& x) {
         x.fee_amount = "1";
         x.fee_asset_id = 999;
       },
       "not_found: not found: asset 999"},
      {[](auto& x) { x.fee_asset_id = 999; }, "not_found: not found: asset 999"},
      {[](auto& x) {
         // This is 2^96 - 1. It is accepted as a quantity, and only its product with the price of
         // 2 is too large.
         x.quantity = "79228162514264337593543950335";
         x.price = "2";
       },
       "validation: validation error: quantity * price overflows"},
  };
  for (const auto& c : fills) {
    NewFuturesFill f = good;
    c.change(f);
    EXPECT_EQ(refusal(f), c.failure);
  }

  // Negative and still valid: the sign of a cashflow is free, while a fill's fee must not go below
  // zero.
  const NewFuturesCashflow good_cashflow{p, CashflowKind::Funding, 1000, "-1", usdt, std::nullopt};
  struct CashflowCase {
    std::function<void(NewFuturesCashflow&)> change;
    const char* failure;
  };
  // Zero is judged by value, so 0.000 is refused like 0, and a blank amount has a text of its own
  // instead of counting as zero.
  const std::vector<CashflowCase> cashflows{
      {[](auto& x) { x.amount = "0.000"; }, "validation: validation error: amount cannot be zero"},
      {[](auto& x) { x.amount = " "; }, "validation: validation error: amount is empty"},
      {[](auto& x) { x.occurred_at = -5; }, "validation: validation error: time is required"},
      {[](auto& x) { x.position_id = 999; }, "not_found: not found: futures position 999"},
      {[](auto& x) { x.asset_id = 999; }, "not_found: not found: asset 999"},
  };
  for (const auto& c : cashflows) {
    NewFuturesCashflow x = good_cashflow;
    c.change(x);
    EXPECT_EQ(cashflow_refusal(x), c.failure);
  }

  // The four counts are added up, so a single row left in one of the tables breaks the zero.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM futures_fills) + (SELECT COUNT(*) FROM futures_cashflows)"
                  " + (SELECT COUNT(*) FROM ledger_entries) + (SELECT COUNT(*) FROM price_points)"),
            0);
  EXPECT_EQ(figures(p), "0 0 0 0 0 0 0 OPEN null 0");
}

TEST_F(FuturesEngine, BadStoredRowsFailTheReplayWithTheirOwnTexts) {
  const int64_t p = position();
  const int64_t f = fill(p, FillKind::Open, 1000, "1", "100");
  auto replay = [&] { return api_failure([&] { recompute(p); }); };
  // Plain SQL stores what insert_fill would refuse, so the replay has to notice it by itself.
  exec(fmt::format("UPDATE futures_fills SET quantity = 'x' WHERE id = {}", f));
  EXPECT_THAT(replay(), ::testing::StartsWith("validation: validation error: invalid decimal 'x'"));
  // The quantity is repaired in the same statement; its fault would otherwise hide the one set up
  // here.
  exec(fmt::format("UPDATE futures_fills SET quantity = '1', fee_amount = '0.2' WHERE id = {}", f));
  EXPECT_EQ(replay(), "validation: validation error: a non-zero fee must say which asset it was paid in");
  // A zero fee needs no asset, which leaves the stated result as the only bad value.
  exec(fmt::format("UPDATE futures_fills SET fee_amount = '0' WHERE id = {}", f));
  state(p, "abc");
  EXPECT_THAT(replay(), ::testing::StartsWith("validation: validation error: invalid decimal 'abc'"));
  EXPECT_EQ(api_failure([&] { recompute(4242); }), "not_found: not found: futures position 4242");
}

}  // namespace

namespace {

TEST(FuturesCodes, StoredTextsAreMatchedExactly) {
  EXPECT_EQ(parse_direction("SHORT"), Direction::Short);
  EXPECT_EQ(parse_position_status("LIQUIDATED"), PositionStatus::Liquidated);
  EXPECT_EQ(parse_fill_kind("CLOSE"), FillKind::Close);
  EXPECT_EQ(parse_cashflow_kind("MARGIN_REMOVE"), CashflowKind::MarginRemove);
  EXPECT_EQ(cashflow_kind_stored(CashflowKind::MarginAdd), "MARGIN_ADD");
  // There is no folding of case, no trimming and no match on a prefix, so MARGIN does not pass for
  // MARGIN_ADD. The refused text is quoted as it was given, hence the two blanks in front of OPEN.
  const std::vector<std::pair<std::function<void()>, const char*>> refusals{
      {[] { parse_direction("long"); }, "validation: validation error: unknown Direction: long"},
      {[] { parse_position_status(" OPEN"); }, "validation: validation error: unknown PositionStatus:  OPEN"},
      {[] { parse_fill_kind("Open"); }, "validation: validation error: unknown FillKind: Open"},
      {[] { parse_cashflow_kind("MARGIN"); }, "validation: validation error: unknown CashflowKind: MARGIN"},
  };
  for (const auto& [call, failure] : refusals) EXPECT_EQ(api_failure(call), failure);
}

TEST_F(FuturesEngine, TheFuturesLedgerWriterTakesOnlyTheEnginesKinds) {
  const std::vector<FuturesLedgerRow> rows{
      {1, usdt, Decimal::from_int(5), EntryType::Funding, FuturesRef::cashflow, 7},
      {1, usdt, Decimal::from_int(1), EntryType::FuturesMargin, FuturesRef::fill, 8},
  };
  // The first row is good, but it must not stay behind when the second is refused.
  EXPECT_EQ(api_failure([&] { write([&](sqlite3* h) { insert_futures_ledger_entries(h, venue, rows); }); }),
            "validation: validation error: FUTURES_MARGIN is not a ledger kind of a futures position");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_entries"), 0);
  // The span of length 1 passes just the good row. The return value is the number of rows written,
  // and a position without a venue is stored as NULL.
  EXPECT_EQ(write([&](sqlite3* h) { return insert_futures_ledger_entries(h, std::nullopt, {rows.data(), 1}); }), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries WHERE ref_table = 'futures_cashflows' AND ref_id = 7 "
                      "AND exchange_id IS NULL AND delta = '5'"),
            1);
}

}  // namespace

// A position written as the import writes it (held, its fills kept, one recompute from them)
// stores what the plain writers and recompute_position store, on a pair of its own.
TEST_F(FuturesEngine, AHeldPositionStoresWhatRecomputingItWould) {
  struct HeldCase {
    const char* name;
    Direction direction;
    std::vector<NewFuturesFill> fills;  // position_id is set here
    // Without a value the journal's own result stands and there is no correction. "0" is a value
    // like the others: the loss of 20 in the last case gets a correction of 20.
    std::optional<std::string> stated;
  };
  const auto f = [](FillKind kind, int64_t at, const char* qty, const char* price,
                    std::optional<std::string> fee = std::nullopt, std::optional<int64_t> fee_asset = std::nullopt) {
    return fill_input(0, kind, at, qty, price, fee, fee_asset);
  };
  // The own results, to hold against the stated ones: the first long makes 20 - 0.4 = 19.6 and
  // needs nothing. The short makes 10, its BNB fee not counted, so 9.5 needs -0.5. The fills out
  // of time order enter at 105 and make 15 - 15 = 0, so a stated 1 needs a correction of 1.
  const std::vector<HeldCase> cases{
      {"a long whose stated result is its own: no correction",
       Direction::Long,
       {f(FillKind::Open, 1000, "2", "100"), f(FillKind::Close, 2000, "2", "110", "0.4", usdt)},
       "19.6"},
      {"a short with a fee outside the settle asset and a stated result that needs a correction, dated at the close",
       Direction::Short,
       {f(FillKind::Open, 1000, "1", "100"), f(FillKind::Close, 2000, "1", "90", "0.01", bnb)},
       "9.5"},
      {"opened and closed in the same millisecond, without a stated result",
       Direction::Long,
       {f(FillKind::Open, 1000, "3", "7"), f(FillKind::Close, 1000, "3", "7.5", "0.1", usdt)},
       std::nullopt},
      {"fills written out of time order replay by time",
       Direction::Long,
       {f(FillKind::Close, 3000, "1", "120"), f(FillKind::Open, 1000, "1", "100"), f(FillKind::Open, 2000, "1", "110"),
        f(FillKind::Close, 4000, "1", "90")},
       "1"},
      {"still open: the correction is dated at the opening",
       Direction::Long,
       {f(FillKind::Open, 1000, "1", "100")},
       "5"},
      {"a stated result of zero on a loss",
       Direction::Long,
       {f(FillKind::Open, 1000, "1", "100"), f(FillKind::Close, 2000, "1", "80")},
       "0"},
  };
  // The second pair keeps the price points of the two ways of writing apart, so each set can be
  // read and compared by itself.
  const int64_t eth = make_asset("ETH");
  const int64_t held_pair = make_pair(eth, usdt);
  const auto start = [&](int64_t on_pair, const HeldCase& c) {
    NewFuturesPosition p;
    p.pair_id = on_pair;
    p.exchange_id = venue;
    p.direction = c.direction;
    p.settle_asset_id = usdt;
    p.opened_at = 500;
    return p;
  };
  // Everything stored of the position and of its pair's price points, ids as ranks.
  const auto stored = [&](int64_t pos, int64_t of_pair) {
    std::vector<std::string> out{figures(pos)};
    auto g = db().lock();
    sqlite3* h = g.handle();
    out.push_back(sql::query_text(h, "SELECT IFNULL(stated_realized_pnl, '-') FROM futures_positions WHERE id = ?1", pos));
    sql::Stmt ledger_rows(h,
                          "SELECT l.entry_type || ' ' || l.delta || ' ' || l.asset_id || ' ' || l.occurred_at || ' ' || "
                          "l.ref_table || ' ' || IFNULL(l.exchange_id, 0) || ' ' || "
                          "(SELECT COUNT(*) FROM futures_fills x WHERE x.position_id = ?1 AND x.id <= l.ref_id) || ' ' || "
                          "(SELECT COUNT(*) FROM futures_cashflows x WHERE x.position_id = ?1 AND x.id <= l.ref_id) "
                          "FROM ledger_entries l WHERE (l.ref_table = 'futures_fills' AND l.ref_id IN "
                          "(SELECT id FROM futures_fills WHERE position_id = ?1)) OR (l.ref_table = 'futures_cashflows' "
                          "AND l.ref_id IN (SELECT id FROM futures_cashflows WHERE position_id = ?1)) ORDER BY l.id");
    ledger_rows.bind(1, pos);
    while (ledger_rows.step()) out.push_back(ledger_rows.text(0));
    // created_at is compared as well, which needs the clock fixed before the cases run; otherwise
    // the two writes could differ by a few milliseconds.
    sql::Stmt flows(h,
                    "SELECT kind, occurred_at, amount, asset_id, IFNULL(note, '-'), created_at FROM futures_cashflows "
                    "WHERE position_id = ?1 ORDER BY id");
    flows.bind(1, pos);
    while (flows.step()) out.push_back(fmt::format("{} {} {} {} {} {}", flows.text(0), flows.int64(1), flows.text(2),
                                                   flows.int64(3), flows.text(4), flows.int64(5)));
    sql::Stmt fills(h,
                    "SELECT kind || ' ' || executed_at || ' ' || quantity || ' ' || price || ' ' || fee_amount || ' ' || "
                    "IFNULL(fee_asset_id, 0) || ' ' || created_at FROM futures_fills WHERE position_id = ?1 ORDER BY id");
    fills.bind(1, pos);
    while (fills.step()) out.push_back(fills.text(0));
    sql::Stmt prices(h, "SELECT ts, price, source FROM price_points WHERE asset_id = ?1 AND quote_asset_id = ?2 ORDER BY id");
    prices.bind_all(of_pair == pair ? btc : eth, usdt);
    while (prices.step()) out.push_back(fmt::format("price {} {} {}", prices.int64(0), prices.text(1), prices.text(2)));
    return out;
  };
  set_test_clock(int64_t{1'700'000'000'000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recompute::later is needed for the fills out of time order: the first one written there is a
    // CLOSE with nothing open yet, and a replay at that point would refuse it.
    const int64_t plain = write([&](sqlite3* h) {
      const int64_t id = insert_position(h, start(pair, c), RecordedBy::import);
      // The loop works on copies, because the same fills are written again for the held position
      // below.
      for (NewFuturesFill fill : c.fills) {
        fill.position_id = id;
        insert_fill(h, fill, Recompute::later);
      }
      // The fills' closing time stored first, as recomputing at each fill leaves it: the
      // correction is dated there.
      recompute_position(h, id, false);
      if (c.stated)
        sql::Stmt(h, "UPDATE futures_positions SET stated_realized_pnl = ?2 WHERE id = ?1").bind_all(id, *c.stated).run();
      recompute_position(h, id, true);
      return id;
    });
    const int64_t held = write([&](sqlite3* h) {
      NewFuturesPosition p = start(held_pair, c);
      // Here the stated result is set before the position is inserted. hp then goes from the
      // insert through each fill to one recompute at the end, which has to date the correction
      // rightly without the earlier pass the plain way makes.
      p.stated_realized_pnl = c.stated;
      HeldPosition hp = insert_held_position(h, p, RecordedBy::import, eth, usdt);
      for (NewFuturesFill fill : c.fills) {
        fill.position_id = hp.id;
        insert_fill(h, fill, hp);
      }
      recompute_held_position(h, hp);
      return hp.id;
    });
    EXPECT_EQ(stored(held, held_pair), stored(plain, pair));
    // Price points are looked up by their assets and not by position, so leftovers would be
    // counted into the next case.
    exec("DELETE FROM price_points");
  }

  // The replay's refusals are the same, and roll the position back.
  NewFuturesFill open = f(FillKind::Open, 1000, "1", "100");
  NewFuturesFill close = f(FillKind::Close, 2000, "2", "100");
  EXPECT_EQ(api_failure([&] {
              write([&](sqlite3* h) {
                // The first case lends only its direction, Long; its fills and its stated result
                // are not used here.
                NewFuturesPosition p = start(held_pair, cases[0]);
                HeldPosition hp = insert_held_position(h, p, RecordedBy::import, eth, usdt);
                // Both fills need the id before they are inserted, and it exists only once the
                // held position has been written.
                open.position_id = close.position_id = hp.id;
                insert_fill(h, open, hp);
                insert_fill(h, close, hp);
                recompute_held_position(h, hp);
              });
            }),
            "validation: validation error: closing 2 exceeds the 1 still open");
}
