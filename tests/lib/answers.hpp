// Collects answers that responders deliver, possibly from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatch.hpp"

namespace corvane::testing {

class Answers {
 public:
  // A responder that files its answer under `tag` and counts how often it was called.
  lib::Responder responder(const std::string& tag) {
    return [this, tag](lib::CommandAnswer answer) {
      std::lock_guard lock(mutex_);
      got_[tag].push_back(std::move(answer));
      order_.push_back(tag);
      cv_.notify_all();
    };
  }

  // The first answer under `tag`; the wait is bounded only so a broken run cannot hang.
  std::optional<lib::CommandAnswer> wait(const std::string& tag, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [&] { return got_.count(tag) != 0; })) return std::nullopt;
    return got_[tag].front();
  }

  std::size_t count(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    auto it = got_.find(tag);
    return it == got_.end() ? 0 : it->second.size();
  }

  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<lib::CommandAnswer>> got_;
  std::vector<std::string> order_;
};

}  // namespace corvane::testing
