#pragma once
// Runs `f` and hands back the ApiError it threw; a call that throws nothing fails the test.
#include <gtest/gtest.h>

#include <string>

#include "api_error.h"

namespace trevla::test {

template <typename F>
ApiError api_error_of(F&& f) {
  try {
    f();
  } catch (const ApiError& e) {
    return e;
  }
  ADD_FAILURE() << "expected an ApiError, got none";
  return ApiError::validation("<no error>");
}

// "kind: message" in one string, which reads well in a failed comparison.
template <typename F>
std::string api_failure(F&& f) {
  ApiError e = api_error_of(std::forward<F>(f));
  return std::string(e.kind_name()) + ": " + e.message();
}

}  // namespace trevla::test
