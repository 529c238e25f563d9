#pragma once
// What the core asks of the desktop shell. The GTK layer implements it for the window;
// trevla-cmd and the tests use their own implementations.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevla {

struct FileFilter {
  std::string name;                   // "Exchange exports"
  std::vector<std::string> patterns;  // "*.csv", "*.xlsx"
  // Match the patterns without regard to ASCII case ("TRADES.CSV" under "*.csv"), as the
  // desktop's own dialogs do; the shell widens each pattern with any_case_glob.
  bool any_case = false;
};

// A glob that matches `pattern` in any ASCII case: "*.csv" -> "*.[cC][sS][vV]".
std::string any_case_glob(std::string_view pattern);

class Platform {
 public:
  virtual ~Platform() = default;
  // Opens a web or mail address in the default handler, without a shell.
  // Throws ApiError::io when the opener cannot be started.
  virtual void open_external(const std::string& url) = 0;
  // Ends the event loop; the shell starts the program again with the same arguments.
  virtual void relaunch() = 0;
  // Throws ApiError::validation with the shell's text when the window refuses.
  virtual void set_always_on_top(bool enabled) = 0;
  // Native dialogs; nullopt when dismissed. They may block the calling (command) thread.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
  virtual std::optional<std::string> pick_open_file(const std::string& title,
                                                    const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> pick_save_file(const std::string& title, const std::string& suggested_name,
                                                    const std::vector<FileFilter>& filters) = 0;
};

}  // namespace trevla
