#pragma once
// The modeled port's registers and its holder, shared by every process the model runs in: a small
// text file beside the card file (CARD_FILE.parport), mapped into each of them. Its lines keep
// their places, so setting a value is a few byte stores into the mapping (safe in a signal
// handler) and `cat` shows the port as it stands:
//
//   tamrick emulated parport 1
//   data 00                  the data register
//   control 0c               the control register
//   holder 0000000000        the process that holds the claim; 0: nobody
//   released 00 0000000000   the data register at the last release, and how many releases
//   closed 00 0000000000     the data register at the last close of the device, and how many
//
// The registers outlive the processes, as a real port's do until the machine is switched off.
#include <cstdint>
#include <string>

namespace parport_model {

class PortStatus {
 public:
  struct Values {
    uint8_t data = 0;
    uint8_t control = 0;
    uint32_t holder = 0;
    uint8_t releasedData = 0;
    uint32_t releases = 0;
    uint8_t closedData = 0;
    uint32_t closes = 0;
  };

  // What parport_pc gives a port's control register (parport_pc_init_state): nINIT high, nSELECT_IN low.
  static constexpr uint8_t kIdleControl = 0x0C;

  static std::string PathFor(const std::string& cardFile) { return cardFile + ".parport"; }

  PortStatus() = default;
  PortStatus(const PortStatus&) = delete;
  PortStatus& operator=(const PortStatus&) = delete;
  ~PortStatus();

  // Maps the file, writing an idle port into it when it is new (missing or empty); anything else
  // that is not one of these raises std::runtime_error, as does a file that cannot be made.
  void Map(const std::string& path);
  bool Mapped() const { return text_ != nullptr; }

  uint8_t Data() const { return Hex(kData); }
  void SetData(uint8_t value) { PutHex(kData, value); }
  uint8_t Control() const { return Hex(kControl); }
  void SetControl(uint8_t value) { PutHex(kControl, value); }
  void SetHolder(uint32_t pid) { PutDecimal(kHolder, pid); }
  // Counted by read, add one and write: only the holder releases, and closes that race lose a count at worst.
  void Released(uint8_t data);
  void Closed(uint8_t data);

  // The file as it stands; raises std::runtime_error when it is not one of these.
  static Values Read(const std::string& path);

  // Offsets of the values in the text.
  static constexpr size_t kData = 32;
  static constexpr size_t kControl = 43;
  static constexpr size_t kHolder = 53;
  static constexpr size_t kReleasedData = 73;
  static constexpr size_t kReleases = 76;
  static constexpr size_t kClosedData = 94;
  static constexpr size_t kCloses = 97;
  static constexpr size_t kSize = 108;

 private:
  uint8_t Hex(size_t at) const;
  void PutHex(size_t at, uint8_t value);
  uint32_t Decimal(size_t at) const;
  void PutDecimal(size_t at, uint32_t value);

  char* text_ = nullptr;
};

}  // namespace parport_model
