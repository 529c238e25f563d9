#pragma once
// The online price features' benchmark journal: fixture.h's journal with a CoinGecko id on every
// coin and many fiat currencies, and the answers the price services would give for them.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture.h"

namespace trevla::bench {

// `n` fiat currencies with three-letter codes (AAA, AAB, ...), the coins' CoinGecko ids
// "coin-<i>" and the source list "coingecko". Returns the currencies' codes.
inline std::vector<std::string> add_rate_reference(Journal& j, int n_currencies) {
  auto g = j.db().lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  std::vector<std::string> codes;
  sql::Stmt fiat(h, "INSERT INTO assets (uuid, symbol, name, kind, precision, created_at) VALUES (?1, ?2, ?2, 'FIAT', 2, 1)");
  for (int i = 0; i < n_currencies; ++i) {
    const std::string code{static_cast<char>('A' + i / 676), static_cast<char>('A' + i / 26 % 26),
                           static_cast<char>('A' + i % 26)};
    if (code == "USD") continue;
    fiat.bind_all(fmt::format("bench-fiat-{}", i), code).run();
    codes.push_back(code);
  }
  sql::Stmt id(h, "UPDATE assets SET coingecko_id = ?2 WHERE id = ?1");
  for (size_t i = 0; i < j.assets.size(); ++i) id.bind_all(j.assets[i], fmt::format("coin-{}", i)).run();
  sql::exec(h, "INSERT INTO app_settings (key, value, updated_at) VALUES ('price_sources', 'coingecko', 1)");
  tx.commit();
  return codes;
}

// The exchange-rate service's answer for `codes` (and a few more it lists).
inline std::string exchange_rate_answer(const std::vector<std::string>& codes) {
  std::string rates = R"("USD":1,"ZZA":2.5,"ZZB":0.001)";
  for (size_t i = 0; i < codes.size(); ++i) rates += fmt::format(R"(,"{}":{}.{})", codes[i], 1 + i % 40, 1000 + i);
  return R"({"result":"success","base_code":"USD","rates":{)" + rates + "}}";
}

// CoinGecko's current-price answer for the coins "coin-0" .. "coin-<n-1>".
inline std::string coingecko_answer(int n_coins) {
  std::string out = "{";
  for (int i = 0; i < n_coins; ++i)
    out += fmt::format(R"({}"coin-{}":{{"usd":{}.{}}})", i ? "," : "", i, 1 + i * 7 % 90000, 1 + i % 97);
  return out + "}";
}

}  // namespace trevla::bench
