// Movements: the record's rules, what each kind posts to the ledger, the cost basis's price
// point, edits and deletes.
#include "db/transfers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "db/sql.h"
#include "repo/links.h"
#include "helpers.h"
#include "support/journal_fixture.h"

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using trevla::ojson;
using trevla::testing::JournalFixture;

namespace {

// Drives the transfer commands against a journal with three coins and two venues, and reads the
// stored rows back with SQL. A test can therefore check what was written as well as what a command
// answered.
class Transfers : public JournalFixture {
 protected:
  Transfers() {
    btc = make_asset("BTC");
    eth = make_asset("ETH");
    usdt = make_asset("USDT");
    a = make_venue("Alpha");
    b = make_venue("Beta");
  }

  // A NewTransfer argument; the keys given in `extra` are added or replace these.
  json movement(const std::string& kind, const std::string& amount, json extra = json::object()) {
    // No venue is set here, because the kinds differ in which of the two they need. A deposit made
    // without `extra` is refused by create_transfer for that reason, which some tests rely on.
    json t = {{"kind", kind}, {"occurred_at", kT}, {"asset_id", btc}, {"amount", amount}};
    // Assigning by key lets a case replace a default, such as {"occurred_at", 0} or another
    // asset_id, and not just add to it.
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
  }
  int64_t create(const json& t) {
    const ojson id = ok("create_transfer", {{"transfer", t}});
    // After a failure that ok() has already reported, -1 lets the test run on with an id that
    // matches no row.
    return id.is_number() ? id.get<int64_t>() : -1;
  }
  // "kind: message" of a refused create.
  std::string refusal(const json& t) {
    const ojson e = err("create_transfer", {{"transfer", t}});
    // An error that is plain decoding text gives the empty string, which matches none of the
    // expected "kind: message" texts, so the case fails instead of passing by accident.
    return e.is_object() ? e["kind"].get<std::string>() + ": " + e["message"].get<std::string>() : "";
  }

  // "venue SYMBOL delta TYPE" per ledger row of one movement, in the order written.
  std::vector<std::string> ledger_of(int64_t id) {
    const int64_t moment = query_moment(id);
    auto g = db().lock();
    // The LEFT JOIN keeps rows that have no venue and shows them as '-'; an inner join would drop
    // them and hide a posting. Sorting by id gives the order of writing, which the callers compare
    // too.
    trevla::sql::Stmt st(g.handle(),
                         "SELECT IFNULL(e.name, '-'), a.symbol, l.delta, l.entry_type, l.occurred_at "
                         "FROM ledger_entries l JOIN assets a ON a.id = l.asset_id "
                         "LEFT JOIN exchanges e ON e.id = l.exchange_id "
                         "WHERE l.ref_table = 'transfers' AND l.ref_id = ?1 ORDER BY l.id");
    st.bind(1, id);
    std::vector<std::string> out;
    while (st.step()) {
      // Each ledger row must carry its movement's own moment. Checking it here means that a test
      // which changes the date and then lists the ledger also proves that the rows moved with it.
      EXPECT_EQ(st.int64(4), moment);
      out.push_back(fmt::format("{} {} {} {}", st.text(0), st.text(1), st.text(2), st.text(3)));
    }
    return out;
  }
  int64_t query_moment(int64_t id) {
    return query_int(fmt::format("SELECT occurred_at FROM transfers WHERE id = {}", id));
  }

  // "SYMBOL/QUOTE ts price" per derived price point.
  std::vector<std::string> derived_points() {
    auto g = db().lock();
    // Limited to the source 'derived', so price points of another source would not disturb the
    // comparison.
    trevla::sql::Stmt st(g.handle(),
                         "SELECT a.symbol, q.symbol, p.ts, p.price FROM price_points p "
                         "JOIN assets a ON a.id = p.asset_id JOIN assets q ON q.id = p.quote_asset_id "
                         "WHERE p.source = 'derived' ORDER BY p.id");
    std::vector<std::string> out;
    while (st.step()) out.push_back(fmt::format("{}/{} {} {}", st.text(0), st.text(1), st.int64(2), st.text(3)));
    return out;
  }

  // One column of a movement's row as text ("NULL" for NULL).
  std::string column(int64_t id, const std::string& name) {
    auto g = db().lock();
    // A column name cannot be a bound parameter, so it is formatted into the SQL, while the id is
    // bound. The cast lets numbers and text be compared in the same way.
    return trevla::sql::query_text(
        g.handle(), fmt::format("SELECT IFNULL(CAST({} AS TEXT), 'NULL') FROM transfers WHERE id = ?1", name), id);
  }

  // Many movements at once, through the writer the import uses, in one transaction.
  std::vector<int64_t> insert_many(const std::vector<trevla::NewTransfer>& list) {
    auto g = db().lock();
    trevla::sql::Transaction tx(g);
    std::vector<int64_t> ids;
    // Ids are returned in the order of the list, so ids[i] belongs to list[i]; later tests depend
    // on that to exclude or change a particular row.
    for (const auto& t : list) ids.push_back(trevla::insert_transfer(g.handle(), t, false));
    tx.commit();
    return ids;
  }
  trevla::NewTransfer deposit_of(const std::string& amount, int64_t at, int64_t venue) {
    // Fields not set here keep the defaults of NewTransfer. A caller that turns this into a
    // withdrawal must also clear to_exchange_id and set the source.
    trevla::NewTransfer t;
    t.kind = trevla::TransferKind::Deposit;
    t.occurred_at = at;
    t.asset_id = btc;
    t.amount = amount;
    t.to_exchange_id = venue;
    return t;
  }
  std::vector<int64_t> ids_of(const ojson& list) {
    std::vector<int64_t> out;
    // The order of the reply is kept, so comparing with ElementsAre checks the sorting as well as
    // the selection.
    for (const auto& t : list) out.push_back(t["id"].get<int64_t>());
    return out;
  }

  // Milliseconds since the Unix epoch, the default moment of a movement. Tests place others around
  // it by adding or subtracting milliseconds.
  static constexpr int64_t kT = 1'700'000'000'000;
  int64_t btc = 0, eth = 0, usdt = 0, a = 0, b = 0;
};

// Where a case breaks several rules, the expected text fixes which one is reported first. The
// first case has both a zero date and the unreadable amount "x", and must be answered with the
// date alone.
TEST_F(Transfers, RulesRefuseInOrderAndWriteNothing) {
  // This id and the next one are both unknown. Using two different ids lets the message show which
  // of the two venues was looked up first.
  const int64_t missing = 9999;
  struct Case {
    json transfer;
    std::string refusal;
  };
  // Expected when an arriving kind names both venues. With a source and no destination, as in the
  // Opening case, the missing destination is reported instead, so that check comes first.
  const std::string arriving =
      "validation: validation error: coins arriving from outside have no source venue \xE2\x80\x94 use INTERNAL to "
      "move between your own venues";
  // The mirror case for withdrawals: naming both venues gives this text, while naming just a
  // destination gives the complaint about the missing source.
  const std::string leaving =
      "validation: validation error: coins leaving the portfolio have no destination venue \xE2\x80\x94 use INTERNAL "
      "to move between your own venues";
  const std::vector<Case> cases = {
      // The date first, even before a bad amount.
      {movement("Deposit", "x", {{"occurred_at", 0}, {"to_exchange_id", a}}),
       "validation: validation error: date is required"},
      {movement("Adjustment", "", {}), "validation: validation error: amount is empty"},
      {movement("Adjustment", "1,5", {}),
       "validation: validation error: invalid decimal '1,5': Invalid decimal: unknown character"},
      {movement("Adjustment", "0", {}), "validation: validation error: amount cannot be zero"},
      {movement("Adjustment", "-0", {{"to_exchange_id", a}}), "validation: validation error: amount cannot be zero"},
      {movement("Adjustment", "-0.5", {{"from_exchange_id", a}, {"to_exchange_id", b}}),
       "validation: validation error: an adjustment applies to one venue"},
      {movement("Withdrawal", "-1", {{"from_exchange_id", a}}), "validation: validation error: amount must be > 0"},
      {movement("Deposit", "0", {{"to_exchange_id", a}}), "validation: validation error: amount must be > 0"},
      {movement("Deposit", "1", {}), "validation: validation error: say which venue the coins arrived at"},
      {movement("Opening", "1", {{"from_exchange_id", a}}),
       "validation: validation error: say which venue the coins arrived at"},
      {movement("Deposit", "1", {{"from_exchange_id", a}, {"to_exchange_id", b}}), arriving},
      {movement("Reward", "1", {{"from_exchange_id", a}, {"to_exchange_id", b}}), arriving},
      {movement("Withdrawal", "1", {{"to_exchange_id", a}}),
       "validation: validation error: say which venue the coins left from"},
      {movement("Withdrawal", "1", {{"from_exchange_id", a}, {"to_exchange_id", b}}), leaving},
      {movement("Internal", "1", {{"from_exchange_id", a}}),
       "validation: validation error: an internal move needs both a source and a destination"},
      {movement("Internal", "1", {{"from_exchange_id", a}, {"to_exchange_id", a}}),
       "validation: validation error: source and destination are the same venue"},
      {movement("Deposit", "1", {{"to_exchange_id", a}, {"fee_amount", "-0.01"}}),
       "validation: validation error: fee must be >= 0"},
      {movement("Deposit", "1", {{"to_exchange_id", a}, {"fee_amount", ""}}),
       "validation: validation error: amount is empty"},
      {movement("Deposit", "1", {{"to_exchange_id", a}, {"fee_amount", "0.1"}}),
       "validation: validation error: a non-zero fee must say which asset it was paid in"},
      {movement("Withdrawal", "1",
                {{"from_exchange_id", a}, {"cost_basis_price", "100"}, {"cost_basis_asset_id", usdt}}),
       "validation: validation error: a cost basis applies only to coins arriving from outside"},
      {movement("Airdrop", "1", {{"to_exchange_id", a}, {"cost_basis_price", "100"}}),
       "validation: validation error: a cost basis must say which currency it is quoted in"},
      {movement("Opening", "1", {{"to_exchange_id", a}, {"cost_basis_price", "0"}, {"cost_basis_asset_id", usdt}}),
       "validation: validation error: cost basis price must be > 0"},
      // Venues are looked up after every rule of meaning, the source first, then the coin.
      {movement("Internal", "1", {{"from_exchange_id", missing}, {"to_exchange_id", missing + 1}}),
       "not_found: not found: exchange 9999"},
      {movement("Internal", "1", {{"from_exchange_id", a}, {"to_exchange_id", missing + 1}}),
       "not_found: not found: exchange 10000"},
      {movement("Deposit", "1", {{"to_exchange_id", a}, {"asset_id", missing}}), "not_found: not found: asset 9999"},
      // Fee and cost-basis assets are the database's to refuse.
      {movement("Deposit", "1", {{"to_exchange_id", a}, {"fee_amount", "0.1"}, {"fee_asset_id", missing}}),
       "database: database error: FOREIGN KEY constraint failed"},
      {movement("Deposit", "1", {{"to_exchange_id", a}, {"cost_basis_price", "5"}, {"cost_basis_asset_id", missing}}),
       "database: database error: FOREIGN KEY constraint failed"},
  };
  // The movement is printed with a mismatch, since the cases have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.transfer), c.refusal) << c.transfer.dump();
  // The last two cases pass the rules and fail on a foreign key in the database, so the zero
  // counts also show that a write which fails there leaves nothing behind, neither movement,
  // ledger row nor price point.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transfers"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM price_points"), 0);

  // The kind travels as one of its seven names, exactly.
  const ojson bad = err("create_transfer", {{"transfer", movement("deposit", "1", {{"to_exchange_id", a}})}});
  // The lower-case name fails while the argument is being decoded, so the error is a plain string
  // and none of the movement rules has run.
  EXPECT_EQ(bad,
            "invalid args `transfer` for command `create_transfer`: unknown variant `deposit`, expected one of "
            "`Deposit`, `Withdrawal`, `Internal`, `Airdrop`, `Reward`, `Adjustment`, `Opening`");
}

// The amount is typed without a sign for most kinds, and the kind decides the sign of the ledger
// delta. An adjustment is the exception: its own sign decides. The fee is a separate negative row
// in the fee's asset, written after the movement's own rows.
TEST_F(Transfers, EachKindPostsItsRowsAtItsVenues) {
  const int64_t opening = create(movement("Opening", "2", {{"asset_id", eth}, {"to_exchange_id", a}}));
  EXPECT_THAT(ledger_of(opening), ElementsAre("Alpha ETH 2 TRANSFER_IN"));
  EXPECT_EQ(column(opening, "recorded_by"), "HAND");
  EXPECT_EQ(column(opening, "fee_amount"), "0");
  EXPECT_EQ(column(opening, "cost_basis_by"), "NULL");

  const int64_t internal = create(
      movement("Internal", "1",
               {{"from_exchange_id", a}, {"to_exchange_id", b}, {"fee_amount", "0.0001"}, {"fee_asset_id", btc}}));
  // The fee falls on the sending venue: Alpha drops by 1.0001 in all, while Beta receives the full
  // 1.
  EXPECT_THAT(ledger_of(internal),
              ElementsAre("Alpha BTC -1 TRANSFER_OUT", "Beta BTC 1 TRANSFER_IN", "Alpha BTC -0.0001 FEE"));

  const int64_t down = create(movement("Adjustment", "-0.5", {{"to_exchange_id", b}}));
  // The sign picks the entry type, so -0.5 is a TRANSFER_OUT and a positive adjustment a
  // TRANSFER_IN. The venue may be given as source or as destination, with the same effect.
  EXPECT_THAT(ledger_of(down), ElementsAre("Beta BTC -0.5 TRANSFER_OUT"));
  const int64_t up = create(movement("Adjustment", "0.5"));
  // An adjustment may leave out the venue altogether; it still posts a row, shown with '-' for the
  // venue.
  EXPECT_THAT(ledger_of(up), ElementsAre("- BTC 0.5 TRANSFER_IN"));
  const int64_t at_source = create(movement("Adjustment", "0.25", {{"from_exchange_id", a}}));
  EXPECT_THAT(ledger_of(at_source), ElementsAre("Alpha BTC 0.25 TRANSFER_IN"));

  // The stored amount of a leaving movement is what arrived; the fee comes on top at the source.
  const int64_t out = create(
      movement("Withdrawal", "1.50", {{"from_exchange_id", a}, {"fee_amount", "0.0005"}, {"fee_asset_id", btc}}));
  // Alpha falls by 1.5005 in two rows. The typed "1.50" is stored without its trailing zero, both
  // in the ledger and on the movement.
  EXPECT_THAT(ledger_of(out), ElementsAre("Alpha BTC -1.5 TRANSFER_OUT", "Alpha BTC -0.0005 FEE"));
  EXPECT_EQ(column(out, "amount"), "1.5");
  // An arriving movement's fee is taken where it landed, in its own coin.
  const int64_t in =
      create(movement("Deposit", "1", {{"to_exchange_id", b}, {"fee_amount", "3.10"}, {"fee_asset_id", usdt}}));
  EXPECT_THAT(ledger_of(in), ElementsAre("Beta BTC 1 TRANSFER_IN", "Beta USDT -3.1 FEE"));
  EXPECT_EQ(column(in, "fee_amount"), "3.1");
  // A zero fee posts nothing and needs no asset.
  const int64_t free = create(movement("Reward", "0.1", {{"to_exchange_id", a}, {"fee_amount", "0"}}));
  EXPECT_THAT(ledger_of(free), ElementsAre("Alpha BTC 0.1 TRANSFER_IN"));
  const int64_t venueless_fee = create(
      movement("Adjustment", "-1", {{"fee_amount", "0.5"}, {"fee_asset_id", usdt}, {"note", " kept as typed "}}));
  // Without a venue the fee row has none either, but it is still posted.
  EXPECT_THAT(ledger_of(venueless_fee), ElementsAre("- BTC -1 TRANSFER_OUT", "- USDT -0.5 FEE"));
  EXPECT_EQ(column(venueless_fee, "note"), " kept as typed ");

  // Holdings add up the rows across venues, so the internal move's -1 and +1 cancel and just its
  // fee remains. USDT is -3.1 and -0.5, the two fees, which makes -3.6. Totals below zero are
  // reported as they are, not raised to zero.
  const ojson holdings = ok("holdings");
  std::vector<std::string> lines;
  for (const auto& h : holdings)
    lines.push_back(h["symbol"].get<std::string>() + "=" + h["quantity"].get<std::string>());
  // BTC: -0.0001 (internal fee) - 0.5 + 0.5 + 0.25 - 1.5005 + 1 + 0.1 - 1.
  EXPECT_THAT(lines, ElementsAre("BTC=-1.1506", "ETH=2", "USDT=-3.6"));
}

// The price point is a copy of the movement's cost basis, so each way of changing the movement has
// to change or remove the point. derived_points() is compared as a whole list, which also catches
// an old point left beside the new one.
TEST_F(Transfers, CostBasisPricePointFollowsCreateUpdateAndDelete) {
  const json deposit =
      movement("Deposit", "1", {{"to_exchange_id", a}, {"cost_basis_price", "2000.0"}, {"cost_basis_asset_id", usdt}});
  const int64_t id = create(deposit);
  // Typed as "2000.0": the price is stored in its shortest form, like the amounts.
  EXPECT_EQ(column(id, "cost_basis_price"), "2000");
  EXPECT_EQ(column(id, "cost_basis_by"), "HAND");
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("BTC/USDT {} 2000", kT)));

  json changed = deposit;
  changed["cost_basis_price"] = "2100";
  EXPECT_EQ(ok("update_transfer", {{"id", id}, {"transfer", changed}}), nullptr);
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("BTC/USDT {} 2100", kT)));

  changed["occurred_at"] = kT + 5000;
  EXPECT_EQ(ok("update_transfer", {{"id", id}, {"transfer", changed}}), nullptr);
  // The point has moved to the new moment. A second entry at kT would fail this check.
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("BTC/USDT {} 2100", kT + 5000)));
  // One row with the same text as before, but ledger_of also compares its moment, which must now
  // be kT + 5000.
  EXPECT_THAT(ledger_of(id), ElementsAre("Alpha BTC 1 TRANSFER_IN"));

  // An edit without a price takes the point and the mark away.
  changed.erase("cost_basis_price");
  EXPECT_EQ(ok("update_transfer", {{"id", id}, {"transfer", changed}}), nullptr);
  EXPECT_THAT(derived_points(), IsEmpty());
  EXPECT_EQ(column(id, "cost_basis_price"), "NULL");
  EXPECT_EQ(column(id, "cost_basis_by"), "NULL");

  // The price is set again so that the delete below has a point to remove; otherwise the empty
  // list would prove nothing.
  changed["cost_basis_price"] = "1900";
  EXPECT_EQ(ok("update_transfer", {{"id", id}, {"transfer", changed}}), nullptr);
  EXPECT_EQ(ok("delete_transfer", {{"id", id}}), nullptr);
  EXPECT_THAT(derived_points(), IsEmpty());
  // The ledger rows go with the movement. This test has written just the one, so the whole table
  // must be empty.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transfers"), 0);

  // A basis quoted in the coin itself is kept on the row but makes no point.
  const int64_t self =
      create(movement("Reward", "2", {{"to_exchange_id", a}, {"cost_basis_price", "1"}, {"cost_basis_asset_id", btc}}));
  // A price of BTC in BTC says nothing about the market, so it is accepted on create and stored,
  // but not copied to the price points. set_transfer_cost_basis is stricter and refuses it.
  EXPECT_EQ(column(self, "cost_basis_price"), "1");
  EXPECT_THAT(derived_points(), IsEmpty());
}

// Two marks are kept apart: recorded_by tells who wrote the movement, cost_basis_by who gave its
// price. An import sets both, and an edit by hand changes the second alone.
TEST_F(Transfers, ImportedMovementsKeepTheirNumberAndMarkThroughEdits) {
  trevla::NewTransfer t;
  t.kind = trevla::TransferKind::Deposit;
  t.occurred_at = kT;
  t.asset_id = btc;
  t.amount = "1";
  t.to_exchange_id = a;
  t.cost_basis_price = "30000";
  t.cost_basis_asset_id = usdt;
  t.external_id = "0xabc";
  int64_t id = 0;
  {
    auto g = db().lock();
    trevla::sql::Transaction tx(g);
    // The last argument marks the write as an import: with true, both marks read IMPORT in the
    // checks below.
    id = trevla::insert_transfer(g.handle(), t, true);
    tx.commit();
  }
  EXPECT_EQ(column(id, "recorded_by"), "IMPORT");
  EXPECT_EQ(column(id, "cost_basis_by"), "IMPORT");

  // The number alone is unique, whatever the venue.
  trevla::NewTransfer again = t;
  again.to_exchange_id = b;
  again.amount = "2";
  {
    auto g = db().lock();
    trevla::sql::Transaction tx(g);
    // The writer is called directly, not through the dispatcher, so the refusal arrives as an
    // exception. The transaction is left without a commit on this path.
    try {
      trevla::insert_transfer(g.handle(), again, true);
      ADD_FAILURE() << "a second movement with the same number was written";
    } catch (const trevla::ApiError& e) {
      EXPECT_EQ(e.message(), "validation error: this movement was already imported");
    }
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transfers"), 1);
  // Still the first amount, not the 2 of the second attempt: a repeated number is refused and does
  // not update the earlier row.
  EXPECT_EQ(column(id, "amount"), "1");

  // An edit carrying the imported price unchanged makes the price the user's own; the movement
  // keeps its number, its uuid and who wrote it.
  const std::string uuid = column(id, "uuid");
  // Read before the edit, to compare with the row after it.
  const std::string created = column(id, "created_at");
  json edit = movement("Deposit", "1",
                       {{"to_exchange_id", a},
                        {"cost_basis_price", "30000"},
                        {"cost_basis_asset_id", usdt},
                        {"external_id", "0xother"},
                        {"note", "checked"}});
  // The edit also carries the number "0xother". It is accepted without an error and has no effect,
  // as the next check shows.
  EXPECT_EQ(ok("update_transfer", {{"id", id}, {"transfer", edit}}), nullptr);
  EXPECT_EQ(column(id, "external_id"), "0xabc");
  EXPECT_EQ(column(id, "recorded_by"), "IMPORT");
  // The price text is the same as the imported one, so the mark does not depend on the price
  // having changed; sending a price in an edit is enough.
  EXPECT_EQ(column(id, "cost_basis_by"), "HAND");
  EXPECT_EQ(column(id, "uuid"), uuid);
  EXPECT_EQ(column(id, "created_at"), created);
  EXPECT_EQ(column(id, "note"), "checked");
}

TEST_F(Transfers, EditsAndDeletesOfMissingMovements) {
  const int64_t id = create(movement("Deposit", "1", {{"to_exchange_id", a}}));
  // A rule's refusal wins over the missing movement.
  ojson e = err("update_transfer", {{"id", 777}, {"transfer", movement("Deposit", "1")}});
  EXPECT_EQ(e["message"], "validation error: say which venue the coins arrived at");
  e = err("update_transfer", {{"id", 777}, {"transfer", movement("Deposit", "1", {{"to_exchange_id", a}})}});
  EXPECT_EQ(e["message"], "not found: transfer 777");
  EXPECT_EQ(err("delete_transfer", {{"id", 777}})["message"], "not found: transfer 777");

  // A refused edit leaves the movement, its rows and its point as they were.
  e = err(
      "update_transfer",
      {{"id", id},
       {"transfer", movement("Deposit", "1", {{"to_exchange_id", a}, {"fee_amount", "1"}, {"fee_asset_id", 4242}})}});
  // Asset 4242 does not exist, which the rules do not check for fees, so the refusal comes from
  // the foreign key during the write. The old ledger row below shows that the edit is undone as a
  // whole.
  EXPECT_EQ(e["kind"], "database");
  EXPECT_THAT(ledger_of(id), ElementsAre("Alpha BTC 1 TRANSFER_IN"));

  // A kind change replaces the rows.
  EXPECT_EQ(ok("update_transfer", {{"id", id}, {"transfer", movement("Withdrawal", "0.4", {{"from_exchange_id", b}})}}),
            nullptr);
  // One row in all: the deposit's posting at Alpha is gone and the withdrawal's at Beta has taken
  // its place.
  EXPECT_THAT(ledger_of(id), ElementsAre("Beta BTC -0.4 TRANSFER_OUT"));
  EXPECT_EQ(column(id, "kind"), "WITHDRAWAL");
}

TEST_F(Transfers, ListingIsNewestFirstWithinInclusiveBoundsAndHeldLimits) {
  std::vector<trevla::NewTransfer> many;
  // 1005 rows are five more than the largest page, so both the cap and a page past it can be seen.
  // They start a second after kT, which keeps them out of the later queries bounded by kT.
  for (int i = 0; i < 1005; ++i) many.push_back(deposit_of("1", kT + 1000 + i, a));
  insert_many(many);
  // A limit outside 1 to 1000 is moved to the nearer end and not refused: 0 and -3 give one row,
  // 5000 gives 1000. Left out or null, it is 200.
  EXPECT_EQ(ok("list_transfers", {{"limit", 0}}).size(), 1u);
  EXPECT_EQ(ok("list_transfers", {{"limit", -3}}).size(), 1u);
  EXPECT_EQ(ok("list_transfers", {{"limit", 5000}}).size(), 1000u);
  EXPECT_EQ(ok("list_transfers").size(), 200u);
  EXPECT_EQ(ok("list_transfers", {{"limit", nullptr}, {"offset", nullptr}}).size(), 200u);
  // A negative offset counts as 0, so the two pages must be identical.
  EXPECT_EQ(ok("list_transfers", {{"offset", -5}, {"limit", 2}}), ok("list_transfers", {{"limit", 2}}));
  // 1005 rows less the 1000 skipped leaves 5.
  EXPECT_EQ(ok("list_transfers", {{"offset", 1000}}).size(), 5u);

  // Three movements at one moment (the later-written first), one just either side.
  const int64_t before = create(movement("Deposit", "1", {{"to_exchange_id", a}, {"occurred_at", kT - 1}}));
  const int64_t first = create(movement("Withdrawal", "1", {{"from_exchange_id", a}}));
  const int64_t second = create(movement("Deposit", "2", {{"to_exchange_id", b}, {"asset_id", eth}}));
  const int64_t third = create(movement("Deposit", "3", {{"to_exchange_id", b}}));
  // With both bounds at kT the three rows at that moment are returned, so both ends are inclusive.
  // The moment is equal, and the larger id comes first.
  EXPECT_THAT(ids_of(ok("list_transfers", {{"from", kT}, {"to", kT}})), ElementsAre(third, second, first));
  EXPECT_THAT(ids_of(ok("list_transfers", {{"from", kT - 1}, {"to", kT}})), ElementsAre(third, second, first, before));
  EXPECT_THAT(ids_of(ok("list_transfers", {{"to", kT}, {"kind", "Deposit"}})), ElementsAre(third, second, before));
  // Here the kind is an object whose single key is the name, {"Deposit": null}; it is accepted
  // like the plain string. The asset filter then drops the ETH deposit.
  EXPECT_THAT(ids_of(ok("list_transfers", {{"to", kT}, {"kind", {{"Deposit", nullptr}}}, {"assetId", btc}})),
              ElementsAre(third, before));
  EXPECT_THAT(ids_of(ok("list_transfers", {{"assetId", eth}})), ElementsAre(second));
  EXPECT_EQ(err("list_transfers", {{"kind", "deposit"}}),
            "invalid args `kind` for command `list_transfers`: unknown variant `deposit`, expected one of `Deposit`, "
            "`Withdrawal`, `Internal`, `Airdrop`, `Reward`, `Adjustment`, `Opening`");

  // The record, every key in its order, with the names of what the ids point at.
  const int64_t full = create(movement("Internal", "0.50",
                                       {{"from_exchange_id", a},
                                        {"to_exchange_id", b},
                                        {"occurred_at", 5},
                                        {"fee_amount", "0.001"},
                                        {"fee_asset_id", eth},
                                        {"note", "n"}}));
  const int64_t priced = create(
      movement("Opening", "2",
               {{"to_exchange_id", b}, {"occurred_at", 4}, {"cost_basis_price", "10"}, {"cost_basis_asset_id", usdt}}));
  // The two movements at moments 5 and 4 are far older than the rest, so this bound picks out just
  // them, the newer one first.
  const ojson rows = ok("list_transfers", {{"to", 5}});
  ASSERT_EQ(rows.size(), 2u);
  // The uuid differs from run to run, so it is copied from the reply here; its length is checked
  // separately below.
  ojson expected = {{"id", full},
                    {"uuid", rows[0]["uuid"]},
                    {"kind", "Internal"},
                    {"occurred_at", 5},
                    {"asset_id", btc},
                    {"asset_symbol", "BTC"},
                    {"amount", "0.5"},
                    {"from_exchange_id", a},
                    {"from_exchange_name", "Alpha"},
                    {"to_exchange_id", b},
                    {"to_exchange_name", "Beta"},
                    {"fee_amount", "0.001"},
                    {"fee_asset_id", eth},
                    {"fee_symbol", "ETH"},
                    {"cost_basis_price", nullptr},
                    {"cost_basis_asset_id", nullptr},
                    {"cost_basis_symbol", nullptr},
                    {"note", "n"},
                    {"recorded_by", "Hand"},
                    {"cost_basis_by", nullptr}};
  EXPECT_EQ(rows[0], expected);
  // The usual text form of a UUID: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(rows[0]["uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(rows[1]["id"], priced);
  EXPECT_EQ(rows[1]["from_exchange_name"], nullptr);
  EXPECT_EQ(rows[1]["fee_symbol"], nullptr);
  EXPECT_EQ(rows[1]["cost_basis_price"], "10");
  EXPECT_EQ(rows[1]["cost_basis_symbol"], "USDT");
  EXPECT_EQ(rows[1]["cost_basis_by"], "Hand");

  // A stored kind or mark outside the known ones: the kind fails the list, the mark reads as none.
  exec(fmt::format("UPDATE transfers SET recorded_by = NULL WHERE id = {}", priced));
  EXPECT_EQ(ok("list_transfers", {{"to", 4}})[0]["recorded_by"], nullptr);
  exec("PRAGMA ignore_check_constraints = ON");
  exec(fmt::format("UPDATE transfers SET kind = 'GIFT' WHERE id = {}", priced));
  exec("PRAGMA ignore_check_constraints = OFF");
  // Two rows lie within this bound and one of them is sound, yet the whole list fails: an
  // unreadable kind is reported and its row is not skipped.
  EXPECT_EQ(err("list_transfers", {{"to", 5}})["message"], "validation error: unknown TransferKind: GIFT");
}

// The typed movement is 100 BTC at kT, so the band runs from 95 to 105 and the window from kT -
// kDay to kT + kDay. `low` and `high` sit exactly on a corner of both and must be found. The
// unnamed ones each break a single condition: amount, time, kind or coin.
TEST_F(Transfers, LookAlikesAreWithinFivePercentAndADayEitherSide) {
  constexpr int64_t kDay = 86'400'000;
  const int64_t low = create(movement("Deposit", "95", {{"to_exchange_id", a}, {"occurred_at", kT - kDay}}));
  const int64_t high = create(movement("Deposit", "105", {{"to_exchange_id", b}, {"occurred_at", kT + kDay}}));
  create(movement("Deposit", "94.99", {{"to_exchange_id", a}}));
  create(movement("Deposit", "105.01", {{"to_exchange_id", a}}));
  create(movement("Deposit", "100", {{"to_exchange_id", a}, {"occurred_at", kT + kDay + 1}}));
  create(movement("Deposit", "100", {{"to_exchange_id", a}, {"occurred_at", kT - kDay - 1}}));
  create(movement("Withdrawal", "100", {{"from_exchange_id", a}}));
  create(movement("Deposit", "100", {{"to_exchange_id", a}, {"asset_id", eth}}));
  const int64_t same = create(movement("Deposit", "100", {{"to_exchange_id", a}}));

  const json typed = movement("Deposit", "100");  // not validated: no venue is needed
  // Sorted from newest to oldest: a day later, the same moment, a day earlier.
  EXPECT_THAT(ids_of(ok("similar_transfers", {{"transfer", typed}})), ElementsAre(high, same, low));
  // While a movement is being edited it would always resemble itself, so its own id is left out.
  EXPECT_THAT(ids_of(ok("similar_transfers", {{"transfer", typed}, {"editing", same}})), ElementsAre(high, low));
  // The amount may be half typed when this is asked, so text that does not read, and zero, give an
  // empty list and no error.
  for (const char* amount : {"abc", "0", "-0", ""}) {
    EXPECT_EQ(ok("similar_transfers", {{"transfer", movement("Deposit", amount)}}), ojson::array()) << amount;
  }
  // A band that no longer fits the decimal type is no answer rather than an error.
  EXPECT_EQ(ok("similar_transfers", {{"transfer", movement("Deposit", "79000000000000000000000000000")}}),
            ojson::array());

  // Adjustments compare as absolute values.
  const int64_t minus = create(movement("Adjustment", "-1", {{"occurred_at", kT + 7}}));
  // The stored -1 counts as 1, and 5 percent either side of 1.04 is 0.988 to 1.092, so it matches.
  // The deposits around the same moment are another kind and do not interfere.
  EXPECT_THAT(ids_of(ok("similar_transfers", {{"transfer", movement("Adjustment", "1.04")}})), ElementsAre(minus));
}

TEST_F(Transfers, LookAlikesExamineOnlyTheNewestTwoHundredInTheWindow) {
  // The one that matches is the oldest of 201 in the window: the cap comes before the band.
  std::vector<trevla::NewTransfer> many{deposit_of("100", kT - 1000, a)};
  // These 200 are all newer than the match and fill the cap, though an amount of 1 is far outside
  // the band around 100.
  for (int i = 0; i < 200; ++i) many.push_back(deposit_of("1", kT + i, a));
  const auto ids = insert_many(many);
  EXPECT_EQ(ok("similar_transfers", {{"transfer", movement("Deposit", "100")}}), ojson::array());
  // With one newer deposit left out as the one being edited, 200 remain and the oldest is examined
  // after all. The exclusion therefore comes before the cap.
  EXPECT_THAT(ids_of(ok("similar_transfers", {{"transfer", movement("Deposit", "100")}, {"editing", ids[5]}})),
              ElementsAre(ids[0]));
}

// ---- cost basis and uncovered arrivals

class Uncovered : public Transfers {
 protected:
  // A second currency to price arrivals in, different from the USDT that the pairs are quoted in.
  Uncovered() { eur = make_asset("EUR", "Fiat"); }

  // One step of a pair's history: a trade ('B'uy, 'S'ell; `value` is the gross amount, `id` the
  // trade id) or a movement ('D'eposit, 'O'pening, 'A'irdrop, 'W'ithdrawal without a basis; 'P'
  // a deposit priced in the quote at `value`, 'E' one priced in EUR).
  struct Step {
    // One of the letters listed above. play() and the replay in the random test both interpret it,
    // so a new letter has to be added in both.
    char what;
    int64_t at;
    std::string quantity;
    // For a trade this is the total for the whole quantity, not the price of one coin.
    std::string value = "";
    // Unique within one history and below 1000, because play() adds a thousand per coin. It
    // decides the order of trades at the same moment.
    int64_t id = 0;
  };

  // Plays `steps` on a fresh coin against USDT; returns the coin.
  int64_t play(const std::vector<Step>& steps) {
    // A new coin for each history keeps the cases apart, although they share one journal and the
    // same few moments.
    const int64_t coin = make_asset(fmt::format("X{}", ++coins_));
    const int64_t pair = make_pair(coin, usdt);
    for (const auto& s : steps) {
      if (s.what == 'B' || s.what == 'S') {
        // Written straight into the table so that the test chooses the trade's id, which settles
        // ties at one moment. The price is always '1' and need not agree with the gross amount, so
        // the expected proceeds hold only if they come from the gross amount.
        exec(
            fmt::format("INSERT INTO spot_trades (id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, "
                        "gross_amount, fee_amount, created_at, updated_at, recorded_by) VALUES ({0}, 'trade-{0}', {1}, "
                        "{2}, '{3}', {4}, '{5}', '1', '{6}', '0', 1, 1, 'HAND')",
                        coins_ * 1000 + s.id, pair, a, s.what == 'B' ? "BUY" : "SELL", s.at, s.quantity, s.value));
        continue;
      }
      const char* kind = s.what == 'O'   ? "Opening"
                         : s.what == 'A' ? "Airdrop"
                         : s.what == 'W' ? "Withdrawal"
                                         : "Deposit";
      json t = movement(kind, s.quantity, {{"asset_id", coin}, {"occurred_at", s.at}});
      // Airdrops land at Beta and the other arrivals at Alpha, so the venue in the answer can be
      // checked as well.
      t[s.what == 'W' ? "from_exchange_id" : "to_exchange_id"] = s.what == 'A' ? b : a;
      if (s.what == 'P' || s.what == 'E') {
        t["cost_basis_price"] = s.value;
        // 'P' is priced in the pair's own quote and so counts as cover, while 'E' is priced in a
        // currency this pair does not use.
        t["cost_basis_asset_id"] = s.what == 'P' ? usdt : eur;
      }
      create(t);
    }
    return coin;
  }
  // "Kind@moment venue amount: quantity for proceeds by" per row; "rest: quantity for proceeds" for the residue.
  std::vector<std::string> lines(int64_t coin) {
    std::vector<std::string> out;
    for (const auto& r : ok("uncovered_arrivals", {{"assetId", coin}, {"quoteAssetId", usdt}})) {
      if (r["transfer_id"].is_null()) {
        // The two attributed figures are taken from the reply itself, so this comparison pins the
        // nulls and the set of keys. The figures are checked through the text pushed below.
        EXPECT_EQ(r, ojson({{"transfer_id", nullptr},
                            {"kind", nullptr},
                            {"occurred_at", nullptr},
                            {"venue", nullptr},
                            {"amount", nullptr},
                            {"attributed_quantity", r["attributed_quantity"]},
                            {"attributed_proceeds", r["attributed_proceeds"]},
                            {"recorded_by", nullptr}}));
        out.push_back(fmt::format("rest: {} for {}", r["attributed_quantity"].get<std::string>(),
                                  r["attributed_proceeds"].get<std::string>()));
      } else {
        out.push_back(fmt::format("{}@{} {} {}: {} for {} by {}", r["kind"].get<std::string>(),
                                  r["occurred_at"].get<int64_t>(), r["venue"].get<std::string>(),
                                  r["amount"].get<std::string>(), r["attributed_quantity"].get<std::string>(),
                                  r["attributed_proceeds"].get<std::string>(), r["recorded_by"].get<std::string>()));
      }
    }
    return out;
  }

  // Counts the coins made so far; it supplies both the symbols X1, X2 and so on, and the thousands
  // of the trade ids.
  int coins_ = 0;
  int64_t eur = 0;
};

// Purchases and arrivals priced in the quote form a pool that covers sales. What a sale takes
// beyond the pool is assigned to unpriced arrivals no later than the sale, the oldest first, and
// what is still left becomes the "rest" line. The proceeds are shared out at the sale's gross
// amount per coin.
TEST_F(Uncovered, SalesWithoutCoverAreAttributedToEarlierArrivalsFirstInFirstOut) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  // Traced for the fourth case: the sale of 0.5 for 5 takes half of the deposit at 30. The sale of
  // 2 for 40, at 20 a coin, takes its other half for 10, the deposit at 31 for 20, and leaves 0.5
  // for 10. The first deposit thus ends at 1 for 15.
  const std::vector<Case> cases = {
      {"deposit before the sale",
       {{'D', 10, "5"}, {'B', 20, "1", "100", 1}, {'S', 30, "3", "300", 2}},
       {"Deposit@10 Alpha 5: 2 for 200 by Hand"}},
      {"deposit after the sale",
       {{'B', 20, "1", "100", 1}, {'S', 30, "3", "300", 2}, {'D', 40, "5"}},
       {"rest: 2 for 200"}},
      {"two deposits, the older first",
       {{'O', 10, "1"}, {'A', 11, "1"}, {'S', 30, "1.5", "30", 1}},
       {"Opening@10 Alpha 1: 1 for 20 by Hand", "Airdrop@11 Beta 1: 0.5 for 10 by Hand"}},
      {"an arrival at the sale's moment counts, a later one only for later sales",
       {{'D', 30, "1"}, {'S', 30, "0.5", "5", 1}, {'D', 31, "1"}, {'S', 40, "2", "40", 2}},
       {"Deposit@30 Alpha 1: 1 for 15 by Hand", "Deposit@31 Alpha 1: 1 for 20 by Hand", "rest: 0.5 for 10"}},
      {"a purchase at the sale's millisecond covers it only with the smaller id",
       {{'B', 30, "1", "10", 1}, {'S', 30, "1", "10", 2}},
       {}},
      {"a purchase at the sale's millisecond with the larger id does not",
       {{'S', 30, "1", "10", 1}, {'B', 30, "1", "10", 2}},
       {"rest: 1 for 10"}},
      {"a priced arrival at the sale's very moment comes after it",
       {{'P', 30, "1", "9"}, {'S', 30, "1", "10", 1}, {'P', 29, "0.25", "9"}, {'S', 40, "0.5", "5", 2}},
       {"rest: 0.75 for 7.5"}},
      {"a deposit priced in EUR neither covers nor is a candidate",
       {{'E', 10, "5", "30000"}, {'S', 20, "2", "2", 1}},
       {"rest: 2 for 2"}},
      {"nothing uncovered: arrivals are not listed",
       {{'D', 10, "5"}, {'P', 11, "1", "3"}, {'B', 12, "1", "2", 1}, {'S', 20, "2", "6", 2}},
       {}},
      {"withdrawals take no part; proceeds keep exact digits",
       {{'W', 5, "1"}, {'D', 10, "1"}, {'S', 20, "3", "1", 1}},
       {"Deposit@10 Alpha 1: 1 for 0.3333333333333333333333333333 by Hand",
        "rest: 2 for 0.6666666666666666666666666666"}},
      {"an unpriced arrival after the sale explains nothing; later purchases cover later sales",
       {{'B', 10, "1", "1", 1}, {'S', 20, "2", "4", 2}, {'D', 25, "3"}, {'B', 30, "1", "1", 3}, {'S', 40, "1", "7", 4}},
       {"rest: 1 for 2"}},
  };
  for (const auto& c : cases) {
    // Exact text is compared, digits included. For 3 coins sold for 1, the unit is rounded to 28
    // threes before it is multiplied, so the rest of 2 ends in a 6 and not in a 7.
    EXPECT_EQ(lines(play(c.steps)), c.expected) << c.name;
  }
}

TEST_F(Uncovered, TheAnswerIsThePlainReplayAndWalk) {
  // Random histories on a coarse grid of moments (trades and arrivals often share one), worked
  // out here the plain way: every event sorted, every sale's walk from the oldest candidate.
  using trevla::Decimal;
  // The fixed seed repeats the same histories on each run, so a failing round can be reproduced.
  std::mt19937_64 rng(17);
  int attributed = 0, residues = 0;
  for (int round = 0; round < 8; ++round) {
    std::vector<Step> steps;
    int trade_id = 0;
    for (int k = 0; k < 40; ++k) {
      // 'S' is listed twice, so sales are drawn twice as often as any other step and regularly
      // exceed the cover.
      static constexpr char kWhat[] = {'B', 'S', 'S', 'D', 'O', 'A', 'P', 'E', 'W'};
      // Forty steps share twelve moments, which makes ties frequent; those are where the ordering
      // rules matter.
      Step s{kWhat[rng() % 9], 10 * static_cast<int64_t>(1 + rng() % 12),
             fmt::format("{}.{}", 1 + rng() % 4, rng() % 100)};
      if (s.what == 'B' || s.what == 'S') {
        s.value = std::to_string(1 + rng() % 500);
        // Rises with the order of the steps, so at one moment the trade that was written earlier
        // also sorts first.
        s.id = ++trade_id;
      } else if (s.what == 'P' || s.what == 'E') {
        s.value = std::to_string(1 + rng() % 50);
      }
      steps.push_back(s);
    }

    struct Event {
      int64_t at;
      int cls;  // trades first at one moment
      // The trade id for trades and the step's position for priced arrivals; play() writes the
      // movements in that same order.
      int64_t order;
      Decimal qty, gross;
      bool sale;
    };
    struct Arrival {
      int64_t at;
      size_t order;
      char what;
      // `amount` stays as it arrived because the answer shows it, while `capacity` shrinks as
      // sales draw on the arrival.
      Decimal amount, capacity, qty, proceeds;
    };
    std::vector<Event> events;
    std::vector<Arrival> candidates;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      const Decimal qty = trevla::parse_decimal(s.quantity);
      if (s.what == 'B' || s.what == 'S') {
        events.push_back({s.at, 0, s.id, qty, trevla::parse_decimal(s.value), s.what == 'S'});
      } else if (s.what == 'P') {
        // A priced arrival adds cover just as a purchase does, but class 1 puts it after the
        // trades of the same moment. It therefore cannot cover a sale at its own millisecond.
        events.push_back({s.at, 1, static_cast<int64_t>(i), qty, Decimal(), false});
      } else if (s.what == 'D' || s.what == 'O' || s.what == 'A') {
        // 'E' and 'W' reach neither list: an arrival priced in EUR is no cover and no candidate,
        // and a withdrawal takes no part.
        candidates.push_back({s.at, i, s.what, qty, qty, Decimal(), Decimal()});
      }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) {
      return std::tie(x.at, x.cls, x.order) < std::tie(y.at, y.cls, y.order);
    });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Arrival& x, const Arrival& y) { return std::tie(x.at, x.order) < std::tie(y.at, y.order); });
    Decimal covered, rest_qty, rest_proceeds;
    for (const auto& e : events) {
      if (!e.sale) {
        covered = covered + e.qty;
        continue;
      }
      // Taking the smaller of the two keeps the cover from going below zero. What one sale uses up
      // is gone for the later ones.
      const Decimal used = std::min(e.qty, covered);
      Decimal remaining = e.qty - used;
      covered = covered - used;
      if (!(remaining > Decimal())) continue;
      // Divided once and then multiplied by each share, in this order. The division rounds, so
      // another order could change the last digits and the text compared below.
      const Decimal unit = e.gross / e.qty;
      for (auto& c : candidates) {
        if (!(remaining > Decimal())) break;
        // An arrival at the very moment of the sale still counts, because just the later ones are
        // passed over. Emptied arrivals are passed over too.
        if (c.at > e.at || !(c.capacity > Decimal())) continue;
        const Decimal take = std::min(remaining, c.capacity);
        c.capacity = c.capacity - take;
        c.qty = c.qty + take;
        c.proceeds = c.proceeds + take * unit;
        remaining = remaining - take;
      }
      // What no arrival could explain is added up over all sales of the history, so there is at
      // most one "rest" line.
      rest_qty = rest_qty + remaining;
      rest_proceeds = rest_proceeds + remaining * unit;
    }
    std::vector<std::string> expected;
    for (const auto& c : candidates) {
      if (!(c.qty > Decimal())) continue;
      const char* kind = c.what == 'O' ? "Opening" : c.what == 'A' ? "Airdrop" : "Deposit";
      expected.push_back(fmt::format("{}@{} {} {}: {} for {} by Hand", kind, c.at, c.what == 'A' ? "Beta" : "Alpha",
                                     c.amount.to_string(), c.qty.to_string(), c.proceeds.to_string()));
    }
    // Counted before the residue line is added, so that a round with nothing but a residue does
    // not count as attributed.
    attributed += expected.empty() ? 0 : 1;
    if (rest_qty > Decimal()) {
      ++residues;
      expected.push_back(fmt::format("rest: {} for {}", rest_qty.to_string(), rest_proceeds.to_string()));
    }
    EXPECT_EQ(lines(play(steps)), expected) << "round " << round;
  }
  // Guards against a test that compares empty lists: the random histories must have produced
  // enough of both kinds of line.
  EXPECT_GE(attributed, 4);
  EXPECT_GE(residues, 2);
}

// One deposit of 2 and one sale of 1 for 50, followed through each state of the deposit's price:
// none, in the pair's quote, in another currency, and none again.
TEST_F(Uncovered, APricedArrivalLeavesTheCandidatesAndCoversLaterSales) {
  const int64_t coin = play({{'D', 10, "2"}, {'S', 20, "1", "50", 1}});
  // The coin has a single movement, so its id can be found through the asset alone.
  const int64_t deposit = query_int(fmt::format("SELECT id FROM transfers WHERE asset_id = {}", coin));
  EXPECT_THAT(lines(coin), ElementsAre("Deposit@10 Alpha 2: 1 for 50 by Hand"));

  EXPECT_EQ(ok("set_transfer_cost_basis",
               {{"basis", {{"transfer_id", deposit}, {"price", "2000"}, {"quote_asset_id", usdt}}}}),
            nullptr);
  EXPECT_EQ(ok("set_transfer_cost_basis",
               {{"basis", {{"transfer_id", deposit}, {"price", "2100.0"}, {"quote_asset_id", usdt}}}}),
            nullptr);
  // The price was set twice, and one point remains with the second price: setting replaces the
  // earlier point and does not add to it.
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("X1/USDT 10 2100")));
  EXPECT_EQ(column(deposit, "cost_basis_price"), "2100");
  // The deposit of 2 at moment 10 now covers the sale of 1 at moment 20, so nothing is left to
  // explain.
  EXPECT_THAT(lines(coin), IsEmpty());

  // Priced in another asset: not a candidate, and no cover on this pair either.
  EXPECT_EQ(ok("set_transfer_cost_basis",
               {{"basis", {{"transfer_id", deposit}, {"price", "1900"}, {"quote_asset_id", eur}}}}),
            nullptr);
  EXPECT_THAT(derived_points(), ElementsAre("X1/EUR 10 1900"));
  EXPECT_THAT(lines(coin), ElementsAre("rest: 1 for 50"));

  EXPECT_EQ(ok("clear_transfer_cost_basis", {{"id", deposit}}), nullptr);
  EXPECT_THAT(derived_points(), IsEmpty());
  EXPECT_EQ(column(deposit, "cost_basis_price"), "NULL");
  EXPECT_EQ(column(deposit, "cost_basis_asset_id"), "NULL");
  EXPECT_EQ(column(deposit, "cost_basis_by"), "NULL");
  // The same line as at the start: clearing restores the deposit as a candidate and leaves no
  // trace of the prices in between.
  EXPECT_THAT(lines(coin), ElementsAre("Deposit@10 Alpha 2: 1 for 50 by Hand"));
}

TEST_F(Uncovered, SettingAndClearingACostBasisRefusesBeforeWriting) {
  const int64_t out = create(movement("Withdrawal", "1", {{"from_exchange_id", a}}));
  const int64_t in = create(movement("Deposit", "1", {{"to_exchange_id", a}}));
  // Builds the arguments so that each check below differs in just the id, the price or the quote.
  auto basis = [](int64_t id, const std::string& price, int64_t quote) {
    return json{{"basis", {{"transfer_id", id}, {"price", price}, {"quote_asset_id", quote}}}};
  };
  EXPECT_EQ(err("set_transfer_cost_basis", basis(out, "1", usdt))["message"],
            "validation error: only coins arriving from outside can be given a cost basis");
  EXPECT_EQ(err("set_transfer_cost_basis", basis(in, "0", usdt))["message"],
            "validation error: a cost basis must be greater than zero");
  EXPECT_EQ(err("set_transfer_cost_basis", basis(in, "-2", usdt))["message"],
            "validation error: a cost basis must be greater than zero");
  EXPECT_EQ(err("set_transfer_cost_basis", basis(in, "", usdt))["message"], "validation error: amount is empty");
  // Unlike create_transfer, which keeps such a price on the row without making a point, this
  // command refuses it.
  EXPECT_EQ(err("set_transfer_cost_basis", basis(in, "5", btc))["message"],
            "validation error: a coin cannot be priced in itself");
  EXPECT_EQ(err("set_transfer_cost_basis", basis(999, "5", usdt))["message"], "not found: transfer 999");
  const ojson fk = err("set_transfer_cost_basis", basis(in, "5", 4242));
  // An unknown quote asset is caught by the foreign key during the write, and the checks below
  // show that neither the row nor the price points kept any of it.
  EXPECT_EQ(fk["message"], "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(column(in, "cost_basis_price"), "NULL");
  EXPECT_THAT(derived_points(), IsEmpty());

  EXPECT_EQ(err("clear_transfer_cost_basis", {{"id", 999}})["message"], "not found: transfer 999");
  // Any kind, with or without a basis.
  EXPECT_EQ(ok("clear_transfer_cost_basis", {{"id", out}}), nullptr);

  // Set on an imported deposit: the basis is the user's, the movement stays the import's.
  trevla::NewTransfer imported = deposit_of("3", kT, b);
  imported.external_id = "tx-1";
  {
    auto g = db().lock();
    trevla::sql::Transaction tx(g);
    trevla::insert_transfer(g.handle(), imported, true);
    tx.commit();
  }
  const int64_t id = query_int("SELECT id FROM transfers WHERE external_id = 'tx-1'");
  // The import gave no price, so there is no mark for one yet, although the movement itself is
  // marked as imported.
  EXPECT_EQ(column(id, "cost_basis_by"), "NULL");
  EXPECT_EQ(ok("set_transfer_cost_basis", basis(id, "25000", usdt)), nullptr);
  EXPECT_EQ(column(id, "cost_basis_by"), "HAND");
  EXPECT_EQ(column(id, "recorded_by"), "IMPORT");
  const ojson listed = ok("list_transfers", {{"assetId", btc}, {"kind", "Deposit"}, {"from", kT}, {"to", kT}});
  ASSERT_EQ(listed.size(), 2u);
  // Both deposits are at kT, and the imported one was written later, so it is listed first.
  EXPECT_EQ(listed[0]["recorded_by"], "Import");
  EXPECT_EQ(listed[0]["cost_basis_by"], "Hand");
}

// ---- links and proposals

class Links : public Transfers {
 protected:
  // A withdrawal of `coin` from `from` (none: no venue) at `at`.
  int64_t out(int64_t coin, const std::string& amount, int64_t at, std::optional<int64_t> from) {
    // create_transfer refuses a withdrawal without a source, so it is made at Alpha first and
    // given its real venue, or none, by the SQL below.
    const int64_t id =
        create(movement("Withdrawal", amount, {{"asset_id", coin}, {"occurred_at", at}, {"from_exchange_id", a}}));
    set_venue(id, "from_exchange_id", from);
    return id;
  }
  int64_t in(int64_t coin, const std::string& amount, int64_t at, std::optional<int64_t> to) {
    // The same in mirror image: the deposit is made at Beta, then moved to `to` or left without a
    // venue.
    const int64_t id =
        create(movement("Deposit", amount, {{"asset_id", coin}, {"occurred_at", at}, {"to_exchange_id", b}}));
    set_venue(id, "to_exchange_id", to);
    return id;
  }
  // As a deleted venue leaves it.
  void set_venue(int64_t id, const std::string& column, std::optional<int64_t> venue) {
    exec(
        fmt::format("UPDATE transfers SET {} = {} WHERE id = {}", column, venue ? std::to_string(*venue) : "NULL", id));
  }
  // "withdrawal->deposit" per proposal.
  std::vector<std::string> proposals() {
    std::vector<std::string> outp;
    // The order of the reply is kept, as the tests compare the order of proposals too.
    for (const auto& p : ok("proposed_transfer_pairs")) {
      outp.push_back(fmt::format("{}->{}", p["withdrawal_id"].get<int64_t>(), p["deposit_id"].get<int64_t>()));
    }
    return outp;
  }
  std::string pair(int64_t w, int64_t d) { return fmt::format("{}->{}", w, d); }
  int coins_ = 0;
};

TEST_F(Links, ProposalsKeepToTheWindowTheToleranceAndTheVenueRule) {
  // Four days in milliseconds, 4 times 86'400'000.
  constexpr int64_t kWindow = 345'600'000;
  struct Case {
    std::string name;
    int64_t after;
    std::string out_amount, in_amount;
    std::optional<int64_t> from, to;
    bool proposed;
  };
  // Used for the same-venue case, where a coin leaves and arrives at one venue and no move between
  // venues has taken place.
  const int64_t c = make_venue("Gamma");
  const std::vector<Case> cases = {
      {"an hour later, less the network fee", 3'600'000, "1.0", "0.9995", a, b, true},
      {"at the same moment", 0, "1", "1", a, b, true},
      {"four days later exactly", kWindow, "1", "1", a, b, true},
      {"one millisecond too late", kWindow + 1, "1", "1", a, b, false},
      {"one millisecond before", -1, "1", "1", a, b, false},
      {"exactly five percent less", 10, "1", "0.95", a, b, true},
      {"more than five percent less", 10, "1", "0.9499", a, b, false},
      {"larger than what left", 10, "1", "1.0001", a, b, false},
      {"at the same venue", 10, "1", "1", c, c, false},
      {"the withdrawal's venue unknown", 10, "1", "1", std::nullopt, b, true},
      {"the deposit's venue unknown", 10, "1", "1", a, std::nullopt, true},
      {"neither venue known", 10, "1", "1", std::nullopt, std::nullopt, false},
  };
  std::vector<std::string> expected;
  for (const auto& k : cases) {
    // Each case has a coin of its own, so its halves cannot pair with those of an earlier case. At
    // the tolerance, 1 less 0.95 is exactly 0.05 and passes, while 0.9499 falls short by 0.0501
    // and does not.
    const int64_t coin = make_asset(fmt::format("L{}", ++coins_));
    const int64_t w = out(coin, k.out_amount, kT, k.from);
    const int64_t d = in(coin, k.in_amount, kT + k.after, k.to);
    if (k.proposed) expected.push_back(pair(w, d));
    const auto got = proposals();
    // The journal still holds the earlier cases, so the pair is looked for in the list instead of
    // being compared with all of it.
    EXPECT_EQ(std::find(got.begin(), got.end(), pair(w, d)) != got.end(), k.proposed) << k.name;
  }
  // Now the whole list must match, so an unexpected pair or another order would also fail.
  EXPECT_EQ(proposals(), expected);

  const ojson first = ok("proposed_transfer_pairs")[0];
  // The amounts come out in their shortest form: "1.0" was typed and "1" is returned. The
  // difference is what left less what arrived, 1 - 0.9995.
  EXPECT_EQ(first, ojson({{"withdrawal_id", first["withdrawal_id"]},
                          {"deposit_id", first["deposit_id"]},
                          {"asset_symbol", "L1"},
                          {"left_at", kT},
                          {"arrived_at", kT + 3'600'000},
                          {"amount_out", "1"},
                          {"amount_in", "0.9995"},
                          {"difference", "0.0005"},
                          {"from_exchange_name", "Alpha"},
                          {"to_exchange_name", "Beta"}}));
}

// Withdrawals are served from the oldest, each taking the earliest free deposit that fits. For w1
// the 0.96 is 4 percent short and good enough, which leaves the full 1 for w2 and nothing for w3.
TEST_F(Links, FirstFitInDepositOrderAndOneDepositPerWithdrawal) {
  const int64_t w1 = out(btc, "1", kT, a);
  const int64_t w2 = out(btc, "1", kT + 10, a);
  const int64_t w3 = out(btc, "1", kT + 20, a);
  // Another coin's deposit in between is never a candidate.
  in(eth, "1", kT + 25, b);
  const int64_t d3 = in(btc, "0.96", kT + 30, b);
  const int64_t d4 = in(btc, "1", kT + 40, b);
  // w1 takes the first that fits, not the exact one; w3 finds none left.
  EXPECT_THAT(proposals(), ElementsAre(pair(w1, d3), pair(w2, d4)));

  // The answer is the number of links made. Once linked, both halves leave the proposals, so a
  // second call has nothing to do.
  EXPECT_EQ(ok("link_proposed_transfers"), 2);
  EXPECT_THAT(proposals(), IsEmpty());
  EXPECT_EQ(ok("link_proposed_transfers"), 0);
  const ojson links = ok("linked_transfers");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0]["withdrawal_id"], w2);
  // The pair of the earlier withdrawal is listed second. The record has the link's own id and,
  // unlike a proposal, no difference.
  EXPECT_EQ(links[1], ojson({{"id", links[1]["id"]},
                             {"withdrawal_id", w1},
                             {"deposit_id", d3},
                             {"asset_symbol", "BTC"},
                             {"left_at", kT},
                             {"arrived_at", kT + 30},
                             {"amount_out", "1"},
                             {"amount_in", "0.96"},
                             {"from_exchange_name", "Alpha"},
                             {"to_exchange_name", "Beta"}}));

  // Unlinked, the pair is proposed again; a deleted deposit frees its withdrawal.
  EXPECT_EQ(ok("unlink_transfers", {{"id", links[1]["id"]}}), nullptr);
  // Removing the same link twice is an error that names the link, not a silent success.
  EXPECT_EQ(err("unlink_transfers", {{"id", links[1]["id"]}})["message"],
            fmt::format("not found: transfer link {}", links[1]["id"].get<int64_t>()));
  // d4 is still linked to w2 at this point, so one pair alone is open again.
  EXPECT_THAT(proposals(), ElementsAre(pair(w1, d3)));
  EXPECT_EQ(ok("delete_transfer", {{"id", d4}}), nullptr);
  // The other link was removed above, so an empty list shows that deleting d4 took its link along.
  EXPECT_EQ(ok("linked_transfers"), ojson::array());
  const int64_t d5 = in(btc, "1", kT + 50, b);
  EXPECT_THAT(proposals(), ElementsAre(pair(w1, d3), pair(w2, d5)));
  // Deleting a deposit must not touch withdrawals, neither the one it was linked to nor the one
  // that stayed unmatched.
  EXPECT_EQ(query_int(fmt::format("SELECT COUNT(*) FROM transfers WHERE id IN ({}, {})", w2, w3)), 2);

  // A stored amount that does not read fails the proposals before anything is linked.
  exec(fmt::format("UPDATE transfers SET amount = 'lots' WHERE id = {}", w3));
  EXPECT_EQ(err("proposed_transfer_pairs")["message"],
            "validation error: invalid decimal 'lots': Invalid decimal: unknown character");
  EXPECT_EQ(err("link_proposed_transfers")["message"],
            "validation error: invalid decimal 'lots': Invalid decimal: unknown character");
  // w1 and w2 still have deposits that fit, and w3 has none left, yet nothing was linked: one
  // unreadable amount stops the whole run.
  EXPECT_EQ(ok("linked_transfers"), ojson::array());
}

// Compares the program's pairing with a slow, direct version of the rule on 400 random halves,
// including the order in which the pairs are proposed.
TEST_F(Links, TheIndexedSearchProposesWhatTheNestedScanDoes) {
  // Crowded windows: three coins, four venues and none, deposits before, at and after their
  // withdrawals, amounts around the tolerance, written out of time order.
  const std::vector<int64_t> coins = {btc, eth, usdt};
  const std::vector<std::optional<int64_t>> venues = {a, b, make_venue("Gamma"), make_venue("Delta"), std::nullopt};
  constexpr int64_t kWindow = 345'600'000;
  std::mt19937_64 rng(5);
  std::vector<trevla::NewTransfer> list;
  std::vector<std::optional<int64_t>> venue_of;
  for (int i = 0; i < 400; ++i) {
    // Moments on a grid of an eighth of the window, now and then a millisecond off it: equal
    // moments, gaps of exactly the window and one millisecond either side of its ends are common.
    const int64_t at = kT + static_cast<int64_t>(rng() % 25) * (kWindow / 8) + (rng() % 10 == 0 ? 1 : 0);
    trevla::NewTransfer t = deposit_of("1", at, a);
    const bool out = rng() % 2 == 0;
    t.asset_id = coins[rng() % coins.size()];
    // From 0.9400 to 0.9999, with an exact 1 now and then, so the shortfall between two halves
    // falls on both sides of 5 percent.
    t.amount = fmt::format("0.{}", 9400 + static_cast<int>(rng() % 600));
    if (rng() % 10 == 0) t.amount = "1";
    // A venue-less half is written at a venue and then loses it, as a deleted venue leaves it.
    const std::optional<int64_t> venue = venues[rng() % venues.size()];
    if (out) {
      t.kind = trevla::TransferKind::Withdrawal;
      // deposit_of has set a destination, which a withdrawal may not have alongside its source, so
      // it is cleared here.
      t.to_exchange_id.reset();
      t.from_exchange_id = venue.value_or(a);
    } else {
      t.to_exchange_id = venue.value_or(a);
    }
    list.push_back(t);
    venue_of.push_back(venue);
  }
  const auto ids = insert_many(list);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (venue_of[i]) continue;
    // The column to clear depends on the kind: a withdrawal has its venue as the source, a deposit
    // as the destination.
    set_venue(ids[i], list[i].kind == trevla::TransferKind::Withdrawal ? "from_exchange_id" : "to_exchange_id",
              std::nullopt);
  }

  // The rule as a plain nested scan: every deposit from the oldest, the taken ones in a list.
  std::vector<std::string> expected;
  {
    auto g = db().lock();
    // Both lists come from the program's own reader, in its order, so the test compares the
    // matching alone and not the reading of rows.
    const auto ws = trevla::unlinked_transfers_of_kind(g.handle(), trevla::TransferKind::Withdrawal);
    const auto ds = trevla::unlinked_transfers_of_kind(g.handle(), trevla::TransferKind::Deposit);
    const trevla::Decimal tolerance = trevla::parse_decimal("0.05");
    std::vector<int64_t> taken;
    for (const auto& w : ws) {
      for (const auto& d : ds) {
        // A deposit can serve one withdrawal, so those already taken are passed over, as are
        // deposits of another coin.
        if (std::find(taken.begin(), taken.end(), d.id) != taken.end() || d.asset_id != w.asset_id) continue;
        const int64_t gap = d.occurred_at - w.occurred_at;
        if (gap < 0 || gap > kWindow) continue;
        // With both venues known they must differ. Otherwise one of them must still be known; a
        // pair with neither is skipped.
        if (w.venue_id && d.venue_id ? *w.venue_id == *d.venue_id : !w.venue_id && !d.venue_id) continue;
        // The deposit may not exceed the withdrawal, and the shortfall may be up to 5 percent of
        // what left. For 1 that allows 0.95 and refuses 0.9499.
        if (!(d.amount <= w.amount) || !(w.amount > trevla::Decimal()) ||
            !(w.amount - d.amount <= w.amount * tolerance)) {
          continue;
        }
        taken.push_back(d.id);
        expected.push_back(pair(w.id, d.id));
        // The first deposit that fits is taken and the search for this withdrawal ends, even if a
        // closer amount follows.
        break;
      }
    }
  }
  // Makes sure that the random data gave plenty of pairs, as two short or empty lists would agree
  // too easily.
  EXPECT_GT(expected.size(), 50u);
  EXPECT_EQ(proposals(), expected);
}

// Here the limits are checked by the database as the link is written, and the command puts its own
// prefix in front of the database's text.
TEST_F(Links, ALinkJoinsOneWithdrawalToOneDepositOfTheSameCoin) {
  const int64_t w = out(btc, "1", kT, a);
  const int64_t d = in(btc, "1", kT + 1, b);
  const int64_t other = in(btc, "1", kT + 2, b);
  const int64_t eth_in = in(eth, "1", kT + 2, b);
  auto refusal = [&](int64_t wid, int64_t did) {
    return err("link_transfers", {{"withdrawalId", wid}, {"depositId", did}})["message"].get<std::string>();
  };
  const std::string prefix = "validation error: these two cannot be one movement: ";
  // The arguments are swapped, so both halves have the wrong kind; the withdrawal is the one
  // reported.
  EXPECT_EQ(refusal(d, w), prefix + "withdrawal_id must reference a WITHDRAWAL");
  // The same movement on both sides passes the check of the withdrawal and fails the one of the
  // deposit.
  EXPECT_EQ(refusal(w, w), prefix + "deposit_id must reference a DEPOSIT");
  EXPECT_EQ(refusal(w, eth_in), prefix + "the two halves must be the same asset");
  // No movement has this id, and the refusal comes from the foreign key, not from the checks of
  // kind or coin.
  EXPECT_EQ(refusal(w, 9999), prefix + "FOREIGN KEY constraint failed");
  const ojson link = ok("link_transfers", {{"withdrawalId", w}, {"depositId", d}});
  ASSERT_TRUE(link.is_number());
  // `other` would fit by coin and kind, and is refused just because w is already joined to d.
  EXPECT_EQ(refusal(w, other), prefix + "UNIQUE constraint failed: transfer_links.withdrawal_id");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transfer_links"), 1);

  // Deleting the withdrawal takes the link with it and leaves the deposit.
  EXPECT_EQ(ok("delete_transfer", {{"id", w}}), nullptr);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transfer_links"), 0);
  EXPECT_EQ(query_int(fmt::format("SELECT COUNT(*) FROM transfers WHERE id = {}", d)), 1);
}

}  // namespace
