// Reading a card back into Intel HEX files, and verifying it against the loaded images.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QStringList>

#include "CommandGuard.h"
#include "Exception.h"
#include "HexFileUnit.h"
#include "HexWriter.h"
#include "MainServices.h"
#include "MainUnit.h"
#include "MemoryCompare.h"
#include "ModalResult.h"
#include "ReadUnit.h"
#include "SamePath.h"

using namespace command;

namespace {

constexpr int kReportedDifferences = 8;
constexpr int32_t kWholeExtEeprom = 8192;  // the 24C64, whatever the processor selection

const char* const kEraseQuestion = "Reading the external EEPROM erases the controller's flash and EEPROM. Go on?";
const char* const kHexFilter = "Hex files|*.hex|All files|*.*";


}  // namespace

QString MemoryDifferences(const QString& memory, const THexFile& image, const std::vector<uint8_t>& found) {
  int count = 0;
  QStringList lines;
  for (size_t address = 0; address < found.size(); ++address) {
    const uint8_t expected = image.ByteAt(int(address >> 8), int(address & 0xFF));
    if (expected == found[address]) continue;
    if (++count <= kReportedDifferences)
      lines << QString("%1: expected %2, found %3").arg(Hex4(uint32_t(address)), Hex2(expected), Hex2(found[address]));
  }
  if (count == 0) return QString();
  lines.prepend(QString("%1: %2 %3").arg(memory).arg(count).arg(count == 1 ? "byte differs" : "bytes differ"));
  return lines.join('\n');
}

std::vector<uint8_t> TMainForm::ReadFlash() {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(FlashPages * FlashPageSize));
  flashBar->setMaximum(FlashPages);
  flashBar->setValue(0);
  for (int page = 0; page < FlashPages; ++page) {
    for (int offset = 0; offset < FlashPageSize; ++offset) {
      // Words of two bytes, the low byte first, as the writer counts them.
      const uint32_t address = uint32_t(bytes.size());
      const uint16_t word = uint16_t(address >> 1);
      SendByte((address & 1) ? 0x28 : 0x20);
      SendByte(uint8_t(word >> 8));
      SendByte(uint8_t(word & 0xFF));
      bytes.push_back(ReadByte());
    }
    flashBar->setValue(flashBar->value() + 1);
    QCoreApplication::processEvents();
  }
  return bytes;
}

std::vector<uint8_t> TMainForm::ReadIntEeprom() {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(IntPages * IntPageSize));
  intBar->setMaximum(IntPages);
  intBar->setValue(0);
  for (int page = 0; page < IntPages; ++page) {
    for (int offset = 0; offset < IntPageSize; ++offset) {
      SendByte(0xA0);
      SendByte(uint8_t(page));
      SendByte(uint8_t(offset));
      bytes.push_back(ReadByte());
    }
    intBar->setValue(intBar->value() + 1);
    QCoreApplication::processEvents();
  }
  return bytes;
}

namespace {

// Every file a read saves can be written, and no two memories go into one file.
void CheckReadFiles(const TMainForm::ReadFiles& files) {
  QStringList seen;
  for (const QString& file : {files.flash, files.intEeprom, files.extEeprom}) {
    if (file.isEmpty()) continue;
    CheckOutputPath(file.toStdString());
    const QString path = QString::fromStdString(SamePathKey(file.toStdString()));
    if (seen.contains(path)) throw Exception(("\"" + file + "\" is given for two memories.").toStdString());
    seen << path;
  }
}

bool Agrees(Prompts& prompts, const QString& differences) {
  if (differences.isEmpty()) return true;
  prompts.Beep();
  prompts.Error("Verify failed.\n" + differences);
  return false;
}

}  // namespace

bool TMainForm::VerifyFlash(THexFile* image) {
  return Agrees(services_.prompts, MemoryDifferences("flash", *image, ReadFlash()));
}

bool TMainForm::VerifyIntEeprom(THexFile* image) {
  return Agrees(services_.prompts, MemoryDifferences("internal eeprom", *image, ReadIntEeprom()));
}

void TMainForm::ReadCard(const ReadFiles& files) {
  Prompts& prompts = services_.prompts;
  // A file that cannot be saved is found before the card is touched: reading the external
  // EEPROM erases the controller.
  try {
    CheckReadFiles(files);
  } catch (const Exception& e) {
    prompts.Beep();
    prompts.Error(QString::fromStdString(e.what()));
    lastResult_ = CommandResult::kBadInput;
    return;
  }
  bool failed = false;
  bool done = false;
  PortFailure port;
  auto save = [&](const QString& file, const std::vector<uint8_t>& bytes) {
    try {
      SaveIntelHex(file.toStdString(), bytes);
      return true;
    } catch (const Exception& e) {
      prompts.Beep();
      prompts.Error(QString::fromStdString(e.what()));
      return false;
    }
  };
  WithCleanup(
      [&] {
        EnableControls(false);
        SetStatusText("Reading card...");
        port.Run(*this, [&] {
          PowerOn();
          failed = !Identify() || !ReadChipId(ChipUse::kReadOrVerify);
          if (!failed && !files.flash.isEmpty()) {
            SetStatusText("Reading flash...");
            failed = !save(files.flash, ReadFlash());
          }
          if (!failed && !files.intEeprom.isEmpty()) {
            SetStatusText("Reading internal eeprom...");
            failed = !save(files.intEeprom, ReadIntEeprom());
          }
          // Last: the loader it needs takes the controller's flash.
          bool erased = false;
          if (!failed && !files.extEeprom.isEmpty()) {
            std::vector<uint8_t> bytes;
            failed = !ReadExtEeprom(kWholeExtEeprom, bytes);
            // What was read is kept even when the loader cannot be erased afterwards.
            if (!failed) failed = !save(files.extEeprom, bytes);
            if (!failed) failed = !ChipErase();  // takes the loader out of the flash
            erased = !failed;
          }
          if (failed)
            SetStatusText("Read error.");
          else if (erased)
            SetStatusText("Card read. Its flash and internal eeprom are now erased.");
          else
            SetStatusText("Card read.");
          done = true;
        });
        if (port.reason) SetStatusText("Read error.");
      },
      [&] {
        WithCleanup([&] { port.PowerOff(*this); },
                    [&] {
                      intBar->setValue(0);
                      flashBar->setValue(0);
                      extBar->setValue(0);
                      EnableControls(true);
                      lastResult_ = Outcome(port, done && !failed);
                      ShowPortFailure(prompts, *LptPort, PortBox->currentIndex(), BaseAddr, port);
                    });
      });
}

void TMainForm::VerifyCard() {
  Prompts& prompts = services_.prompts;
  bool failed = false;
  bool done = false;
  PortFailure port;
  WithCleanup(
      [&] {
        EnableControls(false);
        SetStatusText("Verifying...");
        port.Run(*this, [&] {
          PowerOn();
          QStringList differences;
          bool erased = false;
          if (!Identify() || !ReadChipId(ChipUse::kReadOrVerify) || !CheckImagesFit()) {
            failed = true;
          } else {
            if (flashHex->Loaded()) {
              SetStatusText("Verifying flash...");
              differences << MemoryDifferences("flash", *flashHex, ReadFlash());
            }
            if (intHex->Loaded()) {
              SetStatusText("Verifying internal eeprom...");
              differences << MemoryDifferences("internal eeprom", *intHex, ReadIntEeprom());
            }
            if (extHex->Loaded()) {
              // What Program writes; ReadExtEeprom's identification sets ExtBlocks afresh.
              const int32_t bytes = ExtBlocks * ExtBlockSize;
              std::vector<uint8_t> found;
              if (!ReadExtEeprom(bytes, found, extHex)) {
                failed = true;
              } else {
                differences << MemoryDifferences("external eeprom", *extHex, found);
                if (!ChipErase()) failed = true;  // takes the loader out of the flash
                erased = !failed;
              }
            }
          }
          differences.removeAll(QString());
          if (!differences.isEmpty()) {
            prompts.Beep();
            prompts.Error("Verify failed.\n" + differences.join('\n'));
            failed = true;
          }
          if (failed)
            SetStatusText("Verify failed.");
          else if (erased)
            SetStatusText("Card verified. Its flash and internal eeprom are now erased.");
          else
            SetStatusText("Card verified.");
          done = true;
        });
        if (port.reason) SetStatusText("Verify failed.");
      },
      [&] {
        WithCleanup([&] { port.PowerOff(*this); },
                    [&] {
                      intBar->setValue(0);
                      flashBar->setValue(0);
                      extBar->setValue(0);
                      EnableControls(true);
                      lastResult_ = Outcome(port, done && !failed);
                      ShowPortFailure(prompts, *LptPort, PortBox->currentIndex(), BaseAddr, port);
                    });
      });
}

void TMainForm::ReadCard1Click() {
  Prompts& prompts = services_.prompts;
  TReadForm dialog(this);
  if (prompts.ExecModal(dialog) != mrOk) return;
  const struct {
    QCheckBox* box;
    QString ReadFiles::*file;
    const char* proposal;
  } memories[] = {
      {dialog.flashCheck, &ReadFiles::flash, "flash.hex"},
      {dialog.intCheck, &ReadFiles::intEeprom, "inteeprom.hex"},
      {dialog.extCheck, &ReadFiles::extEeprom, "exteeprom.hex"},
  };
  if (dialog.extCheck->isChecked() && !prompts.Confirm(kEraseQuestion)) return;
  ReadFiles files;
  bool any = false;
  for (const auto& m : memories) {
    if (!m.box->isChecked()) continue;
    // A cancelled save dialog cancels the read before the card is touched.
    const std::optional<QString> chosen = prompts.SaveFile(this, {kHexFilter, DataDir, m.proposal});
    if (!chosen) return;
    files.*m.file = *chosen;
    any = true;
  }
  if (any) ReadCard(files);
}

void TMainForm::VerifyCard1Click() {
  Prompts& prompts = services_.prompts;
  lastResult_ = CommandResult::kBadInput;
  if (!ImagesReady()) return;
  if (!flashHex->Loaded() && !intHex->Loaded() && !extHex->Loaded()) {
    prompts.Beep();
    prompts.Information("Nothing to do...");
    return;
  }
  if (extHex->Loaded() && !prompts.Confirm(kEraseQuestion)) {
    lastResult_ = CommandResult::kCancelled;
    return;
  }
  VerifyCard();
}
