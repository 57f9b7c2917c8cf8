// Reading the external EEPROM through the card loader: its read command, while it runs.
#include <QCoreApplication>
#include <QProgressBar>
#include <QString>
#include <exception>

#include "HexFileUnit.h"
#include "MainServices.h"
#include "LoaderSession.h"
#include "MainUnit.h"
#include "MemoryCompare.h"
#include "ProgrammerLines.h"


namespace {

constexpr uint8_t kReadCommand = 1;
constexpr int kBlockBytes = 256;

}  // namespace

std::vector<uint8_t> TMainForm::ReadLoaderMemory(int32_t bytes, const QString& status) {
  const int blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
  std::vector<uint8_t> out;
  out.reserve(size_t(bytes));
  extBar->setMaximum(blocks);
  extBar->setValue(0);
  for (int block = 0; block < blocks; ++block) {
    extBar->setValue(extBar->value() + 1);
    QCoreApplication::processEvents();
    SetStatusText(status + QString("%1").arg(block, 2, 16, QChar('0')).toUpper());
    for (int offset = 0; offset < kBlockBytes && int32_t(out.size()) < bytes; ++offset) {
      SendLoaderByte(kReadCommand);
      SendLoaderByte(block);
      SendLoaderByte(offset);
      SendLoaderByte(0);  // the data byte, which a read ignores
      out.push_back(uint8_t(ReadLoaderByte()));
    }
  }
  return out;
}

bool TMainForm::VerifyLoaderMemory(THexFile* image, int32_t bytes) {
  const QString differences =
      MemoryDifferences("external eeprom", *image, ReadLoaderMemory(bytes, "Verifying external eeprom. Block "));
  if (differences.isEmpty()) return true;
  services_.prompts.Beep();
  services_.prompts.Error("Verify failed.\n" + differences);
  return false;
}

bool TMainForm::ReadExtEeprom(int32_t bytes, std::vector<uint8_t>& out) {
  return loader::RunSession(*this, services_.prompts, [&] { return InstallLoader(); }, [&] {
    SetStatusText("Reading external eeprom!");
    StartLoader();
    out = ReadLoaderMemory(bytes, "Reading external eeprom. Block ");
    return true;
  });
}
