#pragma once
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "MainFormTestAccess.h"
#include "MainUnit.h"
#include "MemoryRegistry.h"
#include "Options.h"
#include "PortDriverSource.h"
#include "RecordingDriver.h"
#include "ScriptedPrompts.h"

// A window started on a Linux machine whose parallel ports are those of a parport table the
// test writes, and whose USB printers those of a folder it fills, driven by a recording driver;
// the data directory is kept in a registry in memory.
class StartupTest : public ::testing::Test {
 protected:
  using A = TMainFormTestAccess;
  using Calls = std::vector<ScriptedPrompts::Call>;

  ScriptedPrompts prompts;
  VirtualClock clock;
  MemoryRegistry registry;
  RecordingDriver driver;
  FixedDriverSource drivers{&driver};
  QTemporaryDir parports;
  QTemporaryDir usbPrinters;
  MainFormServices services = MakeServices();
  std::unique_ptr<TMainForm> form;

  MainFormServices MakeServices() {
    MainFormServices s{prompts, clock, nullptr};
    s.lpt.family.platformId = PlatformId::Linux;
    s.lpt.parportRoot = parports.path().toStdString();
    s.lpt.usbPrinterRoot = usbPrinters.path().toStdString();
    s.lpt.drivers = &drivers;
    s.registry = &registry;
    return s;
  }

  void SetUp() override {
    ASSERT_TRUE(parports.isValid());
    ASSERT_TRUE(usbPrinters.isValid());
    PulseClock = true;
    LogBytes = false;
  }

  void AddPort(int number, uint16_t base) {
    const QString dir = QString("parport%1").arg(number);
    ASSERT_TRUE(QDir(parports.path()).mkpath(dir));
    QFile file(parports.filePath(dir + "/base-addr"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(base) + "\t0\n");
  }

  void AddUsbPrinter(const QString& name) {
    QFile file(usbPrinters.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  TMainForm& Start() {
    form = std::make_unique<TMainForm>(services);
    return *form;
  }

  static QStringList Entries(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
    return entries;
  }
};
