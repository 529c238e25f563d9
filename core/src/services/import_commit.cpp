#include "services/import_commit.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "db/assets.h"
#include "db/import_assets.h"
#include "db/pairs.h"
#include "db/spot_trades.h"
#include "db/sql.h"
#include "helpers.h"
#include "services/backup.h"
#include "services/binance.h"
#include "services/import_movements.h"
#include "services/import_positions.h"
#include "services/import_preview.h"

namespace trevla {

namespace {

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

ImportOutcome write_trade_rows(Db& db, std::optional<int64_t> venue, const std::vector<TradeRow>& rows,
                               bool create_missing, bool skip_typed) {
  const std::unordered_set<std::string> recorded_ids = venue_spot_external_ids(db, venue);

  std::set<uint64_t> twin_lines;
  if (skip_typed) {
    const std::vector<RecordedTrade> recorded = load_recorded_trades(db);
    // The recorded ids are not extended here: a repeat within the file stays a candidate.
    std::vector<const TradeRow*> candidates;
    for (const auto& row : rows) {
      const ImportRowCheck check = check_trade_row(row, recorded_ids);
      if (!check.refusal && !check.already_imported) candidates.push_back(&row);
    }
    for (const TwinMatch& m : with_decimal_range([&] { return find_resembling(candidates, recorded); }))
      twin_lines.insert(m.line);
  }

  auto guard = db.lock();
  sqlite3* h = guard.handle();
  sql::Transaction tx(guard);
  AssetIdsBySymbol asset_ids = asset_ids_by_symbol(h);
  // The file's own ids as they stand in its rows, beside the venue's: not a second copy of each.
  FileIds file_ids(rows.size());
  std::string id;
  // A market's pair is looked up once; the first ensure_pair has already shown it again.
  std::map<std::pair<int64_t, int64_t>, int64_t> pair_ids;
  ImportOutcome out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TradeRow& row = rows[r];
    const std::optional<std::string_view> row_id =
        row.external_id ? std::optional(id_text(row.external_id, id)) : std::nullopt;
    const uint64_t id_hash = row_id ? FileIds::hash_of(*row_id) : 0;
    const ImportRowCheck check = check_trade_row(row, row_id, recorded_ids);
    if (check.refusal) {
      ++out.skipped;
      continue;
    }
    if (check.already_imported || (row_id && file_ids.contains(rows, *row_id, id_hash))) {
      ++out.duplicates;
      continue;
    }
    if (twin_lines.contains(row.line)) {
      ++out.skipped;
      continue;
    }
    const int64_t base = asset_for_import(asset_ids, create_missing, h, out.created_assets, row.base);
    const int64_t quote = asset_for_import(asset_ids, create_missing, h, out.created_assets, row.quote);
    std::optional<int64_t> fee_asset;
    if (row.fee_asset && !normalize_symbol(*row.fee_asset).empty())
      fee_asset = asset_for_import(asset_ids, create_missing, h, out.created_assets, *row.fee_asset);
    auto [it, fresh] = pair_ids.try_emplace({base, quote}, 0);
    if (fresh) it->second = ensure_pair(h, base, quote);

    NewSpotTrade trade;
    trade.pair_id = it->second;
    trade.exchange_id = venue;
    trade.side = row.side;
    trade.executed_at = row.executed_at;
    trade.quantity = row.quantity;
    trade.price = row.price;
    trade.gross_amount = row.gross;
    trade.fee_amount = row.fee;
    trade.fee_asset_id = fee_asset;
    if (row_id) trade.external_id.emplace(*row_id);
    insert_spot_trade(h, trade, true);
    if (row_id) file_ids.claim(rows, r, *row_id, id_hash);
    ++out.imported;
  }
  sort_unique(out.created_assets);
  tx.commit();
  return out;
}

void take_pre_import_copy(const OpenJournal& journal) {
  write_backup(backup_root_for(journal), journal, BackupKind::pre_import, now_millis());
}

void refuse_unread_file(const std::vector<ImportProblem>& problems) {
  for (const ImportProblem& p : problems)
    if (p.line == kWholeFileLine) throw ApiError::validation("{}", Shown{p.reason, kMessageChars});
}

namespace {

// Every commit goes this way: the file is read and its rows taken before anything else, a file
// nothing could be read from is refused with the preview's own words, and only then is the copy
// taken and the rows written. The rows' own problems count nowhere.
template <typename Write>
ImportOutcome copy_and_write(const OpenJournal& journal, const std::vector<ImportProblem>& problems, Write&& write) {
  refuse_unread_file(problems);
  take_pre_import_copy(journal);
  return with_decimal_range(write);
}

}  // namespace

ImportOutcome commit_binance_import(const OpenJournal& journal, const std::string& path,
                                    std::optional<int64_t> venue, std::optional<int32_t> offset_minutes,
                                    bool create_missing, bool skip_typed) {
  const TradeFile file = read_binance_trades(path, offset_minutes);
  return copy_and_write(journal, file.problems,
                        [&] { return write_trade_rows(*journal.db, venue, file.rows, create_missing, skip_typed); });
}

namespace {

// A table with no rows is no file to map, as it is no file to guess a mapping from.
Table table_of(std::string_view bytes) {
  Table table;
  try {
    table = read_table(bytes);
  } catch (const TableError& e) {
    throw ApiError::validation("{}", Shown{e.what(), kMessageChars});
  }
  if (table.empty()) throw ApiError::validation("{}", Fixed(kEmptyFileMessage));
  return table;
}

// A mapped file of trades: a CSV file's rows read straight from its bytes, which their ids point
// into, rather than from a table of all its cells held at once; any other file through its table.
TradeRows mapped_trade_rows(const std::string& path, const Mapping& mapping) {
  auto bytes = std::make_shared<const std::string>(read_import_file(path));
  if (const auto csv = csv_text(*bytes); csv && !unreadable_kind(*bytes)) {
    if (auto rows = trade_rows_from_csv(*csv, mapping, ReadLimits{}.cells, true)) {
      rows->source = std::move(bytes);
      return std::move(*rows);
    }
  }
  Table table = table_of(*bytes);
  bytes.reset();
  // The table is spent as the rows are read: a large file is not held twice.
  return trade_rows_from_mapping(std::move(table), mapping);
}

MovementDirection direction_of(FileKind kind) {
  return kind == FileKind::Deposits ? MovementDirection::deposit : MovementDirection::withdrawal;
}

}  // namespace

Table read_mapped_table(const std::string& path) { return table_of(read_import_file(path)); }


ImportInspection preview_mapped_file(Db& db, const std::string& path, const Mapping& mapping,
                                     std::optional<int64_t> venue) {
  std::optional<TradeRows> trades;
  Table table;
  if (mapping.kind == FileKind::Trades) {
    trades = mapped_trade_rows(path, mapping);
  } else {
    table = read_mapped_table(path);
  }
  ImportInspection out;
  out.path = path;
  out.file_name = import_file_name(path);
  out.offset_minutes = mapping.offset_minutes;
  out.offset_from_name = false;  // a mapping states its offset
  out.preview = with_decimal_range([&] {
    switch (mapping.kind) {
      case FileKind::Trades:
        return preview_trade_rows(db, venue, trades->rows, trades->problems);
      case FileKind::Deposits:
      case FileKind::Withdrawals: {
        const MovementRows rows = movement_rows(table, mapping);
        return preview_movement_rows(db, direction_of(mapping.kind), rows.rows, rows.problems);
      }
      case FileKind::Positions: {
        const PositionRows rows = position_rows(table, mapping);
        return preview_position_rows(db, rows.rows, rows.problems);
      }
      case FileKind::Funding: {
        const FundingRows rows = funding_rows(table, mapping);
        return preview_funding_rows(db, rows.rows, rows.problems);
      }
    }
    throw ApiError::validation("unknown kind of file");
  });
  return out;
}

namespace {

// The table's rows as the mapping's kind reads them; `before_writing` sees their problems before
// the kind's writer runs, and may stop it.
template <typename BeforeWriting>
ImportOutcome write_mapped_rows(Db& db, const Table& table, const Mapping& mapping, std::optional<int64_t> venue,
                                bool create_missing, bool accept_typed, bool skip_typed,
                                BeforeWriting&& before_writing) {
  return with_decimal_range([&] {
    switch (mapping.kind) {
      case FileKind::Trades: {
        const TradeRows rows = trade_rows_from_mapping(table, mapping);
        before_writing(rows.problems);
        return write_trade_rows(db, venue, rows.rows, create_missing, skip_typed);
      }
      case FileKind::Deposits:
      case FileKind::Withdrawals: {
        const MovementRows rows = movement_rows(table, mapping);
        before_writing(rows.problems);
        return write_movements(db, venue, direction_of(mapping.kind), rows.rows, create_missing, accept_typed);
      }
      case FileKind::Positions: {
        const PositionRows rows = position_rows(table, mapping);
        before_writing(rows.problems);
        return write_positions(db, venue, rows.rows, create_missing);
      }
      case FileKind::Funding: {
        // Funding lands on positions, which carry their venue already.
        const FundingRows rows = funding_rows(table, mapping);
        before_writing(rows.problems);
        return write_funding_rows(db, rows.rows);
      }
    }
    throw ApiError::validation("unknown kind of file");
  });
}

}  // namespace

ImportOutcome commit_mapped_file(const OpenJournal& journal, const std::string& path, const Mapping& mapping,
                                 std::optional<int64_t> venue, bool create_missing, bool accept_typed,
                                 bool skip_typed) {
  if (mapping.kind == FileKind::Trades) {
    const TradeRows rows = mapped_trade_rows(path, mapping);
    return copy_and_write(journal, rows.problems,
                          [&] { return write_trade_rows(*journal.db, venue, rows.rows, create_missing, skip_typed); });
  }
  const Table table = read_mapped_table(path);
  return write_mapped_rows(*journal.db, table, mapping, venue, create_missing, accept_typed, skip_typed,
                           [&](const std::vector<ImportProblem>& problems) {
                             refuse_unread_file(problems);
                             take_pre_import_copy(journal);
                           });
}

ImportOutcome write_mapped_table(Db& db, Table&& table, const Mapping& mapping, std::optional<int64_t> venue,
                                 bool create_missing, bool accept_typed, bool skip_typed) {
  const Table held = std::move(table);
  return write_mapped_rows(db, held, mapping, venue, create_missing, accept_typed, skip_typed,
                           [](const std::vector<ImportProblem>&) {});
}

}  // namespace trevla
