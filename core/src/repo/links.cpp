#include "repo/links.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <unordered_map>

#include "api_error.h"
#include "db/sql.h"

namespace trevla {

namespace {

// The statement of each half, fixed: no part of it ever comes from an argument. The rows are put
// in order here rather than by the engine: walking the time index fetches every movement of the
// journal row by row, where one pass over the table and a sort of the few that qualify cost a
// fraction of it.
constexpr std::string_view kUnlinkedWithdrawals =
    "SELECT t.id, t.asset_id, t.occurred_at, t.amount, t.from_exchange_id FROM transfers t "
    "WHERE t.kind = ?1 AND t.id NOT IN (SELECT withdrawal_id FROM transfer_links)";
constexpr std::string_view kUnlinkedDeposits =
    "SELECT t.id, t.asset_id, t.occurred_at, t.amount, t.to_exchange_id FROM transfers t "
    "WHERE t.kind = ?1 AND t.id NOT IN (SELECT deposit_id FROM transfer_links)";

// The symbols of the coins and the names of the venues, read once: thousands of movements are
// named from memory instead of joining the two small tables on every row. A coin that is not
// there drops the row, as the inner join on it would; a venue that is not there has no name.
struct Names {
  std::unordered_map<int64_t, std::string> symbols;
  std::unordered_map<int64_t, std::string> venues;

  explicit Names(sqlite3* db) {
    sql::Stmt coins(db, "SELECT id, symbol FROM assets");
    while (coins.step()) symbols.emplace(coins.int64(0), coins.text(1));
    sql::Stmt places(db, "SELECT id, name FROM exchanges");
    while (places.step()) venues.emplace(places.int64(0), places.text(1));
  }
  const std::string* symbol(int64_t asset) const {
    const auto it = symbols.find(asset);
    return it == symbols.end() ? nullptr : &it->second;
  }
  std::optional<std::string> venue(std::optional<int64_t> id) const {
    if (!id) return std::nullopt;
    const auto it = venues.find(*id);
    return it == venues.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// `items` reordered so that `before(key(a), key(b))` holds, ties kept in their order: the small
// keys are sorted and each record moved once, where sorting the records would move them over
// and over.
template <typename T, typename KeyFn, typename Before>
std::vector<T> in_order(std::vector<T> items, KeyFn key, Before before) {
  using Key = decltype(key(items.front()));
  std::vector<std::pair<Key, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(key(items[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) { return before(x.first, y.first); });
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& k : keys) out.push_back(std::move(items[k.second]));
  return out;
}

// Either venue known and the two different; two unknown venues say nothing about a move.
bool venues_differ(const UnlinkedMovement& w, const UnlinkedMovement& d) {
  if (w.venue_id && d.venue_id) return *w.venue_id != *d.venue_id;
  return w.venue_id.has_value() || d.venue_id.has_value();
}

// Not larger than what left and at most 5 % smaller, both ends included.
bool amounts_fit(const UnlinkedMovement& w, const UnlinkedMovement& d, const Decimal& tolerance) {
  if (!(d.amount <= w.amount) || !(w.amount > Decimal())) return false;
  const auto gap = w.amount.checked_sub(d.amount);
  const auto allowed = w.amount.checked_mul(tolerance);
  return gap && allowed && *gap <= *allowed;
}

}  // namespace

std::vector<UnlinkedMovement> unlinked_transfers_of_kind(sqlite3* db, TransferKind kind) {
  std::string_view query;
  if (kind == TransferKind::Withdrawal) {
    query = kUnlinkedWithdrawals;
  } else if (kind == TransferKind::Deposit) {
    query = kUnlinkedDeposits;
  } else {
    throw ApiError::validation("only withdrawals and deposits are halves of a movement");
  }
  const Names names(db);
  sql::Stmt st(db, query);
  st.bind(1, transfer_kind_stored(kind));
  std::vector<UnlinkedMovement> out;
  while (st.step()) {
    UnlinkedMovement m;
    m.asset_id = st.int64(1);
    const std::string* symbol = names.symbol(m.asset_id);
    if (symbol == nullptr) continue;
    m.id = st.int64(0);
    m.asset_symbol = *symbol;
    m.occurred_at = st.int64(2);
    m.amount = parse_decimal(st.text(3));
    m.venue_id = st.opt_int64(4);
    m.venue_name = names.venue(m.venue_id);
    out.push_back(std::move(m));
  }
  return in_order(
      std::move(out), [](const UnlinkedMovement& m) { return std::make_pair(m.occurred_at, m.id); },
      std::less<>());
}

std::vector<ProposedTransferPair> propose_transfer_pairs(Db& db) {
  auto g = db.lock();
  const Decimal tolerance = parse_decimal("0.05");
  const auto withdrawals = unlinked_transfers_of_kind(g.handle(), TransferKind::Withdrawal);
  const auto deposits = unlinked_transfers_of_kind(g.handle(), TransferKind::Deposit);

  // The deposits of each coin, in deposit order (by moment): a withdrawal's search starts at its
  // coin's first deposit not earlier than it and ends past the window. Every deposit it skips
  // could not qualify, so the first fit is the one a scan of all deposits would find.
  std::unordered_map<int64_t, std::vector<size_t>> by_coin;
  for (size_t i = 0; i < deposits.size(); ++i) by_coin[deposits[i].asset_id].push_back(i);
  std::vector<bool> taken(deposits.size(), false);

  std::vector<ProposedTransferPair> out;
  for (const auto& w : withdrawals) {
    const auto coin = by_coin.find(w.asset_id);
    if (coin == by_coin.end()) continue;
    const auto& list = coin->second;
    auto it = std::lower_bound(list.begin(), list.end(), w.occurred_at,
                               [&](size_t i, int64_t at) { return deposits[i].occurred_at < at; });
    for (; it != list.end(); ++it) {
      const UnlinkedMovement& d = deposits[*it];
      // d.occurred_at >= w.occurred_at here, so the difference cannot wrap below zero.
      if (static_cast<uint64_t>(d.occurred_at) - static_cast<uint64_t>(w.occurred_at) >
          static_cast<uint64_t>(kProposalWindowMillis)) {
        break;
      }
      if (taken[*it] || !venues_differ(w, d) || !amounts_fit(w, d, tolerance)) continue;
      taken[*it] = true;
      out.push_back(ProposedTransferPair{w.id, d.id, w.asset_symbol, w.occurred_at, d.occurred_at, w.amount, d.amount,
                                         w.amount - d.amount, w.venue_name, d.venue_name});
      break;
    }
  }
  return out;
}

std::vector<LinkedTransfers> linked_transfers(Db& db) {
  auto g = db.lock();
  // From the links outwards (CROSS JOIN keeps that order): the engine would otherwise walk every
  // movement by the time index to find the few that are linked. The names come from memory and
  // the order is put in here.
  const Names names(g.handle());
  auto st = sql::Stmt::cached(g,
                              "SELECT l.id, w.id, d.id, w.asset_id, w.occurred_at, d.occurred_at, w.amount, d.amount, "
                              "w.from_exchange_id, d.to_exchange_id FROM transfer_links l "
                              "CROSS JOIN transfers w ON w.id = l.withdrawal_id "
                              "CROSS JOIN transfers d ON d.id = l.deposit_id");
  std::vector<LinkedTransfers> out;
  while (st.step()) {
    const std::string* symbol = names.symbol(st.int64(3));
    if (symbol == nullptr) continue;
    LinkedTransfers l;
    l.id = st.int64(0);
    l.withdrawal_id = st.int64(1);
    l.deposit_id = st.int64(2);
    l.asset_symbol = *symbol;
    l.left_at = st.int64(4);
    l.arrived_at = st.int64(5);
    l.amount_out = st.text(6);
    l.amount_in = st.text(7);
    l.from_exchange_name = names.venue(st.opt_int64(8));
    l.to_exchange_name = names.venue(st.opt_int64(9));
    out.push_back(std::move(l));
  }
  return in_order(std::move(out), [](const LinkedTransfers& l) { return l.left_at; }, std::greater<>());
}

}  // namespace trevla
