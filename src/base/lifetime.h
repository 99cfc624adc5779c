#pragma once

#include <memory>
#include <utility>

namespace gavelry {

// Tells a callback that may run after its owner is gone whether the owner
// still is. The owner keeps a Lifetime member; a callback captures watch()
// and asks alive() before it touches the owner. An owner that must count as
// gone while its members are still being torn down calls end() in its
// destructor. Watches may be copied to any thread; ask on the owner's.
class Lifetime {
public:
  class Watch {
  public:
    bool alive() const { return !token_.expired(); }

  private:
    friend class Lifetime;
    explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  Lifetime() = default;
  Lifetime(const Lifetime &) = delete;
  Lifetime &operator=(const Lifetime &) = delete;

  Watch watch() const { return Watch(token_); }
  void end() { token_.reset(); }

private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

} // namespace gavelry
