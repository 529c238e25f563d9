/*
 * Turns a mapped table of deposits or withdrawals into rows, then previews them or writes them as
 * transfers. movement_rows gives each line that isn't blank either a row or a problem. The preview
 * and the writer then take the rows through the same steps in the same order: check_movement_row
 * first, then a search for a hand-typed twin. Both start from the ids already recorded and add the
 * id of each row they accept, so a repeat within the file counts as a duplicate. A change to the
 * order in one must be made in the other, or the preview will promise what the commit doesn't do.
 */
#include "services/import_movements.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "api_error.h"
#include "db/assets.h"
#include "db/import_assets.h"
#include "db/spot_trades.h"
#include "db/sql.h"
#include "db/transfers.h"
#include "helpers.h"
#include "services/import/columns.h"
#include "services/import/text.h"

namespace trevla {

namespace {

// Compared with whole words, and one hit outweighs any completion word: "not completed" is
// refused.
constexpr std::array<std::string_view, 11> kRefusalWords{"not",      "pending",  "cancelled", "canceled",
                                                         "failed",   "failure",  "rejected",  "refused",
                                                         "reversed", "processing", "review"};
// Compared as prefixes, so "successfully" counts through "success"; "unconfirmed" does not start
// with "confirmed" and so doesn't count.
constexpr std::array<std::string_view, 9> kCompletionWords{"completed", "complete", "success",   "successful", "succeeded",
                                                           "finished",  "done",     "confirmed", "ok"};

bool is_blank_row(const TableRow& row) {
  for (const auto& c : row)
    if (!trim_unicode(c).empty()) return false;
  return true;
}

// Judges the text without parsing it: "0.00" and "-0" are zero, "0.01" is not. Empty text would
// pass as well, so the caller rules it out first.
bool is_zero_fee(std::string_view t) {
  for (char c : t)
    if (c != '0' && c != '.' && c != '+' && c != '-' && c != ' ') return false;
  return true;
}

// Runs of letters and digits; bytes of other scripts count as letters.
std::vector<std::string> words_of(const std::string& lowered) {
  std::vector<std::string> out;
  std::string cur;
  for (unsigned char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c >= 0x80) {
      cur += static_cast<char>(c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// A status needs at least one completion word and no refusal word. "Completed (2/2)" gives the
// words completed, 2, 2 and passes; a status with words from neither list is not completed.
bool status_completed(std::string_view cell) {
  bool completed = false;
  for (const std::string& w : words_of(lower_text(cell))) {
    if (std::find(kRefusalWords.begin(), kRefusalWords.end(), w) != kRefusalWords.end()) return false;
    for (std::string_view c : kCompletionWords)
      if (w.starts_with(c)) completed = true;
  }
  return completed;
}

std::optional<Decimal> decimal_of(std::string_view text) {
  try {
    return parse_decimal(text);
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

// A row without an id of its own gets one made from its cells and a running count. Two equal rows
// of BTC and 1 become "csv:BTC|1#1" and "csv:BTC|1#2", so both are kept, while importing the same
// file again yields the same ids and finds them recorded. Changing this format would make rows
// already imported look new.
std::string row_id(const TableRow& row, std::string_view own, std::unordered_map<std::string, uint64_t>& seen) {
  if (!own.empty()) return std::string(own);
  std::string joined;
  for (size_t k = 0; k < row.size(); ++k) {
    if (k) joined += '|';
    joined += row[k];
  }
  const uint64_t n = ++seen[joined];
  return fmt::format("csv:{}#{}", joined, n);
}

}  // namespace

MovementRows movement_rows(const Table& table, const Mapping& mapping) {
  MovementRows out;
  const RoleReader r(mapping);
  std::unordered_map<std::string, uint64_t> seen;
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    if (is_blank_row(row)) continue;
    const auto problem = [&](std::string reason) { out.problems.push_back({line, std::move(reason)}); };

    const std::string_view status = r.cell(row, ColumnRole::Status);
    // Only a stated status can refuse a row; an unmapped column or an empty cell lets it through.
    if (r.column(ColumnRole::Status) >= 0 && !status.empty() && !status_completed(status)) {
      problem(fmt::format("'{}' is not a completed movement", shown_text(status)));
      continue;
    }
    const auto at = r.time(row, ColumnRole::Time);
    if (!at) {
      problem(fmt::format("cannot read the time '{}'", shown_text(r.cell(row, ColumnRole::Time))));
      continue;
    }
    RoleText amount = r.text(row, ColumnRole::Quantity);
    std::string coin = upper_text(r.cell(row, ColumnRole::Asset));
    // The coin column comes first; a symbol found with the amount only fills in when that column
    // is empty.
    if (coin.empty() && amount.symbol) coin = *amount.symbol;
    if (coin.empty()) {
      problem("cannot tell which coin this is; name the coin column");
      continue;
    }
    MovementRow m;
    RoleText paid = r.text(row, ColumnRole::Paid);
    if (!paid.number.empty()) {
      std::string paid_asset = upper_text(r.cell(row, ColumnRole::PaidAsset));
      if (paid_asset.empty() && paid.symbol) paid_asset = *paid.symbol;
      const auto paid_value = decimal_of(paid.number);
      const auto amount_value = decimal_of(amount.number);
      std::optional<Decimal> price;
      // Both values must be above zero, which also keeps the division below from dividing by zero.
      if (paid_value && amount_value && paid_value->signum() > 0 && amount_value->signum() > 0 && !paid_asset.empty()) {
        try {
          // The total paid becomes a price per coin: 100 paid for 3 gives 33.333333333333.
          price = (*paid_value / *amount_value).round_half_even(12);
        } catch (const DecimalOverflow&) {
        }
      }
      // An overflow in the division ends here too. The row is refused rather than taken without
      // its cost basis.
      if (!price) {
        problem(fmt::format("cannot read what was paid: '{}'", shown_text(paid.number)));
        continue;
      }
      m.cost_basis = std::make_pair(price->to_string(), paid_asset);
    }
    RoleText fee = r.text(row, ColumnRole::Fee);
    if (!fee.number.empty()) {
      // A zero fee keeps its text but gets no asset, so it can't cause an asset to be created.
      if (!is_zero_fee(fee.number)) {
        std::string fee_asset = upper_text(r.cell(row, ColumnRole::FeeAsset));
        if (!fee_asset.empty()) {
          m.fee_asset = std::move(fee_asset);
        } else if (fee.symbol) {
          m.fee_asset = *fee.symbol;
        } else {
          // With no asset named anywhere, the fee is assumed to be in the moved coin. The flag
          // lets the preview total these assumed fees for the user.
          m.fee_asset = coin;
          m.fee_in_moved_coin = true;
        }
      }
      m.fee = std::move(fee.number);
    }
    m.external_id = row_id(row, r.cell(row, ColumnRole::ExternalId), seen);
    m.coin = std::move(coin);
    m.amount = std::move(amount.number);
    m.line = line;
    m.occurred_at = *at;
    out.rows.push_back(std::move(m));
  }
  return out;
}

// Returns at the first problem, so `duplicate` is only set on a row that is otherwise acceptable.
// The assignments inside the conditions are intended: each stores the refusal and tests it. `ids`
// is only read here; callers add the row's id themselves once they accept it. They also parse the
// amount only after this has passed.
MovementCheck check_movement_row(const MovementRow& row, const std::unordered_set<std::string>& ids,
                                 MovementDirection direction) {
  MovementCheck out;
  if ((out.problem = import_amount_refusal(row.amount, "amount", false))) return out;
  if (trim_unicode(row.coin).empty()) {
    out.problem = "no coin named";
    return out;
  }
  int fee_sign = 0;
  if (row.fee && (out.problem = import_amount_refusal(*row.fee, "fee", true, nullptr, &fee_sign))) return out;
  // fee_sign stays 0 when there is no fee, so only a positive fee has to name its asset.
  if (fee_sign > 0 && (!row.fee_asset || normalize_symbol(*row.fee_asset).empty())) {
    out.problem = "validation error: a non-zero fee must say which asset it was paid in";
    return out;
  }
  // The price is worked out to 12 places, so a tiny one can come out as 0.
  if (direction == MovementDirection::deposit && row.cost_basis &&
      ((out.problem = import_amount_refusal(row.cost_basis->first, "cost basis price", false)) ||
       (out.problem = import_product_refusal(row.amount, "amount", row.cost_basis->first, "cost basis price"))))
    return out;
  if ((out.problem = time_refusal(row.occurred_at))) return out;
  out.duplicate = ids.contains(row.external_id);
  return out;
}

namespace {

// The separator keeps coin and amount from running together: without it, "A1" with 2 and "A" with
// 12 would share a key.
std::string twin_key(std::string_view normalized_coin, const Decimal& amount) {
  std::string key(normalized_coin);
  key += '\x1f';
  key += amount.to_string();  // canonical: equal amounts write the same text
  return key;
}

// The gap is taken in 128 bits because the difference of two int64 times can overflow. The window
// reaches both ways and includes its edge.
bool within_twin_window(int64_t a, int64_t b) {
  const __int128 gap = static_cast<__int128>(a) - b;
  return (gap < 0 ? -gap : gap) <= kMovementTwinWindowMs;
}

}  // namespace

// Returns the id and time of the first match in list order, not the nearest in time. Only `coin`
// is normalized here, so the list must already hold normalized symbols, as load_typed_movements
// provides.
std::optional<std::pair<int64_t, int64_t>> typed_twin_movement(const std::vector<TypedMovement>& typed,
                                                               std::string_view coin, const Decimal& amount,
                                                               int64_t at) {
  const std::string key = normalize_symbol(coin);
  for (const auto& t : typed) {
    if (t.coin != key || t.amount != amount) continue;
    if (within_twin_window(t.occurred_at, at)) return std::make_pair(t.id, t.occurred_at);
  }
  return std::nullopt;
}

// Groups by coin and amount so that a lookup scans only the times that could match. Each group
// keeps the order of `typed`, which makes twin pick the same movement as typed_twin_movement.
TypedMovementIndex::TypedMovementIndex(const std::vector<TypedMovement>& typed) {
  for (const auto& t : typed) groups_[twin_key(t.coin, t.amount)].emplace_back(t.id, t.occurred_at);
}

std::optional<std::pair<int64_t, int64_t>> TypedMovementIndex::twin(std::string_view coin, const Decimal& amount,
                                                                    int64_t at) const {
  const auto it = groups_.find(twin_key(normalize_symbol(coin), amount));
  if (it == groups_.end()) return std::nullopt;
  // A match is not used up: several file rows can be twins of one typed movement.
  for (const auto& [id, occurred_at] : it->second)
    if (within_twin_window(occurred_at, at)) return std::make_pair(id, occurred_at);
  return std::nullopt;
}

// Only movements recorded by hand are loaded; imported ones are recognised by their external ids
// instead.
std::vector<TypedMovement> load_typed_movements(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT t.id, a.symbol, t.amount, t.occurred_at FROM transfers t JOIN assets a ON a.id = t.asset_id "
               "WHERE t.recorded_by = 'HAND'");
  std::vector<TypedMovement> out;
  while (st.step()) out.push_back({st.int64(0), normalize_symbol(st.text(1)), parse_decimal(st.text(2)), st.int64(3)});
  return out;
}

std::unordered_set<std::string> transfer_external_ids(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(), "SELECT external_id FROM transfers WHERE external_id IS NOT NULL");
  std::unordered_set<std::string> out;
  while (st.step()) out.insert(st.text(0));
  return out;
}

ImportPreview preview_movement_rows(Db& db, MovementDirection direction, const std::vector<MovementRow>& rows,
                                    const std::vector<ImportProblem>& problems) {
  const std::set<std::string> known = known_symbols(db);
  const TypedMovementIndex typed(load_typed_movements(db));
  std::unordered_set<std::string> ids = transfer_external_ids(db);
  ImportPreview p;
  // Counts the lines the reader refused as well: 5 rows and 2 problems make 7. Blank lines are in
  // neither list.
  p.rows = static_cast<int64_t>(rows.size() + problems.size());
  p.problems = problems;
  // The coins of the rows that clash with a typed movement are created only when the user says
  // they are separate (acceptTyped): listed apart.
  std::set<std::string> new_assets, clash_assets;
  std::map<std::string, std::pair<Decimal, int64_t>> fees;
  const auto note_to = [&](std::set<std::string>& to, std::string_view symbol) {
    const std::string key = normalize_symbol(symbol);
    if (!key.empty() && !known.contains(key)) to.insert(key);
  };
  const auto note_row = [&](std::set<std::string>& to, const MovementRow& row) {
    note_to(to, row.coin);
    if (row.fee_asset) note_to(to, *row.fee_asset);
    // The cost basis asset matters for deposits only, as the writer ignores it for withdrawals.
    if (row.cost_basis && direction == MovementDirection::deposit) note_to(to, row.cost_basis->second);
  };
  for (const auto& row : rows) {
    const MovementCheck check = check_movement_row(row, ids, direction);
    if (check.problem) {
      p.problems.push_back({row.line, *check.problem});
      continue;
    }
    if (check.duplicate) {
      ++p.duplicates;
      continue;
    }
    const Decimal amount = parse_decimal(row.amount);
    if (const auto twin = typed.twin(row.coin, amount, row.occurred_at)) {
      p.typed_clashes.push_back(
          {row.line, normalize_symbol(row.coin), row.amount, row.occurred_at, twin->second, twin->first});
      // The id of a clashing row is not added to `ids`, so a repeat of it is listed as another
      // clash, not as a duplicate.
      note_row(clash_assets, row);
      continue;
    }
    ++p.ready;
    ids.insert(row.external_id);
    if (row.fee_in_moved_coin && row.fee) {
      try {
        const Decimal fee = parse_decimal(*row.fee);
        auto& total = fees[normalize_symbol(row.coin)];
        // Adds up fees per coin over the ready rows, along with how many rows contributed. A fee
        // that can't be parsed is left out of the total, but its row stays ready.
        total.first += fee;
        ++total.second;
      } catch (const ApiError&) {
      }
    }
    note_row(new_assets, row);
  }
  p.new_assets.assign(new_assets.begin(), new_assets.end());
  if (!clash_assets.empty()) {
    // Accepting the clashes creates the ready rows' assets too, so this list is the union: ABC
    // from ready rows and XYZ from clashes give ABC and XYZ. It stays unset when no clash would
    // bring a new asset.
    clash_assets.insert(new_assets.begin(), new_assets.end());
    p.new_assets_accepting.emplace(clash_assets.begin(), clash_assets.end());
  }
  for (const auto& [symbol, total] : fees) p.fees_in_moved_coin.push_back({symbol, total.first.to_string(), total.second});
  return p;
}

ImportOutcome write_movements(Db& db, std::optional<int64_t> venue, MovementDirection direction,
                              const std::vector<MovementRow>& rows, bool create_missing, bool accept_typed) {
  // Both loads come before the lock below because each takes the database lock itself.
  std::unordered_set<std::string> ids = transfer_external_ids(db);
  // With accept_typed the index is empty, so no twin is ever found and the clashing rows are
  // written.
  const TypedMovementIndex typed(accept_typed ? std::vector<TypedMovement>{} : load_typed_movements(db));
  auto guard = db.lock();
  sqlite3* h = guard.handle();
  // All rows share this transaction, and the commit comes after the last one; an exception on the
  // way leaves without reaching it.
  sql::Transaction tx(guard);
  AssetIdsBySymbol asset_ids = asset_ids_by_symbol(h);
  ImportOutcome out;
  for (const auto& row : rows) {
    const MovementCheck check = check_movement_row(row, ids, direction);
    if (check.problem) {
      ++out.skipped;
      continue;
    }
    if (check.duplicate) {
      ++out.duplicates;
      continue;
    }
    const Decimal amount = parse_decimal(row.amount);
    if (typed.twin(row.coin, amount, row.occurred_at)) {
      ++out.skipped;
      continue;
    }
    NewTransfer t;
    // Assets are resolved only after all checks, so a skipped or duplicate row creates none.
    t.asset_id = asset_for_import(asset_ids, create_missing, h, out.created_assets, row.coin);
    if (row.fee_asset && !normalize_symbol(*row.fee_asset).empty())
      t.fee_asset_id = asset_for_import(asset_ids, create_missing, h, out.created_assets, *row.fee_asset);
    // The venue is where a deposit arrives and where a withdrawal leaves. The cost basis is read
    // for deposits alone, the one direction in which check_movement_row has examined it.
    if (direction == MovementDirection::deposit) {
      t.kind = TransferKind::Deposit;
      t.to_exchange_id = venue;
      if (row.cost_basis) {
        t.cost_basis_asset_id = asset_for_import(asset_ids, create_missing, h, out.created_assets, row.cost_basis->second);
        t.cost_basis_price = row.cost_basis->first;
      }
    } else {
      t.kind = TransferKind::Withdrawal;
      t.from_exchange_id = venue;
    }
    t.occurred_at = row.occurred_at;
    // The row's own text is stored; the parsed amount served only the twin search.
    t.amount = row.amount;
    t.fee_amount = row.fee;
    t.external_id = row.external_id;
    insert_transfer(h, t, true);
    // Added after the insert so that a later row of this file with the same id counts as a
    // duplicate.
    ids.insert(row.external_id);
    ++out.imported;
  }
  // Sorted first because unique only drops neighbouring repeats; the outcome promises each symbol
  // once, in order.
  std::sort(out.created_assets.begin(), out.created_assets.end());
  out.created_assets.erase(std::unique(out.created_assets.begin(), out.created_assets.end()), out.created_assets.end());
  tx.commit();
  return out;
}

}  // namespace trevla
