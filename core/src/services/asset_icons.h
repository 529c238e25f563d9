#pragma once
// Coin icons: downloaded once by the core and stored in the asset's `icon` column as a
// data: address, since the page may load images only from itself and from data: addresses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla::coins {

// The largest image stored; a larger one is not kept.
inline constexpr std::size_t kMaxIconBytes = 131072;

struct IconOutcome {
  uint64_t fetched = 0;              // icons stored by this run
  std::vector<std::string> missing;  // identifiers asked for without a usable image, ascending
};

// The media type of an image answer: the Content-Type value when present and made only of
// printable ASCII and tabs, else "image/png"; the part before the first ";". nullopt unless it
// begins with "image/".
std::optional<std::string> icon_media_type(const std::optional<std::string>& content_type);

// "data:{media type};base64,{standard Base64 with padding}".
std::string icon_data_url(std::string_view media_type, std::string_view bytes);

// Asks the directory for the icon addresses of every crypto asset that has a directory
// identifier and no icon, downloads them one after another and stores each usable one as soon
// as it arrives (so a failure later keeps what was stored). Usable: an https address (redirects
// https only), a 2xx answer, an image media type and a body of 1 to 131,072 bytes. Takes the
// connection's lock only for its own statements. Failures: ApiError database or network.
IconOutcome fetch_missing_icons(Db& db);

}  // namespace trevla::coins
