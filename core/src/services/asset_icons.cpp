#include "services/asset_icons.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <sodium.h>

#include "api_error.h"
#include "db/sql.h"
#include "services/coin_directory.h"
#include "services/http_client.h"

namespace trevla::coins {

namespace {

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// Identifier -> asset id, ascending by identifier; of two assets with one identifier the one
// read later is served this run, the other the next.
std::map<std::string, int64_t> read_candidates(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT coingecko_id, id FROM assets WHERE kind = 'CRYPTO' AND coingecko_id IS NOT NULL "
               "AND coingecko_id <> '' AND (icon IS NULL OR icon = '') ORDER BY id");
  std::map<std::string, int64_t> out;
  while (st.step()) out[st.text(0)] = st.int64(1);
  return out;
}

// The image of one address as a data: address, or nullopt when there is no usable image.
std::optional<std::string> download_icon(http::HttpClient& client, const std::string& address) {
  // Only https: a plain or other address never goes out (the client also refuses non-https
  // redirect hops).
  if (!starts_with_https(address)) return std::nullopt;
  http::Response r;
  try {
    r = client.get(http::Request{address, {}, {}});
  } catch (const ApiError&) {
    return std::nullopt;  // not sent, no answer, too large, refused redirect, time-out
  }
  // An error page is never stored: nothing clears an icon, so it would stay for good.
  if (!r.success() || r.body.empty()) return std::nullopt;
  const auto media_type = icon_media_type(r.header("Content-Type"));
  if (!media_type) return std::nullopt;
  return icon_data_url(*media_type, r.body);
}

}  // namespace

std::optional<std::string> icon_media_type(const std::optional<std::string>& content_type) {
  std::string type = "image/png";
  if (content_type && std::all_of(content_type->begin(), content_type->end(),
                                  [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); })) {
    type = *content_type;
  }
  type = type.substr(0, type.find(';'));
  if (type.rfind("image/", 0) != 0) return std::nullopt;
  return type;
}

std::string icon_data_url(std::string_view media_type, std::string_view bytes) {
  const std::size_t len =
      sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);  // includes the terminator
  std::string b64(len, '\0');
  sodium_bin2base64(b64.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(len - 1);
  return fmt::format("data:{};base64,{}", media_type, b64);
}

IconOutcome fetch_missing_icons(Db& db) {
  IconOutcome out;
  const auto candidates = read_candidates(db);
  if (candidates.empty()) return out;

  // Directory answers may be large; images are capped while they arrive.
  http::HttpClient client = directory_client_builder().build();
  http::HttpClient images = directory_client_builder().max_body(kMaxIconBytes).build();
  const auto key = directory_key(db);

  std::string ids;
  for (const auto& [id, asset] : candidates) {
    if (!ids.empty()) ids.push_back(',');
    ids += id;
  }
  std::map<std::string, std::string> addresses;
  for (auto& coin : markets_online(client, ids, key))
    if (coin.image) addresses[coin.id] = std::move(*coin.image);

  for (const auto& [id, asset] : candidates) {
    const auto address = addresses.find(id);
    std::optional<std::string> icon;
    if (address != addresses.end()) icon = download_icon(images, address->second);
    if (!icon) {
      out.missing.push_back(id);
      continue;
    }
    // Stored at once, each on its own: what arrived before a later failure stays.
    auto g = db.lock();
    sql::Stmt st(g.handle(), "UPDATE assets SET icon = ?2 WHERE id = ?1");
    st.bind_all(asset, *icon).run();
    if (sql::changes(g.handle()) > 0) ++out.fetched;
  }
  std::sort(out.missing.begin(), out.missing.end());
  return out;
}

}  // namespace trevla::coins
