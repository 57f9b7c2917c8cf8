#pragma once
// A window on a simulated card in the programmer's slot, in virtual time, with the buttons pressed
// the way the user presses them, and what the tests watch: the instruction frames the card gets,
// the progress bars, the status texts, the prompts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "CardLink.h"
#include "Exception.h"
#include "HexFileUnit.h"
#include "MainFormTestAccess.h"
#include "MainUnit.h"
#include "Options.h"
#include "ScriptedPrompts.h"
#include "SimulatedCard.h"
#include "StaticText.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const ScriptedPrompts::Call& call, std::ostream* out) {
  *out << call.kind.toStdString() << " \"" << call.text.toStdString() << '"';
}

// Intel HEX text for bytes at their addresses, in records of up to 16 consecutive bytes.
inline QString HexText(const std::map<uint32_t, uint8_t>& bytes) {
  QString text;
  auto it = bytes.begin();
  while (it != bytes.end()) {
    const uint32_t start = it->first;
    std::vector<uint8_t> data;
    while (it != bytes.end() && it->first == start + data.size() && data.size() < 16) data.push_back((it++)->second);
    uint32_t sum = uint32_t(data.size()) + (start >> 8) + (start & 0xFF);
    QString line =
        ":" + QString("%1").arg(data.size(), 2, 16, QChar('0')) + QString("%1").arg(start, 4, 16, QChar('0')) + "00";
    for (uint8_t b : data) {
      line += QString("%1").arg(b, 2, 16, QChar('0'));
      sum += b;
    }
    line += QString("%1").arg((0x100 - (sum & 0xFF)) & 0xFF, 2, 16, QChar('0'));
    text += line.toUpper() + "\n";
  }
  return text + ":00000001FF\n";
}

// The programmer's port as the window reaches it, between the port component and the simulated
// port. It decodes the serial programming frames the card receives (32 rising SCK edges while
// powered with RESET low, counted afresh whenever RESET is high, as the card frames them), and can
// fail one access the way a port driver raises an error.
class TestPort final : public PortDriver {
 public:
  struct Frame {
    uint32_t bits;
    uint64_t micros;  // when its last bit went out
  };

  TestPort(sim::VirtualPort& port, VirtualClock& clock) : port_(port), clock_(clock) {}

  uint8_t ReadPort(uint32_t address) override {
    Access();
    return port_.ReadPort(address);
  }
  void WritePort(uint32_t address, uint8_t value) override {
    Access();
    port_.WritePort(address, value);
    if (address == sim::VirtualPort::kDefaultBase) Decode(value);
  }

  uint64_t Accesses() const { return accesses_; }
  uint8_t Lines() const { return lines_; }
  uint64_t Pulses() const { return pulses_; }  // rising XTAL1 edges: the card's clock cycles
  std::vector<Frame> frames;
  // Called with each frame once the card has it.
  std::function<void(uint32_t)> onFrame;
  // Called at each rising XTAL1 edge once the card has it.
  std::function<void()> onPulse;
  // The access with this number (counted from 1) raises instead of reaching the port.
  uint64_t failAt = 0;
  // From the access with this number on, every access raises: the port is gone for good.
  uint64_t failFrom = 0;

  // Frames whose bits under `mask` equal `value`.
  int Count(uint32_t mask, uint32_t value) const {
    int n = 0;
    for (const Frame& f : frames) n += (f.bits & mask) == value;
    return n;
  }

 private:
  void Access() {
    ++accesses_;
    if (accesses_ == failAt || (failFrom != 0 && accesses_ >= failFrom)) throw Exception("Port access failed.");
  }
  void Decode(uint8_t lines) {
    const bool pulse = (lines & 0x08) && !(lines_ & 0x08);
    if (pulse) ++pulses_;
    if ((lines & 0x07) != 0x07 || (lines & 0x10)) {
      bits_ = 0;
      shift_ = 0;
    } else if ((lines & 0x40) && !(lines_ & 0x40)) {
      shift_ = shift_ << 1 | ((lines & 0x20) ? 1 : 0);
      if (++bits_ == 32) {
        frames.push_back({shift_, clock_.Peek()});
        bits_ = 0;
        if (onFrame) onFrame(shift_);
      }
    }
    lines_ = lines;
    if (pulse && onPulse) onPulse();
  }

  sim::VirtualPort& port_;
  VirtualClock& clock_;
  uint64_t accesses_ = 0;
  uint64_t pulses_ = 0;
  uint8_t lines_ = 0;
  int bits_ = 0;
  uint32_t shift_ = 0;
};

// The highest position a progress bar reached and its maximum then.
struct BarWatch {
  explicit BarWatch(QProgressBar* bar) {
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [this, bar](int value) {
      if (value > highest) highest = value;
      maximum = bar->maximum();
    });
  }
  int highest = 0;
  int maximum = 0;
};

// A window started on a card in the slot, as "-SIM" starts it but with the test's card.
struct Rig {
  using A = TMainFormTestAccess;

  explicit Rig(sim::Chip chip = sim::Chip::kAt90s8515) : slot(chip), port(slot.port, slot.clock) {
    PulseClock = true;
    DatasheetTiming = false;
    LogBytes = false;
    services.lpt.family.platformId = PlatformId::Linux;
    services.lpt.parportRoot = "/nonexistent/parport";
    services.lpt.simulatedPort = &port;
    form = std::make_unique<TMainForm>(services);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  THexFile* Flash() { return A::flashHex(*form); }
  THexFile* Int() { return A::intHex(*form); }
  THexFile* Ext() { return A::extHex(*form); }
  sim::Card& Card() { return slot.card; }
  sim::Eeprom24C64& Eeprom() { return slot.eeprom; }
  ScriptedPrompts& Prompted() { return prompts; }

  // Loads an image from a file of its own, as the image-selection commands do.
  void Load(THexFile* image, const std::map<uint32_t, uint8_t>& bytes) {
    const QString name = files.filePath(QString("image%1.hex").arg(++fileCount));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(HexText(bytes).toLatin1());
    file.close();
    image->LoadFromFile(name.toStdString());
  }

  // A file of the rig's own folder, named as the engine takes names.
  std::string Path(const std::string& name) const { return files.filePath(QString::fromStdString(name)).toStdString(); }

  void Program() { form->progBtn->click(); }
  void Erase() { form->eraseBtn->click(); }

  // Runs `probe` at the first moment the command lets the window process its messages.
  void DuringCommand(std::function<void()> probe) { QTimer::singleShot(0, form.get(), std::move(probe)); }

  // The controls EnableControls switches, and whether all are enabled (-1 when they differ).
  int ControlsEnabled() const {
    const bool states[] = {form->PageControl1->isEnabled(),
                           form->File1->menuAction()->isEnabled(),
                           form->System1->menuAction()->isEnabled(),
                           form->Help1->menuAction()->isEnabled(),
                           form->LbSelFlash->isEnabled(),
                           form->LbSelInt->isEnabled(),
                           form->LbSelExt->isEnabled(),
                           form->ProcessorBox->isEnabled(),
                           form->EepromBox->isEnabled(),
                           form->PortBox->isEnabled(),
                           form->clearBtn->isEnabled(),
                           form->progBtn->isEnabled(),
                           form->eraseBtn->isEnabled(),
                           form->ChkLock->isEnabled()};
    for (bool s : states)
      if (s != states[0]) return -1;
    return states[0] ? 1 : 0;
  }
  // After a command: card unpowered, port lines all low, bars at 0, window idle.
  void ExpectPoweredDownAndIdle() const {
    EXPECT_FALSE(slot.card.Powered());
    EXPECT_EQ(port.Lines(), 0x00);
    EXPECT_EQ(A::PortLatch(*form), 0x00);
    EXPECT_EQ(form->flashBar->value(), 0);
    EXPECT_EQ(form->intBar->value(), 0);
    EXPECT_EQ(form->extBar->value(), 0);
    EXPECT_EQ(ControlsEnabled(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }

  SimulatedCard slot;
  TestPort port;
  ScriptedPrompts prompts;
  MainFormServices services{prompts, slot.clock, nullptr};
  QTemporaryDir files;
  int fileCount = 0;
  std::unique_ptr<TMainForm> form;
};

// Frames of the serial instructions, by their first bytes.
inline constexpr uint32_t kChipEraseMask = 0xFFFF0000, kChipErase = 0xAC800000;
inline constexpr uint32_t kLockMask = 0xFFFF0000, kLock = 0xACE00000;
inline constexpr uint32_t kOpMask = 0xF7000000;  // flash instructions, low or high byte alike
inline constexpr uint32_t kFlashWrite = 0x40000000, kFlashRead = 0x20000000;
inline constexpr uint32_t kByteMask = 0xFF000000, kEepromWrite = 0xC0000000, kEepromRead = 0xA0000000;

// Identification's box for an empty slot on the rig's port: MISO's pull throughout.
inline const std::string kEmptySlotText = NoDeviceText(MisoSeen::kAlwaysHigh, "the LPT port SIM at 0x0378", true);
