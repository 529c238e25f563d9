/*
 * Brings a database up to the current schema by running numbered SQL scripts in ascending order,
 * each in its own transaction together with the row that records it. The scripts are plain text
 * constants, gathered in one table that the runner walks from the first version above the highest
 * one recorded. A version that fails is rolled back and ends the run, while the versions before it
 * stay committed, so the next run resumes at the failed one. One version rebuilds tables that
 * others refer to, so the runner switches foreign-key enforcement off around it and looks for
 * dangling references before the commit. Editing an old script changes only databases that have
 * yet to pass it, so a schema change belongs in a new version at the end.
 */
#include "db/migrations.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "api_error.h"
#include "helpers.h"

namespace trevla {

namespace {

// ---------------------------------------------------------------------------------------------
// Version 1: the initial shapes. Tables that later versions change are created here as they
// were then (users, created_by/user_id columns, transfers without OPENING, the enumerated
// price sources); later versions add or rebuild.
constexpr std::string_view kV1 = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS schema_migrations (
  version     INTEGER PRIMARY KEY,
  applied_at  INTEGER NOT NULL,
  description TEXT NOT NULL
);

CREATE TABLE app_settings (
  key        TEXT PRIMARY KEY,
  value      TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE users (
  id            INTEGER PRIMARY KEY,
  uuid          TEXT NOT NULL UNIQUE,
  username      TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  role          TEXT NOT NULL DEFAULT 'OWNER' CHECK (role IN ('OWNER', 'EDITOR', 'VIEWER')),
  is_active     INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
  created_at    INTEGER NOT NULL
);

CREATE TABLE audit_log (
  id        INTEGER PRIMARY KEY,
  user_id   INTEGER REFERENCES users(id) ON DELETE SET NULL,
  ts        INTEGER NOT NULL,
  action    TEXT NOT NULL CHECK (action IN ('INSERT', 'UPDATE', 'DELETE')),
  entity    TEXT NOT NULL,
  entity_id INTEGER NOT NULL,
  details   TEXT
);
CREATE INDEX idx_audit_ts ON audit_log (ts DESC);

CREATE TABLE exchanges (
  id          INTEGER PRIMARY KEY,
  uuid        TEXT NOT NULL UNIQUE,
  name        TEXT NOT NULL UNIQUE,
  kind        TEXT NOT NULL DEFAULT 'CEX' CHECK (kind IN ('CEX', 'DEX', 'WALLET', 'BANK', 'OTHER')),
  is_archived INTEGER NOT NULL DEFAULT 0 CHECK (is_archived IN (0, 1)),
  created_at  INTEGER NOT NULL
);

CREATE TABLE assets (
  id            INTEGER PRIMARY KEY,
  uuid          TEXT NOT NULL UNIQUE,
  symbol        TEXT NOT NULL,
  name          TEXT,
  kind          TEXT NOT NULL CHECK (kind IN ('CRYPTO', 'FIAT')),
  is_stablecoin INTEGER NOT NULL DEFAULT 0 CHECK (is_stablecoin IN (0, 1)),
  pegged_to_id  INTEGER REFERENCES assets(id) ON DELETE SET NULL,
  precision     INTEGER NOT NULL DEFAULT 8 CHECK (precision BETWEEN 0 AND 18),
  coingecko_id  TEXT,
  is_archived   INTEGER NOT NULL DEFAULT 0 CHECK (is_archived IN (0, 1)),
  created_at    INTEGER NOT NULL,
  UNIQUE (symbol, kind),
  CHECK (is_stablecoin = 0 OR kind = 'CRYPTO')
);

CREATE TABLE trading_pairs (
  id             INTEGER PRIMARY KEY,
  uuid           TEXT NOT NULL UNIQUE,
  base_asset_id  INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  quote_asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  is_archived    INTEGER NOT NULL DEFAULT 0 CHECK (is_archived IN (0, 1)),
  created_at     INTEGER NOT NULL,
  UNIQUE (base_asset_id, quote_asset_id),
  CHECK (base_asset_id <> quote_asset_id)
);

CREATE TABLE spot_trades (
  id           INTEGER PRIMARY KEY,
  uuid         TEXT NOT NULL UNIQUE,
  pair_id      INTEGER NOT NULL REFERENCES trading_pairs(id) ON DELETE RESTRICT,
  exchange_id  INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  side         TEXT NOT NULL CHECK (side IN ('BUY', 'SELL')),
  executed_at  INTEGER NOT NULL,
  quantity     TEXT NOT NULL,
  price        TEXT NOT NULL,
  gross_amount TEXT NOT NULL,
  fee_amount   TEXT NOT NULL DEFAULT '0',
  fee_asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  external_id  TEXT,
  note         TEXT,
  created_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL,
  created_by   INTEGER REFERENCES users(id) ON DELETE SET NULL,
  CHECK (fee_amount = '0' OR fee_asset_id IS NOT NULL)
);
CREATE INDEX idx_spot_time ON spot_trades (executed_at DESC);
CREATE INDEX idx_spot_pair ON spot_trades (pair_id, executed_at DESC);
CREATE UNIQUE INDEX idx_spot_ext ON spot_trades (exchange_id, external_id) WHERE external_id IS NOT NULL;
CREATE TRIGGER trg_spot_updated AFTER UPDATE ON spot_trades FOR EACH ROW
BEGIN
  UPDATE spot_trades SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;

CREATE TABLE futures_positions (
  id                INTEGER PRIMARY KEY,
  uuid              TEXT NOT NULL UNIQUE,
  pair_id           INTEGER NOT NULL REFERENCES trading_pairs(id) ON DELETE RESTRICT,
  exchange_id       INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  direction         TEXT NOT NULL CHECK (direction IN ('LONG', 'SHORT')),
  margin_mode       TEXT NOT NULL DEFAULT 'CROSS' CHECK (margin_mode IN ('CROSS', 'ISOLATED')),
  leverage          TEXT NOT NULL DEFAULT '1',
  settle_asset_id   INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  status            TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'CLOSED', 'LIQUIDATED')),
  opened_at         INTEGER NOT NULL,
  closed_at         INTEGER,
  liquidation_price TEXT,
  qty_opened        TEXT NOT NULL DEFAULT '0',
  qty_closed        TEXT NOT NULL DEFAULT '0',
  avg_entry_price   TEXT NOT NULL DEFAULT '0',
  avg_exit_price    TEXT NOT NULL DEFAULT '0',
  realized_pnl      TEXT NOT NULL DEFAULT '0',
  fees_total        TEXT NOT NULL DEFAULT '0',
  funding_total     TEXT NOT NULL DEFAULT '0',
  note              TEXT,
  created_at        INTEGER NOT NULL,
  updated_at        INTEGER NOT NULL,
  created_by        INTEGER REFERENCES users(id) ON DELETE SET NULL,
  CHECK (status = 'OPEN' OR closed_at IS NOT NULL)
);
CREATE INDEX idx_fut_status ON futures_positions (status, opened_at DESC);
CREATE INDEX idx_fut_pair ON futures_positions (pair_id, opened_at DESC);
CREATE TRIGGER trg_fut_updated AFTER UPDATE ON futures_positions FOR EACH ROW
BEGIN
  UPDATE futures_positions SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;

CREATE TABLE futures_fills (
  id           INTEGER PRIMARY KEY,
  uuid         TEXT NOT NULL UNIQUE,
  position_id  INTEGER NOT NULL REFERENCES futures_positions(id) ON DELETE CASCADE,
  kind         TEXT NOT NULL CHECK (kind IN ('OPEN', 'CLOSE')),
  executed_at  INTEGER NOT NULL,
  quantity     TEXT NOT NULL,
  price        TEXT NOT NULL,
  fee_amount   TEXT NOT NULL DEFAULT '0',
  fee_asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  external_id  TEXT,
  note         TEXT,
  created_at   INTEGER NOT NULL
);
CREATE INDEX idx_fill_pos ON futures_fills (position_id, executed_at);

CREATE TABLE futures_cashflows (
  id          INTEGER PRIMARY KEY,
  uuid        TEXT NOT NULL UNIQUE,
  position_id INTEGER NOT NULL REFERENCES futures_positions(id) ON DELETE CASCADE,
  kind        TEXT NOT NULL CHECK (kind IN ('FUNDING', 'FEE', 'MARGIN_ADD', 'MARGIN_REMOVE', 'ADJUSTMENT')),
  occurred_at INTEGER NOT NULL,
  amount      TEXT NOT NULL,
  asset_id    INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  note        TEXT,
  created_at  INTEGER NOT NULL
);
CREATE INDEX idx_cashflow_pos ON futures_cashflows (position_id, occurred_at);

CREATE TABLE transfers (
  id                  INTEGER PRIMARY KEY,
  uuid                TEXT NOT NULL UNIQUE,
  kind                TEXT NOT NULL
                      CHECK (kind IN ('DEPOSIT', 'WITHDRAWAL', 'INTERNAL', 'AIRDROP', 'REWARD', 'ADJUSTMENT')),
  occurred_at         INTEGER NOT NULL,
  asset_id            INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  amount              TEXT NOT NULL,
  from_exchange_id    INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  to_exchange_id      INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  fee_amount          TEXT NOT NULL DEFAULT '0',
  fee_asset_id        INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  cost_basis_price    TEXT,
  cost_basis_asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  note                TEXT,
  created_at          INTEGER NOT NULL,
  updated_at          INTEGER NOT NULL,
  created_by          INTEGER REFERENCES users(id) ON DELETE SET NULL
);
CREATE INDEX idx_transfer_time ON transfers (occurred_at DESC);
CREATE TRIGGER trg_transfer_updated AFTER UPDATE ON transfers FOR EACH ROW
BEGIN
  UPDATE transfers SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;

CREATE TABLE ledger_entries (
  id          INTEGER PRIMARY KEY,
  occurred_at INTEGER NOT NULL,
  asset_id    INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  exchange_id INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  delta       TEXT NOT NULL,
  entry_type  TEXT NOT NULL CHECK (entry_type IN ('SPOT_BUY_IN', 'SPOT_BUY_OUT', 'SPOT_SELL_IN', 'SPOT_SELL_OUT',
                                                  'FEE', 'TRANSFER_IN', 'TRANSFER_OUT', 'FUTURES_MARGIN',
                                                  'FUTURES_PNL', 'FUNDING', 'ADJUSTMENT')),
  ref_table   TEXT NOT NULL,
  ref_id      INTEGER NOT NULL
);
CREATE INDEX idx_ledger_asset ON ledger_entries (asset_id, occurred_at);
CREATE INDEX idx_ledger_ref ON ledger_entries (ref_table, ref_id);
CREATE INDEX idx_ledger_time ON ledger_entries (occurred_at);

CREATE TABLE price_points (
  id             INTEGER PRIMARY KEY,
  asset_id       INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  quote_asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  ts             INTEGER NOT NULL,
  price          TEXT NOT NULL,
  source         TEXT NOT NULL DEFAULT 'coingecko'
                 CHECK (source IN ('coingecko', 'exchangerate', 'manual', 'derived')),
  UNIQUE (asset_id, quote_asset_id, ts, source)
);
CREATE INDEX idx_price_lookup ON price_points (asset_id, quote_asset_id, ts DESC);

CREATE TABLE fiat_rates (
  id             INTEGER PRIMARY KEY,
  base_asset_id  INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  quote_asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  rate_date      TEXT NOT NULL,
  rate           TEXT NOT NULL,
  fetched_at     INTEGER NOT NULL,
  UNIQUE (base_asset_id, quote_asset_id, rate_date)
);

CREATE TABLE portfolio_snapshots (
  id            INTEGER PRIMARY KEY,
  ts            INTEGER NOT NULL,
  asset_id      INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  quantity      TEXT NOT NULL,
  avg_cost      TEXT NOT NULL,
  value_usd     TEXT NOT NULL,
  trigger_table TEXT NOT NULL,
  trigger_id    INTEGER NOT NULL,
  UNIQUE (ts, asset_id, trigger_table, trigger_id)
);
CREATE INDEX idx_snap_ts ON portfolio_snapshots (ts);

-- Rough listings only: they add decimal text as floating point and nothing in the program reads them.
CREATE VIEW v_holdings AS
SELECT l.asset_id                      AS asset_id,
       a.symbol                        AS symbol,
       a.kind                          AS kind,
       a.is_stablecoin                 AS is_stablecoin,
       SUM(CAST(l.delta AS REAL))      AS quantity_approx,
       MAX(l.occurred_at)              AS last_movement_at
  FROM ledger_entries l
  JOIN assets a ON a.id = l.asset_id
 GROUP BY l.asset_id, a.symbol, a.kind, a.is_stablecoin
HAVING ABS(SUM(CAST(l.delta AS REAL))) > 1e-12;

CREATE VIEW v_spot_avg_prices AS
SELECT p.base_asset_id  AS asset_id,
       p.quote_asset_id AS quote_asset_id,
       SUM(CASE WHEN t.side = 'BUY' THEN CAST(t.quantity AS REAL) ELSE 0 END)     AS qty_bought,
       SUM(CASE WHEN t.side = 'BUY' THEN CAST(t.gross_amount AS REAL) ELSE 0 END) AS cost_bought,
       SUM(CASE WHEN t.side = 'BUY' THEN CAST(t.gross_amount AS REAL) ELSE 0 END)
         / NULLIF(SUM(CASE WHEN t.side = 'BUY' THEN CAST(t.quantity AS REAL) ELSE 0 END), 0) AS avg_buy_price,
       SUM(CASE WHEN t.side = 'SELL' THEN CAST(t.quantity AS REAL) ELSE 0 END)    AS qty_sold,
       SUM(CASE WHEN t.side = 'SELL' THEN CAST(t.gross_amount AS REAL) ELSE 0 END)
         / NULLIF(SUM(CASE WHEN t.side = 'SELL' THEN CAST(t.quantity AS REAL) ELSE 0 END), 0) AS avg_sell_price
  FROM spot_trades t
  JOIN trading_pairs p ON p.id = t.pair_id
 GROUP BY p.base_asset_id, p.quote_asset_id;

CREATE VIEW v_realized_pnl_futures AS
SELECT 'FUTURES'                    AS segment,
       closed_at                    AS ts,
       settle_asset_id              AS asset_id,
       CAST(realized_pnl AS REAL)   AS pnl
  FROM futures_positions
 WHERE status IN ('CLOSED', 'LIQUIDATED');

INSERT INTO schema_migrations (version, applied_at, description)
VALUES (1, CAST(strftime('%s', 'now') AS INTEGER) * 1000, 'initial schema');
)sql";

// The NOT EXISTS test matters for a database that already holds a USD row of kind FIAT: version 1
// declares (symbol, kind) unique, so a plain INSERT would fail there and stop the whole upgrade.
// An asset called USD of kind CRYPTO does not count and leaves the row to be added. The script
// runs once per database, so a row deleted later is not put back by it.
constexpr std::string_view kV2 = R"sql(
INSERT INTO assets (uuid, symbol, name, kind, is_stablecoin, precision, created_at)
SELECT '00000000-0000-4000-8000-000000000usd', 'USD', 'US Dollar', 'FIAT', 0, 2,
       CAST(strftime('%s', 'now') AS INTEGER) * 1000
 WHERE NOT EXISTS (SELECT 1 FROM assets WHERE symbol = 'USD' AND kind = 'FIAT');
)sql";

// Adding a nullable column leaves the table in place, with its ids, indexes and incoming
// references, so no rebuild is needed. Assets stored before this version read NULL.
constexpr std::string_view kV3 = R"sql(
ALTER TABLE assets ADD COLUMN icon TEXT;
)sql";

// SQLite cannot alter a CHECK in place, so allowing OPENING means building a second table, copying
// the rows, dropping the old table and renaming the new one. Ids are copied because ledger rows
// name their source by ref_table and ref_id, with no foreign key to catch a mismatch. Dropping the
// table drops its index and trigger too, which is why both are created again, and after the drop,
// when their names are free. No table refers to transfers at this version, so the drop cascades
// into nothing.
constexpr std::string_view kV4 = R"sql(
CREATE TABLE transfers_new (
  id                  INTEGER PRIMARY KEY,
  uuid                TEXT NOT NULL UNIQUE,
  kind                TEXT NOT NULL
                      CHECK (kind IN ('DEPOSIT', 'WITHDRAWAL', 'INTERNAL', 'AIRDROP', 'REWARD', 'ADJUSTMENT',
                                      'OPENING')),
  occurred_at         INTEGER NOT NULL,
  asset_id            INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  amount              TEXT NOT NULL,
  from_exchange_id    INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  to_exchange_id      INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  fee_amount          TEXT NOT NULL DEFAULT '0',
  fee_asset_id        INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  cost_basis_price    TEXT,
  cost_basis_asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  note                TEXT,
  created_at          INTEGER NOT NULL,
  updated_at          INTEGER NOT NULL,
  created_by          INTEGER REFERENCES users(id) ON DELETE SET NULL
);
INSERT INTO transfers_new (id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id,
                           fee_amount, fee_asset_id, cost_basis_price, cost_basis_asset_id, note, created_at,
                           updated_at, created_by)
SELECT id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id,
       fee_amount, fee_asset_id, cost_basis_price, cost_basis_asset_id, note, created_at,
       updated_at, created_by
  FROM transfers;
DROP TABLE transfers;
ALTER TABLE transfers_new RENAME TO transfers;
CREATE INDEX idx_transfer_time ON transfers (occurred_at DESC);
CREATE TRIGGER trg_transfer_updated AFTER UPDATE ON transfers FOR EACH ROW
BEGIN
  UPDATE transfers SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;
)sql";

// Existing points get NULL, which a reader has to take as "not recorded". The column carries no
// CHECK here; the next version rebuilds the table and adds one.
constexpr std::string_view kV5 = R"sql(
ALTER TABLE price_points ADD COLUMN quoted_in TEXT;
)sql";

// Rebuilt because the list of allowed sources sits in a CHECK, which SQLite cannot change in
// place. Any non-empty source now passes, so a new one needs no further version. A stored
// quoted_in must be NULL or non-empty, and an empty one in the old table would make the copy fail
// and roll this version back. The unique key still includes the source: two sources may each price
// the same pair at the same moment, but one source may do so once.
constexpr std::string_view kV6 = R"sql(
CREATE TABLE price_points_new (
  id             INTEGER PRIMARY KEY,
  asset_id       INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  quote_asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  ts             INTEGER NOT NULL,
  price          TEXT NOT NULL,
  source         TEXT NOT NULL DEFAULT 'coingecko' CHECK (source <> ''),
  quoted_in      TEXT CHECK (quoted_in IS NULL OR quoted_in <> ''),
  UNIQUE (asset_id, quote_asset_id, ts, source)
);
INSERT INTO price_points_new (id, asset_id, quote_asset_id, ts, price, source, quoted_in)
SELECT id, asset_id, quote_asset_id, ts, price, source, quoted_in FROM price_points;
DROP TABLE price_points;
ALTER TABLE price_points_new RENAME TO price_points;
CREATE INDEX idx_price_lookup ON price_points (asset_id, quote_asset_id, ts DESC);
)sql";

// The side and pair tests that the trade-link triggers share; a trade that does not exist
// compares NULL and passes, and the foreign key refuses the row instead.
#define TREVLA_TRADE_LINK_TESTS                                                                      \
  "  SELECT RAISE(ABORT, 'buy_trade_id must reference a BUY')\n"                                     \
  "   WHERE (SELECT side FROM spot_trades WHERE id = NEW.buy_trade_id) <> 'BUY';\n"                  \
  "  SELECT RAISE(ABORT, 'sell_trade_id must reference a SELL')\n"                                   \
  "   WHERE (SELECT side FROM spot_trades WHERE id = NEW.sell_trade_id) <> 'SELL';\n"                \
  "  SELECT RAISE(ABORT, 'linked trades must be on the same pair')\n"                                \
  "   WHERE (SELECT pair_id FROM spot_trades WHERE id = NEW.buy_trade_id)\n"                         \
  "      <> (SELECT pair_id FROM spot_trades WHERE id = NEW.sell_trade_id);\n"

// Shared by versions 7 and 21, because the rebuild in 21 drops the table and with it these indexes
// and triggers. The tests need triggers because a CHECK in SQLite cannot query another table. The
// update trigger names the two trade columns, so changing matched_qty or the note does not run
// them. An edit to this text reaches both versions, yet does nothing for a database already past
// 21; that one needs a new version.
#define TREVLA_TRADE_LINK_TRIGGERS                                                                   \
  "CREATE INDEX idx_link_buy ON trade_links (buy_trade_id);\n"                                       \
  "CREATE INDEX idx_link_sell ON trade_links (sell_trade_id);\n"                                     \
  "CREATE TRIGGER trade_links_sides_insert BEFORE INSERT ON trade_links FOR EACH ROW\n"              \
  "BEGIN\n" TREVLA_TRADE_LINK_TESTS "END;\n"                                                         \
  "CREATE TRIGGER trade_links_sides_update BEFORE UPDATE OF buy_trade_id, sell_trade_id\n"           \
  "  ON trade_links FOR EACH ROW\n"                                                                  \
  "BEGIN\n" TREVLA_TRADE_LINK_TESTS "END;\n"

// Ordinary string literals are used so that the trigger macro can be joined on by the compiler;
// inside a raw string its name would be plain text. One purchase may be linked to several sales
// and one sale to several purchases, but a given couple only once. The matched_qty check compares
// text, so it relies on the writer storing zero as exactly '0'. Deleting either trade removes its
// links.
constexpr std::string_view kV7 =
    "CREATE TABLE trade_links (\n"
    "  id            INTEGER PRIMARY KEY,\n"
    "  buy_trade_id  INTEGER NOT NULL REFERENCES spot_trades(id) ON DELETE CASCADE,\n"
    "  sell_trade_id INTEGER NOT NULL REFERENCES spot_trades(id) ON DELETE CASCADE,\n"
    "  matched_qty   TEXT NOT NULL CHECK (matched_qty <> '' AND matched_qty <> '0'),\n"
    "  note          TEXT,\n"
    "  created_at    INTEGER NOT NULL,\n"
    "  created_by    INTEGER REFERENCES users(id) ON DELETE SET NULL,\n"
    "  UNIQUE (buy_trade_id, sell_trade_id)\n"
    ");\n" TREVLA_TRADE_LINK_TRIGGERS;

// The unique name means that saving under a name already in use must update the row or be refused.
// Deleting an exchange keeps the mapping and clears its exchange_id. Both text columns refuse the
// empty string, so a reader need not handle an empty mapping.
constexpr std::string_view kV8 = R"sql(
CREATE TABLE import_mappings (
  id          INTEGER PRIMARY KEY,
  name        TEXT NOT NULL UNIQUE CHECK (name <> ''),
  exchange_id INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  mapping     TEXT NOT NULL CHECK (mapping <> ''),
  created_at  INTEGER NOT NULL,
  updated_at  INTEGER NOT NULL
);
)sql";

// The uniqueness comes from a separate index because SQLite does not let ADD COLUMN declare a
// UNIQUE column. Rows without a number are left out of the index, so there may be many of them.
// The key is external_id alone, where spot_trades pairs it with the exchange, so equal text from
// two venues counts as a duplicate here.
constexpr std::string_view kV9 = R"sql(
ALTER TABLE transfers ADD COLUMN external_id TEXT;
CREATE UNIQUE INDEX idx_transfer_ext ON transfers (external_id) WHERE external_id IS NOT NULL;
)sql";

// Nothing is filled in for trades already stored: they read NULL, which differs from a stored '0'.
// The rebuild in version 21 has to carry this column, since a column left out of its copy list
// would lose its values.
constexpr std::string_view kV10 = R"sql(
ALTER TABLE spot_trades ADD COLUMN fee_value TEXT;
)sql";

// Each transfer can stand in at most one link on its side, because both columns are unique;
// trade_links, by contrast, allows many on either side. The triggers test kinds and assets, which
// a CHECK cannot look up in another table. As with trades, an id that does not exist compares as
// NULL, passes the test and is refused by the foreign key. The update trigger has no column list,
// so it runs even when just the note changes. Deleting either transfer deletes the link.
constexpr std::string_view kV11 = R"sql(
CREATE TABLE transfer_links (
  id            INTEGER PRIMARY KEY,
  withdrawal_id INTEGER NOT NULL UNIQUE REFERENCES transfers(id) ON DELETE CASCADE,
  deposit_id    INTEGER NOT NULL UNIQUE REFERENCES transfers(id) ON DELETE CASCADE,
  note          TEXT,
  created_at    INTEGER NOT NULL,
  CHECK (withdrawal_id <> deposit_id)
);
CREATE INDEX idx_transfer_link_out ON transfer_links (withdrawal_id);
CREATE INDEX idx_transfer_link_in ON transfer_links (deposit_id);
CREATE TRIGGER transfer_links_sides_insert BEFORE INSERT ON transfer_links FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'withdrawal_id must reference a WITHDRAWAL')
   WHERE (SELECT kind FROM transfers WHERE id = NEW.withdrawal_id) <> 'WITHDRAWAL';
  SELECT RAISE(ABORT, 'deposit_id must reference a DEPOSIT')
   WHERE (SELECT kind FROM transfers WHERE id = NEW.deposit_id) <> 'DEPOSIT';
  SELECT RAISE(ABORT, 'the two halves must be the same asset')
   WHERE (SELECT asset_id FROM transfers WHERE id = NEW.withdrawal_id)
      <> (SELECT asset_id FROM transfers WHERE id = NEW.deposit_id);
END;
CREATE TRIGGER transfer_links_sides_update BEFORE UPDATE ON transfer_links FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'withdrawal_id must reference a WITHDRAWAL')
   WHERE (SELECT kind FROM transfers WHERE id = NEW.withdrawal_id) <> 'WITHDRAWAL';
  SELECT RAISE(ABORT, 'deposit_id must reference a DEPOSIT')
   WHERE (SELECT kind FROM transfers WHERE id = NEW.deposit_id) <> 'DEPOSIT';
  SELECT RAISE(ABORT, 'the two halves must be the same asset')
   WHERE (SELECT asset_id FROM transfers WHERE id = NEW.withdrawal_id)
      <> (SELECT asset_id FROM transfers WHERE id = NEW.deposit_id);
END;
)sql";

// Kept apart from realized_pnl, so neither figure overwrites the other. That column is NOT NULL
// with a default of '0', while this one may be NULL, which tells "nothing was stated" from a
// stated zero.
constexpr std::string_view kV12 = R"sql(
ALTER TABLE futures_positions ADD COLUMN stated_realized_pnl TEXT;
)sql";

// A CHECK refuses a row only when its result is false. For NULL the IN test yields NULL, so older
// rows stay valid with their origin unknown, and a reader must expect three cases: HAND, IMPORT
// and NULL. The two indexes belong to tables that version 21 drops, so that script creates them
// again.
constexpr std::string_view kV13 = R"sql(
ALTER TABLE spot_trades ADD COLUMN recorded_by TEXT CHECK (recorded_by IN ('HAND', 'IMPORT'));
ALTER TABLE transfers ADD COLUMN recorded_by TEXT CHECK (recorded_by IN ('HAND', 'IMPORT'));
ALTER TABLE futures_positions ADD COLUMN recorded_by TEXT CHECK (recorded_by IN ('HAND', 'IMPORT'));
CREATE INDEX idx_spot_recorded_by ON spot_trades (recorded_by);
CREATE INDEX idx_transfer_recorded_by ON transfers (recorded_by);
)sql";

// SQLite treats NULLs as distinct in a unique index, so a plain key on (pair_id, exchange_id)
// would accept the same pair twice without a venue. With IFNULL, two rows for pair 5 and no venue
// both give the key (5, -1), and the second is refused. This holds as long as no exchange has the
// id -1. A table-level UNIQUE cannot hold an expression, hence the separate index, and an upsert
// must repeat the same expression in its conflict target.
constexpr std::string_view kV14 = R"sql(
CREATE TABLE contract_sizes (
  id          INTEGER PRIMARY KEY,
  pair_id     INTEGER NOT NULL REFERENCES trading_pairs(id) ON DELETE CASCADE,
  exchange_id INTEGER REFERENCES exchanges(id) ON DELETE CASCADE,
  size        TEXT NOT NULL CHECK (size <> '' AND size <> '0'),
  learned_at  INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_contract_size_pair ON contract_sizes (pair_id, IFNULL(exchange_id, -1));
)sql";

// The unique key leaves room for one figure per venue and asset, so a newer check has to replace
// the row and no history builds up here. checked_at tells how old the figure is. These rows are
// separate from ledger_entries, so writing them changes no computed balance. Deleting the exchange
// or the asset deletes them.
constexpr std::string_view kV15 = R"sql(
CREATE TABLE exchange_balances (
  id          INTEGER PRIMARY KEY,
  exchange_id INTEGER NOT NULL REFERENCES exchanges(id) ON DELETE CASCADE,
  asset_id    INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  amount      TEXT NOT NULL,
  checked_at  INTEGER NOT NULL,
  UNIQUE (exchange_id, asset_id)
);
CREATE INDEX idx_exchange_balance_venue ON exchange_balances (exchange_id);
)sql";

// SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not NULL, so the
// DEFAULT is required. Positions already stored get 0; this script does not work the value out
// from their fills or cashflows.
constexpr std::string_view kV16 = R"sql(
ALTER TABLE futures_positions ADD COLUMN fees_outside_settle INTEGER NOT NULL DEFAULT 0;
)sql";

// A note belongs to exactly one asset or one pair. IS NULL yields 0 or 1, so with both set the
// check compares 0 <> 0 and fails, with neither set it compares 1 <> 1 and fails, and with one set
// it compares 0 <> 1 and passes. The two partial indexes then allow one note per asset and one per
// pair, each passing over the rows that belong to the other kind.
constexpr std::string_view kV17 = R"sql(
CREATE TABLE notes (
  id         INTEGER PRIMARY KEY,
  uuid       TEXT NOT NULL UNIQUE,
  asset_id   INTEGER REFERENCES assets(id) ON DELETE CASCADE,
  pair_id    INTEGER REFERENCES trading_pairs(id) ON DELETE CASCADE,
  body       TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK ((asset_id IS NULL) <> (pair_id IS NULL))
);
CREATE UNIQUE INDEX idx_note_asset ON notes (asset_id) WHERE asset_id IS NOT NULL;
CREATE UNIQUE INDEX idx_note_pair ON notes (pair_id) WHERE pair_id IS NOT NULL;
)sql";

// Notes written before this version become NORMAL through the default. The INFO level allowed here
// is withdrawn again in version 22. It has to stay in this list, because databases that stopped
// between the two versions may hold it.
constexpr std::string_view kV18 = R"sql(
ALTER TABLE notes ADD COLUMN importance TEXT NOT NULL DEFAULT 'NORMAL'
  CHECK (importance IN ('NORMAL', 'INFO', 'TODO', 'IMPORTANT', 'VERY_IMPORTANT'));
)sql";

// Removes rows and leaves the table as it is. Rows with another trigger_table are kept. Once the
// version is committed, nothing in the later scripts brings the deleted rows back.
constexpr std::string_view kV19 = R"sql(
DELETE FROM portfolio_snapshots WHERE trigger_table = 'daily';
)sql";

// The origin of a cost basis is tracked apart from the origin of the transfer, since one may be
// typed onto a record that was imported. The backfill assumes that an existing price came with the
// record, so an imported transfer with a price gets IMPORT. Without a price, or with an unknown
// origin, the column stays NULL. The UPDATE fires trg_transfer_updated, so the rows it fills also
// get a new updated_at.
constexpr std::string_view kV20 = R"sql(
ALTER TABLE transfers ADD COLUMN cost_basis_by TEXT CHECK (cost_basis_by IN ('HAND', 'IMPORT'));
UPDATE transfers SET cost_basis_by = recorded_by
 WHERE cost_basis_price IS NOT NULL AND recorded_by IS NOT NULL;
)sql";

// Runs with foreign-key enforcement off (the runner switches it): with it on, dropping the old
// tables would cascade into trade_links, transfer_links, fills and cashflows. legacy_alter_table
// keeps the renames from re-checking views that still name a table just dropped.
constexpr std::string_view kV21 =
    "PRAGMA legacy_alter_table = ON;\n"
    R"sql(
CREATE TABLE spot_trades_new (
  id           INTEGER PRIMARY KEY,
  uuid         TEXT NOT NULL UNIQUE,
  pair_id      INTEGER NOT NULL REFERENCES trading_pairs(id) ON DELETE RESTRICT,
  exchange_id  INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  side         TEXT NOT NULL CHECK (side IN ('BUY', 'SELL')),
  executed_at  INTEGER NOT NULL,
  quantity     TEXT NOT NULL,
  price        TEXT NOT NULL,
  gross_amount TEXT NOT NULL,
  fee_amount   TEXT NOT NULL DEFAULT '0',
  fee_asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  external_id  TEXT,
  note         TEXT,
  created_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL,
  fee_value    TEXT,
  recorded_by  TEXT CHECK (recorded_by IN ('HAND', 'IMPORT')),
  CHECK (fee_amount = '0' OR fee_asset_id IS NOT NULL)
);
INSERT INTO spot_trades_new (id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount,
                             fee_amount, fee_asset_id, external_id, note, created_at, updated_at, fee_value,
                             recorded_by)
SELECT id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount,
       fee_amount, fee_asset_id, external_id, note, created_at, updated_at, fee_value,
       recorded_by
  FROM spot_trades;
DROP TABLE spot_trades;
ALTER TABLE spot_trades_new RENAME TO spot_trades;
CREATE INDEX idx_spot_time ON spot_trades (executed_at DESC);
CREATE INDEX idx_spot_pair ON spot_trades (pair_id, executed_at DESC);
CREATE UNIQUE INDEX idx_spot_ext ON spot_trades (exchange_id, external_id) WHERE external_id IS NOT NULL;
CREATE INDEX idx_spot_recorded_by ON spot_trades (recorded_by);
CREATE TRIGGER trg_spot_updated AFTER UPDATE ON spot_trades FOR EACH ROW
BEGIN
  UPDATE spot_trades SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;

CREATE TABLE futures_positions_new (
  id                  INTEGER PRIMARY KEY,
  uuid                TEXT NOT NULL UNIQUE,
  pair_id             INTEGER NOT NULL REFERENCES trading_pairs(id) ON DELETE RESTRICT,
  exchange_id         INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  direction           TEXT NOT NULL CHECK (direction IN ('LONG', 'SHORT')),
  margin_mode         TEXT NOT NULL DEFAULT 'CROSS' CHECK (margin_mode IN ('CROSS', 'ISOLATED')),
  leverage            TEXT NOT NULL DEFAULT '1',
  settle_asset_id     INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  status              TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'CLOSED', 'LIQUIDATED')),
  opened_at           INTEGER NOT NULL,
  closed_at           INTEGER,
  liquidation_price   TEXT,
  qty_opened          TEXT NOT NULL DEFAULT '0',
  qty_closed          TEXT NOT NULL DEFAULT '0',
  avg_entry_price     TEXT NOT NULL DEFAULT '0',
  avg_exit_price      TEXT NOT NULL DEFAULT '0',
  realized_pnl        TEXT NOT NULL DEFAULT '0',
  fees_total          TEXT NOT NULL DEFAULT '0',
  funding_total       TEXT NOT NULL DEFAULT '0',
  note                TEXT,
  created_at          INTEGER NOT NULL,
  updated_at          INTEGER NOT NULL,
  stated_realized_pnl TEXT,
  recorded_by         TEXT CHECK (recorded_by IN ('HAND', 'IMPORT')),
  fees_outside_settle INTEGER NOT NULL DEFAULT 0,
  CHECK (status = 'OPEN' OR closed_at IS NOT NULL)
);
INSERT INTO futures_positions_new (id, uuid, pair_id, exchange_id, direction, margin_mode, leverage,
                                   settle_asset_id, status, opened_at, closed_at, liquidation_price, qty_opened,
                                   qty_closed, avg_entry_price, avg_exit_price, realized_pnl, fees_total,
                                   funding_total, note, created_at, updated_at, stated_realized_pnl, recorded_by,
                                   fees_outside_settle)
SELECT id, uuid, pair_id, exchange_id, direction, margin_mode, leverage,
       settle_asset_id, status, opened_at, closed_at, liquidation_price, qty_opened,
       qty_closed, avg_entry_price, avg_exit_price, realized_pnl, fees_total,
       funding_total, note, created_at, updated_at, stated_realized_pnl, recorded_by,
       fees_outside_settle
  FROM futures_positions;
DROP TABLE futures_positions;
ALTER TABLE futures_positions_new RENAME TO futures_positions;
CREATE INDEX idx_fut_status ON futures_positions (status, opened_at DESC);
CREATE INDEX idx_fut_pair ON futures_positions (pair_id, opened_at DESC);
CREATE TRIGGER trg_fut_updated AFTER UPDATE ON futures_positions FOR EACH ROW
BEGIN
  UPDATE futures_positions SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;

CREATE TABLE transfers_new (
  id                  INTEGER PRIMARY KEY,
  uuid                TEXT NOT NULL UNIQUE,
  kind                TEXT NOT NULL
                      CHECK (kind IN ('DEPOSIT', 'WITHDRAWAL', 'INTERNAL', 'AIRDROP', 'REWARD', 'ADJUSTMENT',
                                      'OPENING')),
  occurred_at         INTEGER NOT NULL,
  asset_id            INTEGER NOT NULL REFERENCES assets(id) ON DELETE RESTRICT,
  amount              TEXT NOT NULL,
  from_exchange_id    INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  to_exchange_id      INTEGER REFERENCES exchanges(id) ON DELETE SET NULL,
  fee_amount          TEXT NOT NULL DEFAULT '0',
  fee_asset_id        INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  cost_basis_price    TEXT,
  cost_basis_asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT,
  note                TEXT,
  created_at          INTEGER NOT NULL,
  updated_at          INTEGER NOT NULL,
  external_id         TEXT,
  recorded_by         TEXT CHECK (recorded_by IN ('HAND', 'IMPORT')),
  cost_basis_by       TEXT CHECK (cost_basis_by IN ('HAND', 'IMPORT'))
);
INSERT INTO transfers_new (id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id,
                           fee_amount, fee_asset_id, cost_basis_price, cost_basis_asset_id, note, created_at,
                           updated_at, external_id, recorded_by, cost_basis_by)
SELECT id, uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id,
       fee_amount, fee_asset_id, cost_basis_price, cost_basis_asset_id, note, created_at,
       updated_at, external_id, recorded_by, cost_basis_by
  FROM transfers;
DROP TABLE transfers;
ALTER TABLE transfers_new RENAME TO transfers;
CREATE INDEX idx_transfer_time ON transfers (occurred_at DESC);
CREATE UNIQUE INDEX idx_transfer_ext ON transfers (external_id) WHERE external_id IS NOT NULL;
CREATE INDEX idx_transfer_recorded_by ON transfers (recorded_by);
CREATE TRIGGER trg_transfer_updated AFTER UPDATE ON transfers FOR EACH ROW
BEGIN
  UPDATE transfers SET updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 WHERE id = NEW.id;
END;

CREATE TABLE trade_links_new (
  id            INTEGER PRIMARY KEY,
  buy_trade_id  INTEGER NOT NULL REFERENCES spot_trades(id) ON DELETE CASCADE,
  sell_trade_id INTEGER NOT NULL REFERENCES spot_trades(id) ON DELETE CASCADE,
  matched_qty   TEXT NOT NULL CHECK (matched_qty <> '' AND matched_qty <> '0'),
  note          TEXT,
  created_at    INTEGER NOT NULL,
  UNIQUE (buy_trade_id, sell_trade_id)
);
INSERT INTO trade_links_new (id, buy_trade_id, sell_trade_id, matched_qty, note, created_at)
SELECT id, buy_trade_id, sell_trade_id, matched_qty, note, created_at FROM trade_links;
DROP TABLE trade_links;
ALTER TABLE trade_links_new RENAME TO trade_links;
)sql" TREVLA_TRADE_LINK_TRIGGERS R"sql(
CREATE TABLE audit_log_new (
  id        INTEGER PRIMARY KEY,
  ts        INTEGER NOT NULL,
  action    TEXT NOT NULL CHECK (action IN ('INSERT', 'UPDATE', 'DELETE')),
  entity    TEXT NOT NULL,
  entity_id INTEGER NOT NULL,
  details   TEXT
);
INSERT INTO audit_log_new (id, ts, action, entity, entity_id, details)
SELECT id, ts, action, entity, entity_id, details FROM audit_log;
DROP TABLE audit_log;
ALTER TABLE audit_log_new RENAME TO audit_log;
CREATE INDEX idx_audit_ts ON audit_log (ts DESC);

PRAGMA legacy_alter_table = OFF;
DROP TABLE users;
)sql";

// The UPDATE must come before the copy: the new CHECK no longer knows INFO, so one such row would
// make the INSERT fail and roll the version back. It leaves updated_at alone, since notes has no
// update trigger. No table refers to notes, so dropping it is possible with foreign keys enforced.
// Both unique indexes go with the old table and are created again; without them an asset or a pair
// could have several notes.
constexpr std::string_view kV22 = R"sql(
UPDATE notes SET importance = 'NORMAL' WHERE importance = 'INFO';
CREATE TABLE notes_new (
  id         INTEGER PRIMARY KEY,
  uuid       TEXT NOT NULL UNIQUE,
  asset_id   INTEGER REFERENCES assets(id) ON DELETE CASCADE,
  pair_id    INTEGER REFERENCES trading_pairs(id) ON DELETE CASCADE,
  body       TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  importance TEXT NOT NULL DEFAULT 'NORMAL' CHECK (importance IN ('NORMAL', 'TODO', 'IMPORTANT', 'VERY_IMPORTANT')),
  CHECK ((asset_id IS NULL) <> (pair_id IS NULL))
);
INSERT INTO notes_new (id, uuid, asset_id, pair_id, body, created_at, updated_at, importance)
SELECT id, uuid, asset_id, pair_id, body, created_at, updated_at, importance FROM notes;
DROP TABLE notes;
ALTER TABLE notes_new RENAME TO notes;
CREATE UNIQUE INDEX idx_note_asset ON notes (asset_id) WHERE asset_id IS NOT NULL;
CREATE UNIQUE INDEX idx_note_pair ON notes (pair_id) WHERE pair_id IS NOT NULL;
)sql";

// The position list pages newest first, by opened_at and then id, with or without a status.
// Ascending indexes read backwards give exactly that order (ties come in rowid order), so a page
// is read without sorting every position; the old status index ran opened_at the other way.
constexpr std::string_view kV23 = R"sql(
DROP INDEX idx_fut_status;
CREATE INDEX idx_fut_status ON futures_positions (status, opened_at);
CREATE INDEX idx_fut_opened ON futures_positions (opened_at);
)sql";

#undef TREVLA_TRADE_LINK_TRIGGERS
#undef TREVLA_TRADE_LINK_TESTS

// The runner relies on ascending order: it skips entries up to the recorded version and stops at
// the first one beyond its limit, so an entry out of place could be passed over. Adding a version
// means a new script, a new last entry, a larger array size and a raised kSchemaVersion. The
// descriptions are stored in schema_migrations as each version is applied, except for version 1,
// whose script writes its own row with the same words.
constexpr std::array<Migration, 23> kMigrations{{
    {1, "initial schema", kV1},
    {2, "seed the pivot currency", kV2},
    {3, "asset icons", kV3},
    {4, "opening balances", kV4},
    {5, "what a price source quoted in", kV5},
    {6, "stop enumerating price sources", kV6},
    {7, "link sales to the purchases they close", kV7},
    {8, "saved import mappings", kV8},
    {9, "an exchange's own number for a movement", kV9},
    {10, "what a fee paid in a third coin was worth", kV10},
    {11, "the two halves of one movement between venues", kV11},
    {12, "what the exchange says a position made", kV12},
    {13, "whether a record was typed or read from a file", kV13},
    {14, "how many coins one futures contract is worth", kV14},
    {15, "what the exchange says you hold", kV15},
    {16, "a futures fee paid in another currency", kV16},
    {17, "what the reader wants to remember about a coin", kV17},
    {18, "how much a note matters", kV18},
    {19, "throw away the value curve written before it was a snapshot", kV19},
    {20, "who put the cost basis on a transfer", kV20},
    {21, "drop the users table and what pointed at it", kV21},
    {22, "retire the INFO note level", kV22},
    {23, "page the positions by an index", kV23},
}};
// The runner stops at kSchemaVersion, so if the constant lagged behind the table, the newest
// scripts would silently not run. This makes such a mismatch a compile error. It looks at the last
// entry alone, so gaps or a wrong order further up are not noticed here.
static_assert(kMigrations.back().version == kSchemaVersion);

// The one version that runs with foreign-key enforcement off.
constexpr int64_t kForeignKeysOffVersion = 21;

#ifdef TREVLA_TEST_SEAMS
// Guards g_plan and is held just long enough to set or copy it, so it is not held while the
// database is locked.
std::mutex g_plan_mutex;
// Empty means an ordinary run: up to the newest version, with no injected failure.
std::optional<MigrationTestPlan> g_plan;
#endif

// Formats names for an error message: {"notes", "transfers"} gives ["notes", "transfers"] and an
// empty list gives []. Quotes inside a name are not escaped, so the result is meant for reading
// and not for parsing.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  out += ']';
  return out;
}

// Steps 2 to 7 of one version: everything between BEGIN and COMMIT, rolled back on failure.
void apply_one(sqlite3* h, const Migration& m, bool inject_failure) {
  // The script and the row that records it share this transaction, so a version cannot be marked
  // as applied without its changes, or changed without being marked. Any exception below leaves
  // before the commit.
  sql::Transaction tx(h);
  sql::exec(h, m.script);
  // Version 1 inserts its own row at the end of its script, so for that version this INSERT meets
  // an existing key and does nothing. Without the conflict clause the primary key would refuse it,
  // and no new database could get past version 1.
  sql::Stmt record(h,
                   "INSERT INTO schema_migrations (version, applied_at, description) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (version) DO NOTHING");
  // applied_at is in milliseconds, the same unit the scripts produce by multiplying the seconds
  // from strftime by 1000.
  record.bind_all(m.version, now_millis(), m.description).run();
  if (m.version == kForeignKeysOffVersion) {
    sql::Stmt check(h, "PRAGMA foreign_key_check");
    std::vector<std::string> tables = dangling_reference_tables(check);
    if (!tables.empty()) {
      // The text then reads, for example: migration left dangling references in ["trade_links"].
      // Throwing here abandons the transaction, so the old tables come back and the recorded
      // version stays at 20.
      throw ApiError::validation("migration left dangling references in {}", Shown{quoted_list(tables), kMessageChars});
    }
  }
  // Selects from a table that no script creates, so SQLite refuses the statement. It comes after
  // the script and the recording row, which lets a test see a completely applied version being
  // rolled back.
  if (inject_failure) sql::exec(h, "SELECT * FROM injected_migration_failure");
  // Last on purpose: until this point every change of the version can still be undone.
  tx.commit();
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run of the
// program and the caller owns nothing.
std::span<const Migration> migrations() { return kMigrations; }

#ifdef TREVLA_TEST_SEAMS
// The plan stays in force for every later call of migrate until it is replaced, so a test has to
// pass an empty optional when it is done. A run that has already copied the plan is not affected.
void set_migration_test_plan(std::optional<MigrationTestPlan> plan) {
  std::lock_guard lk(g_plan_mutex);
  g_plan = plan;
}
#endif

// Reads the version without changing the database, whereas migrate creates the bookkeeping table
// when it is missing. The table is looked up in sqlite_master first because selecting from a
// missing table is an error in SQLite; a new, empty database therefore answers 0.
int64_t schema_version(sqlite3* h) {
  if (!sql::query_opt_int64(h, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")) {
    return 0;
  }
  // MAX over an empty table yields one row holding NULL, which COALESCE turns into 0. That happens
  // when the table was created but the first version then failed.
  return sql::query_int64(h, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
}

std::vector<std::string> dangling_reference_tables(sql::Stmt& check) {
  std::vector<std::string> tables;
  while (check.step()) tables.push_back(check.text(0));
  return tables;
}

// A database at version 20 runs 21, 22 and 23, each with its own commit. If 22 fails, 21 stays
// applied, the error reaches the caller and the next call starts again at 22. A database already
// at the newest version passes through the loop without running a script, so calling this at every
// start is cheap.
void migrate(Db& db) {
  // The limits of an ordinary run: go as far as the newest version and inject no failure. A test
  // plan may replace both.
  int64_t stop_after = kSchemaVersion;
  std::optional<int64_t> fail_at;
#ifdef TREVLA_TEST_SEAMS
  {
    // The plan is copied inside this small scope, so its mutex is released before the database is
    // locked and the two are not held together.
    std::lock_guard lk(g_plan_mutex);
    if (g_plan) {
      stop_after = g_plan->stop_after;
      fail_at = g_plan->fail_at;
    }
  }
#endif

  // Held until the function returns, so all versions run under one lock. The helpers take the raw
  // handle and not db, which lets them work inside this lock without asking for it again.
  auto guard = db.lock();
  sqlite3* h = guard.handle();
  // The query for the current version needs this table even in an empty file. It is created
  // outside any version's transaction, so it survives if version 1 fails, and the version 1 script
  // uses IF NOT EXISTS for the same reason.
  sql::exec(h,
            "CREATE TABLE IF NOT EXISTS schema_migrations ("
            "version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL, description TEXT NOT NULL)");
  // Read once, before the loop. Just the highest recorded number counts: a database holding rows 1
  // to 19 and 21 is taken to be at 21, and 20 would not be run.
  const int64_t current = sql::query_int64(h, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");

  for (const Migration& m : kMigrations) {
    // Compares with the version found at the start; the loop visits each entry once, so the
    // versions applied along the way need no second look.
    if (m.version <= current) continue;
    // Leaving the loop here is right because the entries ascend. With a limit of 5 on an empty
    // database, versions 1 to 5 run and the loop ends at 6.
    if (m.version > stop_after) break;
    // Remembered because the setting belongs to the connection and not to the transaction, so it
    // has to be undone below whether or not the version succeeds.
    const bool fk_off = m.version == kForeignKeysOffVersion;
    // The pragma does nothing inside a transaction, so it goes first.
    if (fk_off) sql::exec(h, "PRAGMA foreign_keys = OFF");
    // Holds an error back until enforcement is on again; throwing at once would leave this
    // connection accepting rows with broken references.
    std::optional<ApiError> failure;
    try {
      // An empty fail_at compares unequal to every version, so an ordinary run passes false here.
      apply_one(h, m, fail_at == m.version);
    } catch (const ApiError& e) {
      failure = e;
    }
    if (fk_off) {
      try {
        sql::exec(h, "PRAGMA foreign_keys = ON");
      } catch (const ApiError& e) {
        if (!failure) failure = e;
      }
    }
    // Ends the run at the first failure. Later scripts expect the tables and columns of the
    // earlier ones, so going on past a failed version would not work.
    if (failure) throw *failure;
  }
}

}  // namespace trevla
