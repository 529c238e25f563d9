#pragma once
// Closed futures positions and funding payments read through a mapping, previewed against the
// journal and written through the futures writers.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/connection.h"
#include "decimal.h"
#include "services/import/mapping.h"
#include "services/import/table.h"
#include "services/import/trade_rows.h"
#include "services/import_commit.h"
#include "services/import_preview.h"

struct sqlite3;

namespace trevla {

struct ClosedPositionRow {
  std::string market;
  std::string base;
  std::string quote;
  std::string entry_price;
  std::string exit_price;
  std::string quantity;   // coins: contracts × contract size
  std::string contracts;  // as the file counts them
  std::string contract_size;
  std::optional<std::string> fee;
  std::optional<std::string> fee_asset;
  std::optional<std::string> stated_result;
  uint64_t line = 0;
  int64_t opened_at = 0;
  int64_t closed_at = 0;
  bool long_side = true;
  bool isolated = false;
};

struct PositionRows {
  std::vector<ClosedPositionRow> rows;
  std::vector<ImportProblem> problems;
};

struct FundingRow {
  std::string market;  // upper case, dashes kept
  std::string amount;  // as the file writes it
  uint64_t line = 0;
  int64_t occurred_at = 0;
};

struct FundingRows {
  std::vector<FundingRow> rows;
  std::vector<ImportProblem> problems;
};

PositionRows position_rows(const Table& table, const Mapping& mapping);
// Every rule the position and fill writers and the replay apply to the row itself (times after
// 1970, prices above 0, a fee not below 0, amounts in the decimal range): the row's problem, or
// nullopt for a row they take.
std::optional<std::string> check_position_row(const ClosedPositionRow& row);
// A funding row's problem the cashflow writer would refuse it for (its time), or nullopt.
std::optional<std::string> check_funding_row(const FundingRow& row);
ImportPreview preview_position_rows(Db& db, const std::vector<ClosedPositionRow>& rows,
                                    const std::vector<ImportProblem>& problems);
ImportOutcome write_positions(Db& db, std::optional<int64_t> venue, const std::vector<ClosedPositionRow>& rows,
                              bool create_missing);

FundingRows funding_rows(const Table& table, const Mapping& mapping);
ImportPreview preview_funding_rows(Db& db, const std::vector<FundingRow>& rows,
                                   const std::vector<ImportProblem>& problems);
ImportOutcome write_funding_rows(Db& db, const std::vector<FundingRow>& rows);

// "BASEQUOTE|opened|closed" of every recorded position (a null close as 0).
std::set<std::string> position_keys(sqlite3* db);
// The one position of the market open at `at`, or the message why there is none to pick.
std::variant<int64_t, std::string> position_for_funding(sqlite3* db, std::string_view market, int64_t at);

// Every position read once and grouped by market, for a funding file's many rows.
class FundingPositions {
 public:
  explicit FundingPositions(sqlite3* db);
  // What position_for_funding answers over the positions as last read.
  std::variant<int64_t, std::string> find(std::string_view market, int64_t at) const;
  int64_t settle_asset(int64_t position) const;
  // Reads the position's span again: a cashflow's recompute may rewrite when it closed.
  void refresh(sqlite3* db, int64_t position);

 private:
  struct Span {
    int64_t id = 0;
    int64_t opened_at = 0;
    std::optional<int64_t> closed_at;
    int64_t settle_asset = 0;
  };
  std::unordered_map<std::string, std::vector<Span>> by_market_;
  std::unordered_map<int64_t, std::pair<std::string, size_t>> where_;  // id: market, place in its group
};

}  // namespace trevla
