#include "command_request.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "helpers.h"

namespace trevla {

namespace {

using json = nlohmann::json;

// Builds the document from the parser's events (the parser itself keeps its own stack and never
// recurses), with no container deeper than `max_depth`. Deeper containers and all they hold are
// counted through and dropped as they arrive.
class LimitedBuilder final : public json::json_sax_t {
 public:
  LimitedBuilder(json& root, size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    Level& top = stack_.back();
    if (top.node->contains(k) && !note_repeat(k)) return false;
    top.slot = &(*top.node)[k];
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
    error_ = shown_parse_error(e.what());
    return false;
  }

  std::optional<std::string>& too_deep() { return too_deep_; }
  std::optional<RepeatedKey>& repeated() { return repeated_; }
  const std::string& error() const { return error_; }

 private:
  struct Level {
    json* node;
    std::string key;       // the key being read, in an object
    json* slot = nullptr;  // where that key's value goes
  };

  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Level& top = stack_.back();
    if (top.node->is_array()) {
      // Only the element just added can be open below, so earlier ones may move.
      top.node->push_back(std::move(v));
      return &top.node->back();
    }
    *top.slot = std::move(v);
    return top.slot;
  }

  bool put(json v) {
    if (skipping_ == 0) place(std::move(v));
    return true;
  }

  bool open(json empty) {
    if (skipping_ > 0 || stack_.size() >= max_depth_) {
      if (skipping_++ == 0) note_cut();
      return true;
    }
    json* node = place(std::move(empty));
    stack_.push_back(Level{node, {}, nullptr});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  // Whether the level at `depth` lies under a member of the envelope's `args` object.
  bool under_argument(size_t depth) const {
    return depth >= 2 && stack_[0].node->is_object() && stack_[0].key == "args" && stack_[1].node->is_object();
  }

  // The first cut under a member of the envelope's `args` object names that argument.
  void note_cut() {
    if (too_deep_ || repeated_ || stack_.size() < 2) return;
    if (under_argument(stack_.size())) too_deep_ = stack_[1].key;
  }

  // A key met twice in the object being read. Under `args` the request is refused naming the
  // argument (reading goes on, the first fault is kept); anywhere else the text is no request.
  bool note_repeat(const std::string& k) {
    const size_t depth = stack_.size();
    if (depth == 2 && stack_[0].node->is_object() && stack_[0].key == "args") {
      if (!too_deep_ && !repeated_) repeated_ = RepeatedKey{k, k};
      return true;
    }
    if (depth > 2 && under_argument(depth)) {
      if (!too_deep_ && !repeated_) repeated_ = RepeatedKey{stack_[1].key, k};
      return true;
    }
    error_ = fmt::format("the key `{}` is given twice", shown_text(k));
    return false;
  }

  json& root_;
  size_t max_depth_;
  std::vector<Level> stack_;
  size_t skipping_ = 0;  // open containers inside the part being dropped
  std::optional<std::string> too_deep_;
  std::optional<RepeatedKey> repeated_;
  std::string error_;
};

}  // namespace

RequestDocument read_request_document(std::string_view text) {
  RequestDocument doc;
  // The envelope and `args` are the two levels above an argument's value.
  LimitedBuilder builder(doc.envelope, kMaxArgumentDepth + 2);
  if (!json::sax_parse(text, &builder)) {
    doc.envelope = nullptr;
    doc.error = builder.error().empty() ? "the request could not be read" : builder.error();
    return doc;
  }
  doc.too_deep = std::move(builder.too_deep());
  doc.repeated = std::move(builder.repeated());
  return doc;
}

}  // namespace trevla
