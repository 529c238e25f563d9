// The shared field helpers of the records' readers and writers (records/fields.h).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dispatcher.h"
#include "records/assets.h"
#include "records/fields.h"
#include "records/recorded_by.h"
#include "records/side.h"
#include "support/recording_platform.h"

using namespace trevla;
using nlohmann::json;

namespace {

// Exercises decoding of JSON records, the way back to JSON and stored codes, and the error texts a
// page sees. A probe record runs through RecordReader and comes out as one line of text, so a
// table of JSON inputs can be compared with either the decoded fields or the fault's reason. The
// same kind of fault is then provoked through a Dispatcher, which adds the argument and command
// names. The remaining checks pin the writers' exact output and the stored spellings of two small
// code sets.
enum class Tone { Red, Green, Blue };
// The order of the entries is the order in which a refusal lists the names. With three names the
// text is "expected one of `Red`, `Green`, `Blue`"; the two of kSides give "expected `Buy` or
// `Sell`", so both wordings get checked.
constexpr std::array<Variant<Tone>, 3> kTones{{{"Red", Tone::Red}, {"Green", Tone::Green}, {"Blue", Tone::Blue}}};

// A record with one field of every kind the helpers read, written the way an area's reader is.
constexpr std::array<std::string_view, 9> kProbeFields{"name", "note",   "amount", "id",  "parent",
                                                       "offset", "on", "side",   "tone"};

// The decoded fields as one line, or the DecodeError's reason.
std::string read_probe(const json& value) {
  // The first field that fails throws and ends the reading, so a faulty case needs valid values
  // only for the fields read before the fault.
  try {
    // kProbeFields gives the array form its positions and its length: the fifth element is read as
    // "parent", and ten elements are refused against "struct Probe with 9 elements". Reordering
    // the list changes what the array cases mean.
    RecordReader r(value, "Probe", kProbeFields);
    // The reads follow the order of kProbeFields, and that order decides which fault is reported.
    // {"amount":"1"} lacks four required fields, yet the expected reason names `name`, the first
    // one asked for.
    const std::string name = r.text("name");
    const auto note = r.opt_text("note");
    const std::string amount = r.decimal_text("amount");
    const int64_t id = r.i64("id");
    const auto parent = r.opt_i64("parent");
    // The range is narrower than for "id": 2147483647 is read, while 2147483648 is refused as an
    // invalid value, not as an invalid type, because it is still an integer.
    const int32_t offset = r.i32("offset");
    const auto on = r.opt_bool("on");
    // Without a VariantForm argument both spellings are accepted, "Buy" and {"Buy":null}. The tone
    // below asks for name_only, which turns the object form into a type error.
    const Side side = r.variant("side", "Side", kSides);
    const auto tone = r.opt_variant("tone", "Tone", kTones, VariantForm::name_only);
    // Nine columns in field order, with "-" for an empty optional. The flag needs three outcomes,
    // since a sent false must stay distinct from an absent one: "on":false prints "off", no "on"
    // prints "-".
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", name, note.value_or("-"), amount, id,
                       parent ? std::to_string(*parent) : "-", offset, on ? (*on ? "on" : "off") : "-",
                       variant_to_name(kSides, side), tone ? variant_to_name(kTones, *tone) : "-");
  } catch (const DecodeError& e) {
    // The check is non-fatal, so the reason is still returned and compared when a key turns up
    // unexpectedly.
    EXPECT_EQ(e.key, "") << "a record reader leaves the key to Args::record";
    return "error: " + e.reason;
  }
}

}  // namespace

TEST(RecordFields, ReadEveryKindOfFieldWithTheDecodingTexts) {
  // The five required fields without the surrounding braces, so that a case can append optional
  // fields before closing the object.
  const std::string full = R"("name":"n","amount":"1.50","id":7,"offset":-60,"side":"Sell")";
  struct Case {
    // Kept as JSON text and parsed in the loop, which lets a case hold a number beyond int64_t,
    // such as 9223372036854775808, just as it would arrive.
    std::string value;
    std::string read;
  };
  const Case cases[] = {
      // the object form; absent and null optional fields read alike; unknown keys are ignored
      {"{" + full + "}", "n|-|1.50|7|-|-60|-|Sell|-"},
      {"{" + full + R"(,"note":null,"parent":null,"on":null,"tone":null,"extra":[1]})", "n|-|1.50|7|-|-60|-|Sell|-"},
      {"{" + full + R"(,"note":"x","parent":-3,"on":false,"tone":"Blue"})", "n|x|1.50|7|-3|-60|off|Sell|Blue"},
      // amounts stay text: the validator parses them with its own messages
      {R"({"name":"n","amount":"abc","id":1,"offset":0,"side":"Buy"})", "n|-|abc|1|-|0|-|Buy|-"},
      // the array form, in field order; shorter arrays leave the rest missing, longer ones are refused
      {R"(["n", null, "2", 1, 2, 3, true, "Buy", "Red"])", "n|-|2|1|2|3|on|Buy|Red"},
      {R"(["n", null, "2", 1])", "error: missing field `offset`"},
      {R"(["n", null, "2", 1, 2, 3, true, "Buy", "Red", 0])",
       "error: invalid length 10, expected struct Probe with 9 elements"},
      {R"("n")", "error: invalid type: string \"n\", expected struct Probe"},
      // missing fields and wrong types, first field first
      {R"({"amount":"1"})", "error: missing field `name`"},
      {R"({"name":1})", "error: invalid type: integer `1`, expected a string"},
      {"{" + full + R"(,"note":false})", "error: invalid type: boolean `false`, expected a string"},
      {R"({"name":"n","amount":1.5})", "error: invalid type: floating point `1.5`, expected a string"},
      {R"({"name":"n","amount":"1","id":"7"})", "error: invalid type: string \"7\", expected i64"},
      {R"({"name":"n","amount":"1","id":1.0})", "error: invalid type: floating point `1.0`, expected i64"},
      {R"({"name":"n","amount":"1","id":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"n","amount":"1","id":-9223372036854775808,"offset":2147483647,"side":"Buy"})",
       "n|-|1|-9223372036854775808|-|2147483647|-|Buy|-"},
      {R"({"name":"n","amount":"1","id":1,"offset":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"n","amount":"1","id":1,"offset":-2147483649})",
       "error: invalid value: integer `-2147483649`, expected i32"},
      {"{" + full + R"(,"on":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
      // enumerations: the name, or an object holding that one name with null
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":{"Buy":null}})", "n|-|1|1|-|0|-|Buy|-"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":"buy"})",
       "error: unknown variant `buy`, expected `Buy` or `Sell`"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":{"Hold":null}})",
       "error: unknown variant `Hold`, expected `Buy` or `Sell`"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":{"Buy":1}})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":{"Buy":{}}})", "error: invalid type: map, expected unit"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":{"Buy":null,"Sell":null}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":{}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"name":"n","amount":"1","id":1,"offset":0,"side":0})",
       "error: invalid type: integer `0`, expected a name of Side"},
      {R"({"name":"n","amount":"1","id":1,"offset":0})", "error: missing field `side`"},
      // a field that travels by name only refuses the object form
      {"{" + full + R"(,"tone":{"Red":null}})", "error: invalid type: map, expected a name of Tone"},
      {"{" + full + R"(,"tone":"red"})", "error: unknown variant `red`, expected one of `Red`, `Green`, `Blue`"},
  };
  // The input is streamed into the failure message because all cases share this one line and could
  // not be told apart otherwise.
  for (const auto& c : cases) EXPECT_EQ(read_probe(json::parse(c.value)), c.read) << c.value;
}

TEST(RecordFields, AFieldTheRecordDoesNotDeclareIsAProgrammingFault) {
  const json value = json::object();
  RecordReader r(value, "Probe", kProbeFields);
  // The object is empty, but absence is not the point: "nme" is missing from kProbeFields. A
  // declared field that is absent gives a DecodeError or an empty optional instead.
  EXPECT_THROW(r.find("nme"), std::logic_error);
  // No entry of kSides holds the value 7, so there is no name to return.
  EXPECT_THROW(variant_to_name(kSides, static_cast<Side>(7)), std::logic_error);
}

TEST(RecordFields, WritersGiveNullTextAndListsInOrder) {
  EXPECT_EQ(or_null(std::optional<int64_t>()).dump(), "null");
  EXPECT_EQ(or_null(std::optional<int64_t>(-4)).dump(), "-4");
  EXPECT_EQ(or_null(std::optional<std::string>("a")).dump(), R"("a")");
  // The trailing zero goes when the text is parsed and written again, "1.50" becoming "1.5", and
  // the amount stays a quoted string, not a JSON number.
  EXPECT_EQ(or_null(std::optional<Decimal>(parse_decimal("1.50"))).dump(), R"("1.5")");
  EXPECT_EQ(or_null(std::optional<Decimal>()).dump(), "null");

  Asset a;
  a.id = 2;
  a.uuid = "u";
  a.symbol = "USD";
  a.kind = AssetKind::Fiat;
  // Copying keeps uuid and symbol equal, so the two expected objects differ only in id, kind and
  // pegged_to_id.
  Asset b = a;
  b.id = 1;
  b.kind = AssetKind::Crypto;
  b.pegged_to_id = 2;
  // Id 2 stands before id 1 to show that the list keeps the order of its input and does not sort.
  // Comparing the dumped text also fixes the order of the keys and the defaults of untouched
  // fields, such as a precision of 8.
  EXPECT_EQ(to_json_list(std::vector<Asset>{a, b}).dump(),
            R"([{"id":2,"uuid":"u","symbol":"USD","name":null,"kind":"Fiat","is_stablecoin":false,"pegged_to_id":null,)"
            R"("precision":8,"coingecko_id":null,"is_archived":false,"icon":null},)"
            R"({"id":1,"uuid":"u","symbol":"USD","name":null,"kind":"Crypto","is_stablecoin":false,"pegged_to_id":2,)"
            R"("precision":8,"coingecko_id":null,"is_archived":false,"icon":null}])");
  EXPECT_EQ(to_json_list(std::vector<Asset>{}).dump(), "[]");
}

// A record reader's fault reaches the page framed with the argument and the command, before the
// journal is looked at; here through the real create_asset, whose kind travels by name only.
TEST(RecordFields, ReaderFaultsAreFramedByTheDispatcher) {
  AppState state;
  trevla::testing::RecordingPlatform platform;
  Dispatcher d(state, platform);
  // The kind is taken as json, so one helper can build both a plain name and the object form.
  const auto asset = [](json kind) {
    return json{{"asset", {{"symbol", "BTC"}, {"kind", kind}, {"is_stablecoin", false}}}};
  };
  const std::string frame = "invalid args `asset` for command `create_asset`: ";
  EXPECT_EQ(d.call("create_asset", asset({{"Crypto", nullptr}})).value,
            frame + "invalid type: map, expected a name of AssetKind");
  EXPECT_EQ(d.call("create_asset", asset("Token")).value,
            frame + "unknown variant `Token`, expected `Crypto` or `Fiat`");
  // A well-formed record goes on to the journal, which is locked here.
  EXPECT_EQ(d.call("create_asset", asset("Crypto")).value["kind"], "bad_password");
}

TEST(RecordFields, RecordedByReadsOnlyItsTwoCodesAndWritesThePageNames) {
  // Each pair holds the stored code, with nullopt for a database NULL, and the value the page
  // gets. Wrong case or a trailing space gives null, not an error, unlike parse_side, which
  // throws.
  const std::vector<std::pair<std::optional<std::string_view>, nlohmann::ordered_json>> cases{
      {std::nullopt, nullptr}, {"HAND", "Hand"}, {"IMPORT", "Import"},
      {"hand", nullptr},       {"", nullptr},    {"IMPORT ", nullptr},
  };
  for (const auto& [stored, sent] : cases) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    serialize_recorded_by_field(record, "recorded_by", parse_recorded_by(stored));
    // The key is expected even when the value is null, so an unknown origin is written as
    // "recorded_by":null and not left out.
    EXPECT_EQ(record.dump(), nlohmann::ordered_json({{"recorded_by", sent}}).dump())
        << (stored ? std::string(*stored) : "NULL");
  }
  // The writing direction has to yield the very codes parse_recorded_by accepts, or a saved origin
  // would read back as null.
  EXPECT_EQ(recorded_by_stored(true), "IMPORT");
  EXPECT_EQ(recorded_by_stored(false), "HAND");
}

TEST(RecordFields, SideReadsOnlyTheExactStoredCodes) {
  EXPECT_EQ(parse_side("BUY"), Side::buy);
  EXPECT_EQ(parse_side("SELL"), Side::sell);
  // "Sell" is the name sent to the page, not the stored code, so it is refused here along with the
  // other near misses.
  for (std::string_view bad : {"buy", "Sell", "", "BUY "}) {
    try {
      parse_side(bad);
      // Reached only when parse_side returns normally; without it an accepted bad code would pass
      // unnoticed.
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.message(), fmt::format("validation error: unknown Side: {}", bad));
    }
  }
  // The same value has two spellings, "Sell" towards the page and "SELL" in storage, and they must
  // not be swapped.
  EXPECT_EQ(side_sent(Side::sell), "Sell");
  EXPECT_EQ(side_stored(Side::buy), "BUY");
}
