#include "platform/krell/handoff.hpp"

#include <utility>

#include "platform/krell/message.hpp"

namespace corvane::krell {

PendingReply::PendingReply(Poster post, std::function<void(const CommandAnswer&)> deliver,
                           std::function<void()> release)
    : post_(std::move(post)), deliver_(std::move(deliver)), release_(std::move(release)) {}

PendingReply::~PendingReply() {
  // Never answered and never closed: free the handle on the main thread.
  if (!closed_ && release_) {
    auto release = std::move(release_);
    post_([release = std::move(release)] { release(); });
  }
}

namespace {

// An answer on its way to the main loop; wiped when it goes, delivered or not.
struct HeldAnswer {
  CommandAnswer answer;
  ~HeldAnswer() { wipe_answer(answer); }
};

}  // namespace

void PendingReply::answer(CommandAnswer answer) {
  {
    std::lock_guard guard(lock_);
    if (answered_) {
      wipe_answer(answer);
      return;
    }
    answered_ = true;
  }
  auto self = shared_from_this();
  auto held = std::make_shared<HeldAnswer>(std::move(answer));
  wipe_answer(answer);  // a short text is copied, not moved
  post_([self, held] { self->finish_on_main(held->answer); });
}

void PendingReply::finish_on_main(const CommandAnswer& answer) {
  if (closed_) return;
  closed_ = true;
  if (deliver_) deliver_(answer);
  if (release_) release_();
  deliver_ = nullptr;
  release_ = nullptr;
}

void PendingReply::close() {
  if (closed_) return;
  closed_ = true;
  if (release_) release_();
  deliver_ = nullptr;
  release_ = nullptr;
}

Responder make_responder(std::shared_ptr<PendingReply> reply) {
  return [reply = std::move(reply)](CommandAnswer answer) { reply->answer(std::move(answer)); };
}

}  // namespace corvane::krell
