#include "PortDriverSource.h"

namespace {

class BorrowedDriver final : public PortDriver {
 public:
  BorrowedDriver(PortDriver& target, std::shared_ptr<int> live) : target_(target), live_(std::move(live)) { ++*live_; }
  ~BorrowedDriver() override { --*live_; }
  uint8_t ReadPort(uint32_t port) override { return target_.ReadPort(port); }
  void WritePort(uint32_t port, uint8_t value) override { target_.WritePort(port, value); }
  void Claim(uint32_t port) override { target_.Claim(port); }
  void Release() override { target_.Release(); }
  void Clear(uint32_t port) override { target_.Clear(port); }

 private:
  PortDriver& target_;
  std::shared_ptr<int> live_;
};

}  // namespace

std::unique_ptr<PortDriver> FixedDriverSource::Load(const std::vector<PortDevice>& ports) {
  ++loads_;
  lastPorts_ = ports;
  if (!driver_) return nullptr;
  return std::make_unique<BorrowedDriver>(*driver_, live_);
}
