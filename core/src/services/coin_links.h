#pragma once
// Linking the coins an import created to the coin directory, by their tickers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla::coins {

struct CoinLinked {
  std::string symbol;        // the asset's stored symbol
  std::string coingecko_id;  // the identifier now stored
  std::string name;          // the directory's name of the coin
};

struct CoinLinks {
  std::vector<CoinLinked> linked;
  std::vector<std::string> unlinked;
  std::optional<std::string> failure;  // display text of the first failed search
};

// A to Z equal a to z; every other byte must be identical.
bool ascii_iequals(std::string_view a, std::string_view b);

// For each ticker, in order: the first asset (archived ones included) whose symbol matches it
// (ASCII letters without regard to case) that is crypto and has no directory identifier is
// searched by its symbol; the best ranked coin with exactly that ticker and a rank is stored
// in it, each asset committed on its own. After the first failed search the rest go to
// `unlinked` without a request. When anything was linked, the missing icons are fetched
// before the answer (their outcome ignored). A refused update ends the run with its error;
// links made before it stay.
CoinLinks link_imported_coins(Db& db, const std::vector<std::string>& symbols);

}  // namespace trevla::coins
