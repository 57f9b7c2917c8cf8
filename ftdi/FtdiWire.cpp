#include "FtdiWire.h"

#include <algorithm>
#include <exception>

namespace ftdi {

FtdiWire::~FtdiWire() {
  if (claimed_) chip_->Close();
}

void FtdiWire::Drive(uint8_t latch) {
  if (!claimed_) lines::PortNotOpen();
  latch_ = latch & kOutputs;
  out_.push_back(latch_);
  if (out_.size() >= kMaxRun) Send();
}

void FtdiWire::Sample(uint32_t& bits) {
  if (!claimed_) lines::PortNotOpen();
  // The lines as they are now come back with the next byte the chip clocks.
  pending_.push_back({out_.size(), &bits});
}

bool FtdiWire::Hold(uint64_t micros) {
  if (!claimed_) lines::PortNotOpen();
  for (uint64_t left = micros * kBytesPerMicro; left > 0;) {
    const size_t room = kMaxRun - out_.size();
    const size_t n = size_t(std::min<uint64_t>(left, room));
    out_.insert(out_.end(), n, latch_);
    left -= n;
    if (out_.size() >= kMaxRun) Send();
  }
  return true;
}

void FtdiWire::Flush() {
  // A sample of the lines after the last drive needs one more byte to come back in.
  if (!pending_.empty() && pending_.back().index == out_.size()) out_.push_back(latch_);
  if (!out_.empty()) Send();
}

void FtdiWire::Send() {
  if (out_.empty()) return;
  in_.resize(out_.size());
  try {
    chip_->Exchange(out_.data(), in_.data(), out_.size());
  } catch (...) {
    // What was queued is lost with the chip; the caller's samples are not to be read.
    out_.clear();
    pending_.clear();
    throw;
  }
  ++exchanges_;
  bytesSent_ += out_.size();
  size_t taken = 0;
  for (; taken < pending_.size() && pending_[taken].index < out_.size(); ++taken) {
    uint32_t& bits = *pending_[taken].bits;
    bits = bits << 1 | ((in_[pending_[taken].index] & kMisoPin) ? 1 : 0);
  }
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(taken));
  for (Pending& p : pending_) p.index -= out_.size();
  out_.clear();
}

void FtdiWire::Claim() {
  if (claimed_) return;
  chip_->Open();
  claimed_ = true;
  latch_ = 0;
  out_.clear();
  pending_.clear();
}

void FtdiWire::Release() {
  if (!claimed_) return;
  claimed_ = false;
  // Close drives the lines to 0 itself, also after a failure.
  try {
    Flush();
  } catch (...) {
    chip_->Close();
    throw;
  }
  chip_->Close();
}

}  // namespace ftdi
