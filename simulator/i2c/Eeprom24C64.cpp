#include "i2c/Eeprom24C64.h"

namespace sim {

namespace {
constexpr uint16_t kAddressMask = Eeprom24C64::kSize - 1;
constexpr uint16_t kPageOffsetMask = Eeprom24C64::kPageSize - 1;
}  // namespace

void Eeprom24C64::Settle() {
  if (!writing_ || faults_.writeCycleNeverEnds || clock_.Peek() < writeEnd_) return;
  for (size_t i = 0; i < kPageSize; ++i) {
    if (pageMask_ & (1u << i)) memory_[pageBase_ + i] = page_[i];
  }
  pageMask_ = 0;
  writing_ = false;
}

void Eeprom24C64::PowerDown() {
  Settle();
  writing_ = false;
  pageMask_ = 0;
  PowerUp();
}

void Eeprom24C64::PowerUp() {
  phase_ = Phase::kIdle;
  pullSda_ = false;
  scl_ = sda_ = true;
  clocks_ = 0;
}

void Eeprom24C64::Update(bool scl, bool sda) {
  const bool sclRose = scl && !scl_;
  const bool sclFell = !scl && scl_;
  const bool sdaChangedUnderHighClock = scl && scl_ && sda != sda_;
  scl_ = scl;
  sda_ = sda;
  if (faults_.absent) {
    pullSda_ = false;
    return;
  }
  Settle();
  if (writing_) return;  // deaf until the write cycle ends

  if (sdaChangedUnderHighClock) {
    if (!sda) {  // start (or repeated start): a write not yet stopped is abandoned
      phase_ = Phase::kDevice;
      pageMask_ = 0;
    } else {  // stop: received data bytes start the write cycle
      if (phase_ == Phase::kWriteData && pageMask_ != 0 && faults_.writeProtected) {
        pageMask_ = 0;
      } else if (phase_ == Phase::kWriteData && pageMask_ != 0) {
        writing_ = true;
        writeEnd_ = clock_.Peek() + writeCycleMicros_;
        ++writeCycles_;
      }
      phase_ = Phase::kIdle;
    }
    clocks_ = 0;
    shift_ = 0;
    pullSda_ = false;
    return;
  }
  if (sclRose) OnClockRise(sda);
  if (sclFell) OnClockFall();
}

void Eeprom24C64::OnClockRise(bool sda) {
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kIgnore:
      return;
    case Phase::kReadData:
      if (clocks_ == 8) masterAck_ = !sda;
      break;
    default:
      if (clocks_ < 8) shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
      break;
  }
  ++clocks_;
}

// Data changes only while SCL is low: every output change happens at a falling edge.
void Eeprom24C64::OnClockFall() {
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kIgnore:
      return;
    case Phase::kReadData:
      if (clocks_ < 8) {
        DriveBit(7 - clocks_);
      } else if (clocks_ == 8) {
        pullSda_ = false;  // the master's acknowledge
      } else if (masterAck_) {
        LoadNextByte();
      } else {
        phase_ = Phase::kIdle;  // no acknowledge: back to standby, waiting for the stop
        pullSda_ = false;
      }
      return;
    default:
      if (clocks_ == 8) {
        ByteReceived();
      } else if (clocks_ == 9) {
        pullSda_ = false;
        clocks_ = 0;
        shift_ = 0;
        if (phase_ == Phase::kDevice) {  // a read address acknowledged: the first data bit follows
          phase_ = Phase::kReadData;
          LoadNextByte();
        }
      }
      return;
  }
}

void Eeprom24C64::LoadNextByte() {
  outByte_ = memory_[counter_];
  counter_ = (counter_ + 1) & kAddressMask;
  clocks_ = 0;
  DriveBit(7);
}

// After the eighth bit of a byte from the master: decide the acknowledge for the ninth clock.
void Eeprom24C64::ByteReceived() {
  const uint8_t byte = shift_;
  switch (phase_) {
    case Phase::kDevice:
      if ((byte & 0xFE) != 0xA0) {
        phase_ = Phase::kIgnore;  // not us: no acknowledge, wait for the next start
        return;
      }
      // A read stays in kDevice until its acknowledge clock ends.
      if ((byte & 1) == 0) phase_ = Phase::kAddressHigh;
      break;
    case Phase::kAddressHigh:
      addressHigh_ = byte;
      phase_ = Phase::kAddressLow;
      break;
    case Phase::kAddressLow:
      counter_ = static_cast<uint16_t>(((addressHigh_ << 8) | byte) & kAddressMask);
      phase_ = Phase::kWriteData;
      break;
    default: {  // kWriteData: into the page buffer; only the low five address bits count up
      const uint16_t base = counter_ & ~kPageOffsetMask & kAddressMask;
      if (pageMask_ == 0) pageBase_ = base;
      const uint16_t offset = counter_ & kPageOffsetMask;
      page_[offset] = byte;
      pageMask_ |= 1u << offset;
      counter_ = static_cast<uint16_t>(base | ((offset + 1) & kPageOffsetMask));
      break;
    }
  }
  pullSda_ = true;
}

}  // namespace sim
