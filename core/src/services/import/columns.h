#pragma once
// How a mapped reader finds a role's cell in a row and reads it: the first column from the left
// with that role; a cell past the end of a short row is empty.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decimal.h"
#include "services/import/mapping.h"
#include "services/import/table.h"

namespace trevla {

struct RoleText {
  std::string number;                 // the whole trimmed cell when it is not split
  std::optional<std::string> symbol;  // the glued symbol; an empty one is none
};

// The same as views into the row: the symbol trimmed but not yet upper-cased, empty for none.
struct RoleTextView {
  std::string_view number;
  std::string_view symbol;
};

struct RoleAmount {
  std::optional<Decimal> amount;
  std::optional<std::string> symbol;
};

// The column readers for one mapping, with each role's column looked up once.
class RoleReader {
 public:
  explicit RoleReader(const Mapping& mapping);

  // The column of `role`, or -1.
  int column(ColumnRole role) const { return first_[static_cast<size_t>(role)]; }
  // The found cell trimmed; empty when no column has the role or the row has no such cell.
  std::string_view cell(const TableRow& row, ColumnRole role) const;
  // The found cell trimmed, split into number and symbol when the column's shape is
  // NumberAndSymbol and the split succeeds; otherwise the whole text and no symbol.
  RoleText text(const TableRow& row, ColumnRole role) const;
  RoleTextView text_view(const TableRow& row, ColumnRole role) const;
  // The found cell as a decimal; failing that, split into number and symbol whatever the shape.
  RoleAmount amount(const TableRow& row, ColumnRole role) const;
  // The found cell read by the mapping's time format; absent when empty or unreadable.
  std::optional<int64_t> time(const TableRow& row, ColumnRole role) const;

 private:
  const Mapping& mapping_;
  std::array<int, 21> first_;
};

std::string cell_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role);
RoleText text_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role);
RoleAmount amount_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role);
std::optional<int64_t> time_for_role(const TableRow& row, const Mapping& mapping, ColumnRole role);

// A whole number of seconds or milliseconds: an optional sign, then decimal digits, fitting 64 bits.
std::optional<int64_t> epoch_number(std::string_view text);

}  // namespace trevla
