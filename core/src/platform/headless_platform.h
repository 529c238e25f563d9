#pragma once
// The Platform of programs without a window (trevla-cmd): links go to xdg-open, there is no
// window to keep on top, and dialogs are dismissed.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace trevla {

class HeadlessPlatform : public Platform {
 public:
  // Starts `xdg-open` with the address as its one argument (no shell) and does not wait for it.
  // Throws ApiError::io when it cannot be started.
  void open_external(const std::string& url) override;
  // There is no event loop to end; the request is only counted.
  void relaunch() override;
  // Refuses: validation "there is no window".
  void set_always_on_top(bool enabled) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::string> pick_open_file(const std::string& title, const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_save_file(const std::string& title, const std::string& suggested_name,
                                            const std::vector<FileFilter>& filters) override;

  int relaunch_requests() const { return relaunches_.load(); }

#ifdef TREVLA_TEST_SEAMS
  // Test builds: the next dialog (of any kind) answers `answer` instead of being dismissed.
  void set_next_dialog_answer(std::optional<std::string> answer);
#endif

 private:
  std::optional<std::string> next_dialog();

  std::atomic<int> relaunches_{0};
  std::mutex mutex_;
  std::optional<std::string> next_answer_;
};

}  // namespace trevla
