/*
 * Asks the update site for its version document and answers the published version only when it is
 * newer than the built-in one. check_for_update leads the way: the stored setting must allow the
 * request, the body goes through read_version_document, and the trimmed text is compared by
 * version_is_newer. A malformed document throws, while a version text that is not numeric just
 * counts as not newer. No state is kept between calls.
 */
#include "services/update.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "api_error.h"
#include "helpers.h"
#include "services/http_client.h"
#include "services/strict_json.h"

#ifndef TREVLA_UPDATE_SITE
// A build may set its own site; the value must not end in a slash, because version_document_url
// appends "/version.json".
#define TREVLA_UPDATE_SITE "https://trevla.app"
#endif
#ifndef TREVLA_VERSION
#define TREVLA_VERSION "1.0.6"
#endif

namespace trevla::update {

namespace {
constexpr std::chrono::seconds kCheckTimeout{10};

std::optional<uint64_t> parse_piece(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d > UINT64_MAX without computing it. With v = 1844674407370955161, d = 5
    // still fits and d = 6 is rejected.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}
}  // namespace

std::string_view built_in_version() { return TREVLA_VERSION; }

std::string version_document_url() { return std::string(TREVLA_UPDATE_SITE) + "/version.json"; }

std::optional<std::vector<uint64_t>> version_parts(std::string_view text) {
  text = trim_unicode(text);
  std::vector<uint64_t> parts;
  for (;;) {
    const auto dot = text.find('.');
    // Without a dot, substr(0, npos) takes the whole rest as the last piece. "1." leaves an empty
    // last piece, so the whole text is refused.
    auto piece = parse_piece(text.substr(0, dot));
    if (!piece) return std::nullopt;
    parts.push_back(*piece);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool version_is_newer(std::string_view published, std::string_view current) {
  auto a = version_parts(published);
  auto b = version_parts(current);
  if (!a || !b) return false;
  const std::size_t n = std::max(a->size(), b->size());
  a->resize(n, 0);
  b->resize(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if ((*a)[i] != (*b)[i]) return (*a)[i] > (*b)[i];
  return false;
}

bool version_is_newer(std::string_view published) { return version_is_newer(published, built_in_version()); }

std::string read_version_document(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = parse_strict_json(body);
  } catch (const StrictJsonError& e) {
    throw ApiError::network("error decoding response body: {}", Shown{e.what(), kMessageChars});
  }
  // Points into doc, so doc must stay unchanged until the string is copied out at the end.
  const nlohmann::json* version = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("version");
    if (it == doc.end()) throw ApiError::network("error decoding response body: missing field `version`");
    version = &*it;
  } else if (doc.is_array()) {
    if (doc.size() != 1)
      throw ApiError::network("error decoding response body: invalid length {}, expected an array of one element", doc.size());
    version = &doc.front();
  } else {
    throw ApiError::network("error decoding response body: invalid type {}, expected a version document", Shown{doc.type_name()});
  }
  if (!version->is_string())
    throw ApiError::network("error decoding response body: invalid type {} for `version`, expected a string", Shown{version->type_name()});
  return version->get<std::string>();
}

std::optional<std::string> check_for_update(const std::function<std::optional<std::string>()>& update_check) {
  const auto allowed = update_check();
  // Returns before a client is built, so a missing or different setting causes no request.
  if (!allowed || *allowed != "1") return std::nullopt;

  http::HttpClient client = http::http_client_builder(http::ClientBuilder().timeout(kCheckTimeout)).build();
  const http::Response r = client.get_checked(http::Request{version_document_url(), {}, {}});
  const std::string published(trim_unicode(read_version_document(r.body)));
  if (version_is_newer(published)) return published;
  return std::nullopt;
}

}  // namespace trevla::update
