#pragma once
// One command request as it reaches the core from outside the process (the window's channel,
// trevla-cmd): the JSON text {"cmd": "<name>", "args": {...}}.
//
// Copying, comparing, printing and destroying a JSON value all recurse over its nesting, so an
// argument nested 100,000 levels deep would overflow the stack wherever it was first touched. The
// text is therefore read by a parser that never builds anything nested deeper than an argument may
// be: what lies beyond the limit is passed over as it is read, and the dispatcher refuses the
// request with its decoding text, naming the argument. A value nested that deep never exists.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trevla {

// Levels of arrays and objects one argument's value may hold: `[1]` is one level, `{"a": [1]}`
// two. Records and lists are a few levels deep; the limit keeps every recursion over a request
// shallow.
inline constexpr size_t kMaxArgumentDepth = 256;

// A key given twice in one object of an argument (or an argument named twice): the text means two
// things, and taking either value would act on what the caller may not have meant.
struct RepeatedKey {
  std::string argument;  // the argument holding that object (the repeated key itself at the top)
  std::string key;
};

// A request on its way to the dispatcher; the payload is moved along, never copied.
struct CommandRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  // The argument whose value nested deeper than kMaxArgumentDepth (the first one in the text).
  // Its value was left out while the text was read; the dispatcher refuses the request.
  std::optional<std::string> too_deep;
  // Set when a key was given twice under `args`; the dispatcher refuses the request. Only the
  // text's first fault is kept: this or too_deep.
  std::optional<RepeatedKey> repeated = std::nullopt;
};

// The text of one request as read.
struct RequestDocument {
  // The document, an object when the text was one. Anything nested deeper than an argument may
  // be (counted from the document) is left out: an object member holds null in its place.
  nlohmann::json envelope;
  // Set when that happened under a member of the object `args` (as CommandRequest::too_deep).
  std::optional<std::string> too_deep;
  // A key given twice under a member of `args` (as CommandRequest::repeated).
  std::optional<RepeatedKey> repeated;
  // The parser's description when the text is not one JSON value, or when a key outside the
  // arguments (in the envelope itself, say a second "cmd") is given twice; `envelope` is null then.
  std::string error;
};

RequestDocument read_request_document(std::string_view text);

}  // namespace trevla
