// Hand-off of answers to the main loop. A responder may be called, copied or dropped on any
// thread; the web view is touched only on the main thread, and not at all once the window
// that asked is gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/krell/command.hpp"

namespace corvane::krell {

// Runs a closure on the main loop; callable from any thread.
using Poster = std::function<void(std::function<void()>)>;

class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  // `deliver` answers the page and `release` frees the web view's handle; both run on the
  // main thread only, and `release` exactly once.
  PendingReply(Poster post, std::function<void(const CommandAnswer&)> deliver, std::function<void()> release);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any thread; the first answer wins, later ones are ignored. Every answer's text is wiped
  // once it has been delivered or ignored.
  void answer(CommandAnswer answer);
  // Main thread: the window is gone; release now and ignore every later answer.
  void close();

 private:
  void finish_on_main(const CommandAnswer& answer);

  Poster post_;
  std::function<void(const CommandAnswer&)> deliver_;
  std::function<void()> release_;
  std::mutex lock_;
  bool answered_ = false;  // guarded by lock_
  bool closed_ = false;    // main thread only
};

// A responder that answers through `reply` (keeps it alive until the answer is handed over).
Responder make_responder(std::shared_ptr<PendingReply> reply);

}  // namespace corvane::krell
