/*
 * Carries a job from a blocked caller to the default GLib main context and brings its outcome
 * back. The caller and the queued callback share one reference-counted record, which is finished
 * once, either by the job's answer or by the shut-down.
 */
#include "main_thread.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>

namespace trevla::shell {

struct MainThread::Pending {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  Result result;
  Job job;

  // The first result wins: a dialog that answers after the shut-down has released its caller finds
  // the record finished, and its answer is dropped.
  void finish(Result r) {
    {
      std::lock_guard lk(m);
      if (finished) return;
      finished = true;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

MainThread::Result MainThread::call(Job job) {
  auto pending = std::make_shared<Pending>();
  pending->job = std::move(job);
  {
    std::lock_guard lk(mutex_);
    // Checked under the same lock that adds the record, so a call is either refused here or seen
    // and released by the shut-down.
    if (shut_down_) return {};
    std::erase_if(waiting_, [](const std::weak_ptr<Pending>& w) { return w.expired(); });
    waiting_.push_back(pending);
  }

  struct Hop {
    std::shared_ptr<Pending> pending;
  };
  auto* hop = new Hop{pending};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Hop*>(data);
        std::shared_ptr<Pending> p = h->pending;
        bool finished;
        {
          std::lock_guard lk(p->m);
          finished = p->finished;
        }
        // A job whose caller was released while it was still queued is never started.
        if (!finished) {
          // Run outside the lock, because a job may report back at once and finishing takes the
          // same mutex.
          Job job = std::move(p->job);
          job([p](Outcome value) { p->finish(Result{true, std::move(value)}); });
        }
        return G_SOURCE_REMOVE;
      },
      hop, [](gpointer data) { delete static_cast<Hop*>(data); });

  if (g_main_context_is_owner(g_main_context_default())) {
    // Already on the GTK thread: keep the loop turning until the job reports back.
    for (;;) {
      {
        std::lock_guard lk(pending->m);
        if (pending->finished) break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
  } else {
    std::unique_lock lk(pending->m);
    pending->cv.wait(lk, [&] { return pending->finished; });
  }
  std::lock_guard lk(pending->m);
  return pending->result;
}

void MainThread::shut_down() {
  std::vector<std::shared_ptr<Pending>> release;
  {
    std::lock_guard lk(mutex_);
    shut_down_ = true;
    for (auto& w : waiting_) {
      if (auto p = w.lock()) release.push_back(std::move(p));
    }
    waiting_.clear();
  }
  // Finished after the list's lock is dropped; the strong references keep each record alive until
  // then.
  for (auto& p : release) p->finish(Result{});
}

bool MainThread::is_shut_down() const {
  std::lock_guard lk(mutex_);
  return shut_down_;
}

}  // namespace trevla::shell
