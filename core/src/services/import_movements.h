#pragma once
// Deposits and withdrawals read through a mapping: the rows, their preview with the movements
// the user typed by hand that look the same, and their commit as transfers marked IMPORT.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "decimal.h"
#include "services/import/mapping.h"
#include "services/import/table.h"
#include "services/import/trade_rows.h"
#include "services/import_commit.h"
#include "services/import_preview.h"

namespace trevla {

enum class MovementDirection { deposit, withdrawal };

struct MovementRow {
  std::string coin;
  std::string amount;
  std::optional<std::string> fee;
  std::optional<std::string> fee_asset;
  std::string external_id;
  std::optional<std::pair<std::string, std::string>> cost_basis;  // price text, asset symbol
  uint64_t line = 0;
  int64_t occurred_at = 0;
  bool fee_in_moved_coin = false;
};

struct MovementRows {
  std::vector<MovementRow> rows;
  std::vector<ImportProblem> problems;
};

struct TypedMovement {
  int64_t id = 0;
  std::string coin;
  Decimal amount;
  int64_t occurred_at = 0;
};

// At most 36 hours apart, either way.
inline constexpr int64_t kMovementTwinWindowMs = 129'600'000;

MovementRows movement_rows(const Table& table, const Mapping& mapping);

struct MovementCheck {
  std::optional<std::string> problem;
  bool duplicate = false;
};
// Every rule the transfer writer applies to the row itself (the amount, the fee and its coin, a
// deposit's cost basis, the time), so that a row it passes is written; a venue the writer refuses
// is the commit's, not the row's.
MovementCheck check_movement_row(const MovementRow& row, const std::unordered_set<std::string>& ids,
                                 MovementDirection direction);

// The first typed movement of the coin with an equal amount within the window: its id and time.
std::optional<std::pair<int64_t, int64_t>> typed_twin_movement(const std::vector<TypedMovement>& typed,
                                                               std::string_view coin, const Decimal& amount,
                                                               int64_t at);

// The typed movements grouped by coin and amount (1.50 with 1.5), each group in load order, so
// a file's rows do not each scan every typed movement and "the first" stays the same one.
class TypedMovementIndex {
 public:
  explicit TypedMovementIndex(const std::vector<TypedMovement>& typed);
  // What typed_twin_movement answers over the movements the index was built from.
  std::optional<std::pair<int64_t, int64_t>> twin(std::string_view coin, const Decimal& amount, int64_t at) const;

 private:
  std::unordered_map<std::string, std::vector<std::pair<int64_t, int64_t>>> groups_;  // id, time
};

std::vector<TypedMovement> load_typed_movements(Db& db);
std::unordered_set<std::string> transfer_external_ids(Db& db);

// A withdrawal's paid columns are dropped by the writer, so its cost-basis coin is not a new one.
ImportPreview preview_movement_rows(Db& db, MovementDirection direction, const std::vector<MovementRow>& rows,
                                    const std::vector<ImportProblem>& problems);
ImportOutcome write_movements(Db& db, std::optional<int64_t> venue, MovementDirection direction,
                              const std::vector<MovementRow>& rows, bool create_missing, bool accept_typed);

}  // namespace trevla
