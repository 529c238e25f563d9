#pragma once
// Reading the price and rate services' answers: the shape checks they share and the one failure
// text. Each reader walks a document from parse_strict_json (or its own exact-number reader) and
// throws ShapeError naming the first fault and where it was found; read_price_answer turns either
// kind of fault into network "unreadable price response: {}".
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_error.h"
#include "command_list.h"
#include "services/strict_json.h"

namespace trevla::answers {

using json = nlohmann::json;

struct ShapeError {
  std::string text;
};

inline const json& expect_object(const json& v, const std::string& where) {
  if (!v.is_object()) throw ShapeError{fmt::format("{} at {}", invalid_type(v, "a map"), where)};
  return v;
}

inline const json& expect_array(const json& v, const std::string& where) {
  if (!v.is_array()) throw ShapeError{fmt::format("{} at {}", invalid_type(v, "a sequence"), where)};
  return v;
}

inline const json& required(const json& object, const char* member, const std::string& where) {
  auto it = object.find(member);
  if (it == object.end()) throw ShapeError{fmt::format("missing field `{}` at {}", member, where)};
  return *it;
}

inline const std::string& expect_text(const json& v, const std::string& where) {
  if (!v.is_string()) throw ShapeError{fmt::format("{} at {}", invalid_type(v, "a string"), where)};
  return v.get_ref<const std::string&>();
}

// A JSON number as a 64-bit float.
inline double expect_number(const json& v, const std::string& where) {
  if (!v.is_number()) throw ShapeError{fmt::format("{} at {}", invalid_type(v, "f64"), where)};
  return v.get<double>();
}

inline ApiError unreadable(std::string_view reason) {
  return ApiError::network("unreadable price response: {}", Shown{reason, kMessageChars});
}

// Parses `body` strictly and hands the document to `reader`; every fault is unreadable().
template <typename F>
auto read_price_answer(std::string_view body, F&& reader) -> decltype(reader(std::declval<const json&>())) {
  json doc;
  try {
    doc = parse_strict_json(body);
  } catch (const StrictJsonError& e) {
    throw unreadable(e.what());
  }
  try {
    return reader(doc);
  } catch (const ShapeError& e) {
    throw unreadable(e.text);
  }
}

}  // namespace trevla::answers
