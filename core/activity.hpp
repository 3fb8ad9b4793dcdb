#pragma once
// The launcher's long activities and the one gate that admits them. Taking an activity returns a
// lease; the activity ends when the lease goes, on every path, exceptions included.
#include <atomic>
#include <memory>
#include <optional>

namespace lumo::core {

// Launching covers one launch_game call from its checks to the stored process, so two overlapping
// calls cannot both start a game.
enum class Activity : unsigned { Preparing = 1u << 0, Building = 1u << 1, Exporting = 1u << 2, Launching = 1u << 3 };

class ActivityGate;

class Lease {
 public:
  Lease(Lease&& o) noexcept : gate_(std::move(o.gate_)), activity_(o.activity_) {}
  Lease& operator=(Lease&& o) noexcept;
  Lease(const Lease&) = delete;
  ~Lease();

 private:
  friend class ActivityGate;
  Lease(std::shared_ptr<ActivityGate> gate, Activity a) : gate_(std::move(gate)), activity_(a) {}
  std::shared_ptr<ActivityGate> gate_;
  Activity activity_;
};

class ActivityGate : public std::enable_shared_from_this<ActivityGate> {
 public:
  static std::shared_ptr<ActivityGate> create() { return std::shared_ptr<ActivityGate>(new ActivityGate()); }

  // Of two simultaneous takers of the same activity exactly one gets the lease.
  std::optional<Lease> try_take(Activity a);
  bool active(Activity a) const { return (bits_.load() & static_cast<unsigned>(a)) != 0; }

 private:
  friend class Lease;
  ActivityGate() = default;
  void release(Activity a) { bits_.fetch_and(~static_cast<unsigned>(a)); }
  std::atomic<unsigned> bits_{0};
};

inline Lease::~Lease() {
  if (gate_) gate_->release(activity_);
}

inline Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (gate_) gate_->release(activity_);
    gate_ = std::move(o.gate_);
    activity_ = o.activity_;
  }
  return *this;
}

inline std::optional<Lease> ActivityGate::try_take(Activity a) {
  const unsigned bit = static_cast<unsigned>(a);
  if ((bits_.fetch_or(bit) & bit) != 0) return std::nullopt;
  return Lease(shared_from_this(), a);
}

}  // namespace lumo::core
