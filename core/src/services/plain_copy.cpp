/*
 * Writes the journal's tables as CSV files into a folder, one file per entry of a fixed list of
 * queries. Each query does the shaping itself: it joins ids to symbols and names, turns moments
 * into UTC text and names the columns, so the writer only quotes and joins what comes back. Each
 * ORDER BY ends with the row id, which keeps rows of the same moment in a fixed order from one
 * export to the next. A new export needs only another entry in the list and its array size raised.
 */
#include "services/plain_copy.h"

#include <sqlite3.h>

#include <array>

#include "db/sql.h"
#include "fs_util.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

// The UTC second of a stored millisecond moment (the remainder dropped).
#define TREVLA_UTC(col) "strftime('%Y-%m-%dT%H:%M:%SZ', " col " / 1000, 'unixepoch')"
// Anything but 1, NULL included, reads as "no". Like the macro above, this pastes string literals
// together while compiling, so the argument must be a literal too.
#define TREVLA_YES_NO(col) "CASE WHEN " col " = 1 THEN 'yes' ELSE 'no' END"

// Required references are inner joins, optional ones left joins that read as empty text.
constexpr std::array<CsvExport, 9> kExports{{
    {"assets.csv",
     "SELECT a.symbol AS \"Symbol\", COALESCE(a.name, '') AS \"Name\", a.kind AS \"Type\", "
     TREVLA_YES_NO("a.is_stablecoin") " AS \"Stablecoin\", COALESCE(peg.symbol, '') AS \"PeggedTo\", "
     "COALESCE(a.coingecko_id, '') AS \"CoinGeckoId\", " TREVLA_YES_NO("a.is_archived") " AS \"Archived\" "
     "FROM assets a LEFT JOIN assets peg ON peg.id = a.pegged_to_id "
     "ORDER BY a.kind, a.symbol, a.id"},
    {"exchanges.csv",
     "SELECT name AS \"Name\", kind AS \"Type\", " TREVLA_YES_NO("is_archived") " AS \"Archived\" "
     "FROM exchanges ORDER BY name, id"},
    {"spot-trades.csv",
     "SELECT " TREVLA_UTC("t.executed_at") " AS \"ExecutedAt\", b.symbol AS \"Base\", q.symbol AS \"Quote\", "
     "t.side AS \"Side\", t.quantity AS \"Quantity\", t.price AS \"Price\", t.gross_amount AS \"Total\", "
     "t.fee_amount AS \"Fee\", COALESCE(fa.symbol, '') AS \"FeeAsset\", COALESCE(e.name, '') AS \"Exchange\", "
     "COALESCE(t.external_id, '') AS \"ExternalId\", COALESCE(t.note, '') AS \"Note\" "
     "FROM spot_trades t "
     "JOIN trading_pairs p ON p.id = t.pair_id "
     "JOIN assets b ON b.id = p.base_asset_id "
     "JOIN assets q ON q.id = p.quote_asset_id "
     "LEFT JOIN assets fa ON fa.id = t.fee_asset_id "
     "LEFT JOIN exchanges e ON e.id = t.exchange_id "
     "ORDER BY t.executed_at, t.id"},
    {"futures-positions.csv",
     "SELECT " TREVLA_UTC("f.opened_at") " AS \"OpenedAt\", "
     "CASE WHEN f.closed_at IS NULL THEN '' ELSE " TREVLA_UTC("f.closed_at") " END AS \"ClosedAt\", "
     "b.symbol AS \"Base\", q.symbol AS \"Quote\", f.direction AS \"Direction\", f.leverage AS \"Leverage\", "
     "f.margin_mode AS \"Margin\", s.symbol AS \"SettledIn\", f.status AS \"Status\", "
     "f.qty_opened AS \"QtyOpened\", f.qty_closed AS \"QtyClosed\", f.avg_entry_price AS \"AvgEntry\", "
     "f.avg_exit_price AS \"AvgExit\", f.realized_pnl AS \"RealizedNet\", f.fees_total AS \"Fees\", "
     "f.funding_total AS \"Funding\", COALESCE(e.name, '') AS \"Exchange\", COALESCE(f.note, '') AS \"Note\" "
     "FROM futures_positions f "
     "JOIN trading_pairs p ON p.id = f.pair_id "
     "JOIN assets b ON b.id = p.base_asset_id "
     "JOIN assets q ON q.id = p.quote_asset_id "
     "JOIN assets s ON s.id = f.settle_asset_id "
     "LEFT JOIN exchanges e ON e.id = f.exchange_id "
     "ORDER BY f.opened_at, f.id"},
    {"futures-fills.csv",
     "SELECT " TREVLA_UTC("x.executed_at") " AS \"ExecutedAt\", b.symbol AS \"Base\", q.symbol AS \"Quote\", "
     "f.direction AS \"Direction\", x.kind AS \"Fill\", x.quantity AS \"Quantity\", x.price AS \"Price\", "
     "x.fee_amount AS \"Fee\", COALESCE(fa.symbol, '') AS \"FeeAsset\", COALESCE(x.note, '') AS \"Note\" "
     "FROM futures_fills x "
     "JOIN futures_positions f ON f.id = x.position_id "
     "JOIN trading_pairs p ON p.id = f.pair_id "
     "JOIN assets b ON b.id = p.base_asset_id "
     "JOIN assets q ON q.id = p.quote_asset_id "
     "LEFT JOIN assets fa ON fa.id = x.fee_asset_id "
     "ORDER BY x.executed_at, x.id"},
    {"futures-cashflows.csv",
     "SELECT " TREVLA_UTC("c.occurred_at") " AS \"OccurredAt\", b.symbol AS \"Base\", q.symbol AS \"Quote\", "
     "c.kind AS \"Kind\", c.amount AS \"Amount\", a.symbol AS \"Asset\", COALESCE(c.note, '') AS \"Note\" "
     "FROM futures_cashflows c "
     "JOIN futures_positions f ON f.id = c.position_id "
     "JOIN trading_pairs p ON p.id = f.pair_id "
     "JOIN assets b ON b.id = p.base_asset_id "
     "JOIN assets q ON q.id = p.quote_asset_id "
     "JOIN assets a ON a.id = c.asset_id "
     "ORDER BY c.occurred_at, c.id"},
    {"transfers.csv",
     "SELECT " TREVLA_UTC("t.occurred_at") " AS \"OccurredAt\", t.kind AS \"Kind\", a.symbol AS \"Asset\", "
     "t.amount AS \"Amount\", COALESCE(src.name, '') AS \"FromVenue\", COALESCE(dst.name, '') AS \"ToVenue\", "
     "t.fee_amount AS \"Fee\", COALESCE(fa.symbol, '') AS \"FeeAsset\", "
     "COALESCE(t.cost_basis_price, '') AS \"ValueWhenReceived\", COALESCE(cb.symbol, '') AS \"ValuedIn\", "
     "COALESCE(t.note, '') AS \"Note\" "
     "FROM transfers t "
     "JOIN assets a ON a.id = t.asset_id "
     "LEFT JOIN exchanges src ON src.id = t.from_exchange_id "
     "LEFT JOIN exchanges dst ON dst.id = t.to_exchange_id "
     "LEFT JOIN assets fa ON fa.id = t.fee_asset_id "
     "LEFT JOIN assets cb ON cb.id = t.cost_basis_asset_id "
     "ORDER BY t.occurred_at, t.id"},
    {"ledger.csv",
     "SELECT " TREVLA_UTC("l.occurred_at") " AS \"OccurredAt\", a.symbol AS \"Asset\", l.delta AS \"Change\", "
     "l.entry_type AS \"Reason\", COALESCE(e.name, '') AS \"Venue\", l.ref_table AS \"SourceTable\", "
     "l.ref_id AS \"SourceId\" "
     "FROM ledger_entries l "
     "JOIN assets a ON a.id = l.asset_id "
     "LEFT JOIN exchanges e ON e.id = l.exchange_id "
     "ORDER BY l.occurred_at, l.id"},
    {"prices.csv",
     "SELECT " TREVLA_UTC("pp.ts") " AS \"ObservedAt\", a.symbol AS \"Asset\", q.symbol AS \"QuotedIn\", "
     "pp.price AS \"Price\", pp.source AS \"Source\" "
     "FROM price_points pp "
     "JOIN assets a ON a.id = pp.asset_id "
     "JOIN assets q ON q.id = pp.quote_asset_id "
     "ORDER BY pp.ts, pp.id"},
}};

#undef TREVLA_UTC
#undef TREVLA_YES_NO

// The UTF-8 byte order mark, put at the start of each file so that spreadsheet programs read names
// and notes as UTF-8 instead of a local code page.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The column type is read first because SQLite leaves it undefined once a value has been
// converted. NULL becomes empty text, integers are printed in full, and everything else,
// floating-point values included, takes SQLite's own text form.
std::string field_text(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(st, col));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      // sqlite3_column_bytes comes after sqlite3_column_text because it then gives the length of
      // that UTF-8 text. Using the length also keeps text that holds a zero byte whole.
      return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string();
    }
  }
}

}  // namespace

// The list is static, so the span stays valid for the life of the program.
std::span<const CsvExport> csv_exports() { return kExports; }

// Quotes only where the format needs it: a comma, a double quote or a line break in the text.
// Inner quotes are doubled, so 5" disk becomes "5"" disk", while plain text and empty text are
// returned as they are.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Files are written in list order and nothing is caught here: if one fails, the files before it
// stay in the folder and the caller gets no list.
std::vector<ExportedFile> write_csv_copies(const fs::path& folder, Db& db) {
  std::vector<ExportedFile> files;
  for (const CsvExport& ex : kExports) {
    // Taken anew for each file, so other work on the database can run between two files. Each file
    // is consistent in itself, but a change made in between shows only in the files written after
    // it. The guard is declared before the statement so that the statement is destroyed first,
    // while the lock is still held.
    auto guard = db.lock();
    sql::Stmt st(guard.handle(), ex.query);
    std::string text(kBom);
    const int cols = st.column_count();
    for (int c = 0; c < cols; ++c) {
      if (c) text += ',';
      // Column names come from the AS aliases of the query and are not passed through csv_field,
      // so an alias must not contain a comma, a quote or a line break.
      text += sqlite3_column_name(st.raw(), c);
    }
    // Lines end in CR LF, the usual CSV line end, and the last row gets one too. A table without
    // rows still gives a file with the mark and this header line.
    text += "\r\n";
    uint64_t rows = 0;
    while (st.step()) {
      for (int c = 0; c < cols; ++c) {
        if (c) text += ',';
        // Rows are collected in memory and written in one go after the loop, so memory use grows
        // with the largest table.
        text += csv_field(field_text(st.raw(), c));
      }
      text += "\r\n";
      ++rows;
    }
    // Written while the lock is held, so the file matches the moment its query ran.
    write_file_synced(folder / std::string(ex.name), text);
    // The count covers data rows only, without the header line.
    files.push_back({std::string(ex.name), rows});
  }
  return files;
}

}  // namespace trevla
