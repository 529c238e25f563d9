#pragma once
// Serves the embedded page to the web view through the program's own URI scheme, registered
// secure (the clipboard needs a secure context). Only the page's host is answered; every other
// address is refused by the navigation policy (shell.cpp).
#include <webkit2/webkit2.h>

#include <string_view>

namespace trevla::shell {

inline constexpr const char* kPageScheme = "trevla";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageUrl = "trevla://app/";

// True for an address of the page's own origin (scheme and host compared exactly).
bool is_page_address(std::string_view uri);

// Registers the scheme on `context` and marks it secure.
void register_page_scheme(WebKitWebContext* context);

}  // namespace trevla::shell
