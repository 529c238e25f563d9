#pragma once
// The one error of every command. Code throws it; the dispatcher turns it into {args, kind, message}.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace trevla {

class ApiError : public std::exception {
 public:
  enum class Kind { database, validation, not_found, bad_password, network, io, too_soon, in_use };

  static ApiError database(std::string detail);
  static ApiError validation(std::string text);
  static ApiError not_found(std::string text);
  static ApiError bad_password();
  static ApiError network(std::string text);
  // `detail` is already the whole io description: the OS text with " (os error N)", or the error's own text.
  static ApiError io(std::string detail);
  // The OS description of errno `err` followed by " (os error N)".
  static ApiError io_errno(int err);
  static ApiError too_soon(int64_t seconds);
  static ApiError in_use(std::string name, int64_t rows);

  Kind kind() const { return kind_; }
  const char* kind_name() const;
  // The payload text (validation/not_found/network/database/io detail, in_use name).
  const std::string& detail() const { return text_; }
  int64_t number() const { return number_; }
  // The whole display text, heading included.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // {"args": [...], "kind": "...", "message": "..."} in that member order.
  nlohmann::ordered_json to_json() const;

 private:
  ApiError(Kind k, std::string text, int64_t number);
  Kind kind_;
  std::string text_;
  int64_t number_ = 0;
  std::string message_;
};

// The OS description of an errno value with " (os error N)" appended.
std::string os_error_text(int err);

}  // namespace trevla
