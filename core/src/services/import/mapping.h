#pragma once
// The column mapping: what an export's rows are, what each column means, how amounts and times
// are written and in which zone. The guesser proposes one, the user corrects it, the mapped
// readers read by it and it can be saved by name.
#include <cstdint>
#include <string>
#include <vector>

namespace trevla {

enum class FileKind { Trades, Deposits, Withdrawals, Positions, Funding };

// In index order; the names the page and the stored mappings use are the enumerators' own.
enum class ColumnRole {
  Ignore,
  Time,
  Pair,
  Base,
  Quote,
  Side,
  Price,
  Quantity,
  Gross,
  Fee,
  FeeAsset,
  ExternalId,
  Asset,
  Status,
  ClosedAt,
  ExitPrice,
  RealizedPnl,
  MarginMode,
  FlowType,
  Paid,
  PaidAsset,
};

enum class ValueShape { Plain, NumberAndSymbol };

struct TimeFormat {
  enum class Kind { Pattern, EpochSeconds, EpochMillis };
  Kind kind = Kind::Pattern;
  std::string pattern;  // for Kind::Pattern

  static TimeFormat with_pattern(std::string p) { return TimeFormat{Kind::Pattern, std::move(p)}; }
  static TimeFormat epoch_seconds() { return TimeFormat{Kind::EpochSeconds, {}}; }
  static TimeFormat epoch_millis() { return TimeFormat{Kind::EpochMillis, {}}; }
  bool operator==(const TimeFormat&) const = default;
};

struct Mapping {
  FileKind kind = FileKind::Trades;
  std::vector<ColumnRole> roles;    // by column position
  std::vector<ValueShape> shapes;   // by column position
  TimeFormat time_format;
  int32_t offset_minutes = 0;       // east of UTC; applied to pattern times only
  bool operator==(const Mapping&) const = default;
};

}  // namespace trevla
