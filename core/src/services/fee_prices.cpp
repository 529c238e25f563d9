#include "services/fee_prices.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "api_error.h"
#include "db/app_settings.h"
#include "db/settings.h"
#include "helpers.h"
#include "repo/rates.h"
#include "services/coin_directory.h"
#include "services/price_answers.h"
#include "services/price_hosts.h"
#include "services/provider_cooldown.h"
#include "services/rates.h"

namespace trevla {

namespace {

using answers::expect_array;
using answers::expect_object;
using answers::json;
using answers::required;
using answers::ShapeError;

constexpr int64_t kDaySeconds = 86'400;
constexpr size_t kExcerptChars = 160;

// ---- reading with the numbers as written

bool is_integer_token(std::string_view token) {
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  if (token.empty()) return false;
  for (char c : token)
    if (c < '0' || c > '9') return false;
  return true;
}

struct DuplicateMember {
  std::string name;
};
struct TooDeep {};

// Builds the document like parse_strict_json (a member given twice, or more than
// kMaxAnswerDepth levels, is refused) but keeps an integer written with more digits than 64 bits
// hold as its own text: the usual reader turns it into a float and its digits are lost. Such a
// number is held as a binary value (which JSON text never produces) carrying the digits.
class ExactNumberReader final : public nlohmann::json_sax<json> {
 public:
  json root;

  bool null() override { return place(json(nullptr)); }
  bool boolean(bool v) override { return place(json(v)); }
  bool number_integer(number_integer_t v) override { return place(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(json(v)); }
  bool number_float(number_float_t v, const string_t& token) override {
    if (is_integer_token(token)) return place(json::binary(json::binary_t::container_type(token.begin(), token.end())));
    return place(json(v));
  }
  bool string(string_t& v) override { return place(json(std::move(v))); }
  bool binary(binary_t&) override { return place(json(nullptr)); }  // not produced by JSON text
  bool start_object(std::size_t) override {
    enter(json::value_t::object);
    names_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!names_.back().insert(k).second) throw DuplicateMember{k};
    key_ = k;
    return true;
  }
  bool end_object() override {
    names_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    enter(json::value_t::array);
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 1: …" without its tag.
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    throw StrictJsonError(shown_parse_error(what));
  }

 private:
  json* put(json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool place(json v) {
    put(std::move(v));
    return true;
  }
  void enter(json::value_t type) {
    if (open_.size() >= kMaxAnswerDepth) throw TooDeep{};
    open_.push_back(put(json(type)));
  }
  // The containers being filled, outermost first; an element added to the innermost never moves
  // the ones above it.
  std::vector<json*> open_;
  std::vector<std::set<std::string>> names_;
  std::string key_;
};

template <typename F>
auto read_exact(std::string_view body, F&& reader) -> decltype(reader(std::declval<const json&>())) {
  ExactNumberReader sax;
  try {
    json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const StrictJsonError& e) {
    throw answers::unreadable(e.what());
  } catch (const DuplicateMember& d) {
    throw answers::unreadable(fmt::format("duplicate member `{}`", shown_text(d.name)));
  } catch (const TooDeep&) {
    throw answers::unreadable(fmt::format("nested deeper than {} levels", kMaxAnswerDepth));
  }
  try {
    return reader(sax.root);
  } catch (const ShapeError& e) {
    throw answers::unreadable(e.text);
  }
}

bool is_number(const json& v) { return v.is_number() || v.is_binary(); }

// A price as CoinGecko wrote it: an integer in full; any other number as the shortest text that
// reads back as the same double, in plain notation (1.234e-6 as 0.000001234, so the decimal
// readers downstream take it), keeping ".0" on a whole value (70000.0).
std::string price_number_text(const json& v) {
  if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  std::string text = shortest_decimal_text(v.get<double>());
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string describe_for_shape(const json& v) {
  if (v.is_binary()) return "integer";
  return invalid_type(v, "f64");
}

// ---- the request

std::string lower_full(const icu::UnicodeString& text) {
  icu::UnicodeString lower = text;
  lower.toLower(icu::Locale::getRoot());
  std::string out;
  lower.toUTF8String(out);
  return out;
}

// One request to the coin's path below "/api/v3/coins/"; a status from 200 to 299 gives the body.
std::string coin_request(Db& db, const std::string& coin_id, std::string_view suffix, http::Query query) {
  const std::optional<std::string> key = coingecko_key(db);
  http::HttpClient client = history_client_builder().build();
  const coins::Hosts hosts = coins::directory_hosts();
  const std::string path = "/api/v3/coins/" + encode_path_segment(coin_id) + std::string(suffix);
  http::Request request;
  request.url = hosts.public_origin + path;
  request.query = query;
  // A key never follows a redirect: the client refuses to carry a secret header elsewhere.
  if (key) request.headers.push_back({coins::kDemoKeyHeader, *key, /*secret=*/true});
  http::Response answer = client.get(request);
  // A refused key may be a paid one, which only the pro host takes (402 is not a refusal of it).
  if (key && (answer.status == 400 || answer.status == 401 || answer.status == 403)) {
    http::Request pro;
    pro.url = hosts.pro_origin + path;
    pro.query = std::move(query);
    pro.headers.push_back({coins::kProKeyHeader, *key, /*secret=*/true});
    answer = client.get(pro);
  }
  if (!answer.success()) throw ApiError::network("{}", Shown{provider_refusal(answer.status, answer.body), kMessageChars});
  return std::move(answer.body);
}

}  // namespace

RangeWindow range_window(int64_t first, int64_t last) {
  return RangeWindow{first / 1000 - kDaySeconds, last / 1000 + kDaySeconds};
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string provider_refusal(long status, std::string_view body) {
  // Invalid UTF-8 sequences become U+FFFD.
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(body.data(), static_cast<int32_t>(body.size())));
  const std::string lower = lower_full(text);
  std::string_view reason;
  if (lower.find("365") != std::string::npos || lower.find("time range") != std::string::npos ||
      lower.find("past") != std::string::npos) {
    reason = "the free plan only reaches about a year back";
  } else if (status == 401 || status == 403) {
    reason = "the price provider refused the key; check it under Settings";
  } else if (status == 404) {
    reason = "the price provider does not know this coin's CoinGecko id";
  } else if (status == 429) {
    reason = "the price provider is limiting calls; wait a minute and try again";
  } else {
    reason = "the price provider did not answer";
  }
  // The first 160 characters, not bytes, then trimmed.
  const int32_t end = text.moveIndex32(0, static_cast<int32_t>(kExcerptChars));
  std::string excerpt;
  text.tempSubString(0, end).toUTF8String(excerpt);
  const std::string_view trimmed = trim_unicode(excerpt);
  if (trimmed.empty()) return fmt::format("{} ({})", reason, status);
  return fmt::format("{} ({}: {})", reason, status, trimmed);
}

std::optional<std::string> read_day_price(std::string_view body) {
  return read_exact(body, [](const json& doc) -> std::optional<std::string> {
    const json& top = expect_object(doc, "the top level");
    auto market = top.find("market_data");
    if (market == top.end() || market->is_null()) return std::nullopt;  // no data for that day
    const json& data = expect_object(*market, "`market_data`");
    const json& current = expect_object(required(data, "current_price", "`market_data`"), "`current_price`");
    auto usd = current.find("usd");
    if (usd == current.end() || usd->is_null()) return std::nullopt;
    if (!is_number(*usd)) throw ShapeError{fmt::format("{} at current_price.usd", describe_for_shape(*usd))};
    return price_number_text(*usd);
  });
}

std::vector<RangeEntry> read_price_range(std::string_view body) {
  return read_exact(body, [](const json& doc) {
    const json& top = expect_object(doc, "the top level");
    const json& prices = expect_array(required(top, "prices", "the top level"), "`prices`");
    std::vector<RangeEntry> out;
    for (size_t i = 0; i < prices.size(); ++i) {
      const std::string where = fmt::format("prices[{}]", i);
      const json& entry = expect_array(prices[i], where);
      for (size_t k = 0; k < entry.size(); ++k) {
        if (!entry[k].is_null() && !is_number(entry[k]))
          throw ShapeError{fmt::format("{} at {}[{}]", describe_for_shape(entry[k]), where, k)};
      }
      // Kept: a whole first element within 64 bits (the moment) and a second that is a price.
      if (entry.size() < 2 || entry[1].is_null()) continue;
      const json& moment = entry[0];
      std::optional<int64_t> at;
      if (moment.is_number_integer() && !moment.is_number_unsigned()) at = moment.get<int64_t>();
      if (moment.is_number_unsigned() && moment.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        at = static_cast<int64_t>(moment.get<uint64_t>());
      if (!at) continue;
      out.push_back(RangeEntry{*at, price_number_text(entry[1])});
    }
    return out;
  });
}

std::string coingecko_id_of(Db& db, int64_t asset_id) {
  std::optional<std::string> stored;
  try {
    auto guard = db.lock();
    stored = stored_coingecko_id(guard, asset_id);
  } catch (const ApiError&) {
    stored.reset();  // a failing read counts as no id
  }
  if (!stored || trim_unicode(*stored).empty())
    throw ApiError::validation("this coin has no CoinGecko id, so the provider cannot be asked about it");
  return *stored;
}

DayPrice fee_price_on_day(Db& db, int64_t asset_id, int64_t at) {
  refuse_inside_cooldown(db, ProviderCall::call);
  const std::string coin = coingecko_id_of(db, asset_id);
  const std::string day = day_month_year(not_a_moment(utc_date_time(at)));
  store_provider_attempt(db, now_millis());
  const std::string body = coin_request(db, coin, "/history", {{"date", day}, {"localization", "false"}});
  auto price = read_day_price(body);
  if (!price) throw ApiError::network("the provider has no price for {} on {}", Shown{coin}, Shown{day});
  return DayPrice{std::move(*price), at};
}

std::vector<RangeEntry> coingecko_price_range(Db& db, int64_t asset_id, int64_t first, int64_t last) {
  refuse_inside_cooldown(db, ProviderCall::call);
  const std::string coin = coingecko_id_of(db, asset_id);
  const RangeWindow window = range_window(first, last);
  store_provider_attempt(db, now_millis());
  const std::string body =
      coin_request(db, coin, "/market_chart/range",
                   {{"vs_currency", "usd"}, {"from", std::to_string(window.from)}, {"to", std::to_string(window.to)}});
  return read_price_range(body);
}

}  // namespace trevla
