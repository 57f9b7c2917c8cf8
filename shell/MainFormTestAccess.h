#pragma once
#include <memory>

#include "CardEngine.h"
#include "MainUnit.h"

// Tests read and set the window's private state, and the card state its engine keeps, through
// this; the program never uses it.
struct TMainFormTestAccess {
  static TLptPort*& LptPort(TMainForm& f) { return f.Engine().Link().LptPort; }
  static bool& RunningNT(TMainForm& f) { return f.RunningNT; }
  static QString& ExeDir(TMainForm& f) { return f.ExeDir; }
  static QString& DriversDir(TMainForm& f) { return f.DriversDir; }
  static QString& SystemDir(TMainForm& f) { return f.SystemDir; }
  static QString& DataDir(TMainForm& f) { return f.DataDir; }
  static THexFile*& extHex(TMainForm& f) { return f.Engine().Link().extHex; }
  static THexFile*& intHex(TMainForm& f) { return f.Engine().Link().intHex; }
  static THexFile*& flashHex(TMainForm& f) { return f.Engine().Link().flashHex; }
  static int16_t& SavedCursor(TMainForm& f) { return f.SavedCursor; }
  static uint16_t& BaseAddr(TMainForm& f) { return f.Engine().Link().BaseAddr; }
  static uint8_t& PortLatch(TMainForm& f) { return f.Engine().Link().PortLatch; }
  static uint8_t (&Signature(TMainForm& f))[3] { return f.Engine().Link().Signature; }
  static bool& PowerCycleRetry(TMainForm& f) { return f.Engine().Link().PowerCycleRetry; }
  static int32_t& FlashPages(TMainForm& f) { return f.Engine().Link().FlashPages; }
  static int32_t& FlashPageSize(TMainForm& f) { return f.Engine().Link().FlashPageSize; }
  static int32_t& IntPages(TMainForm& f) { return f.Engine().Link().IntPages; }
  static int32_t& IntPageSize(TMainForm& f) { return f.Engine().Link().IntPageSize; }
  static int32_t& ExtBlocks(TMainForm& f) { return f.Engine().Link().ExtBlocks; }
  static int32_t& ExtBlockSize(TMainForm& f) { return f.Engine().Link().ExtBlockSize; }
  static FILE*& LogFile(TMainForm& f) { return f.Engine().Link().LogFile; }
  static MainFormServices& Services(TMainForm& f) { return f.services_; }
  // The window as its form description makes it, before FormCreate.
  static std::unique_ptr<TMainForm> FrameOnly(MainFormServices& services) {
    return std::unique_ptr<TMainForm>(new TMainForm(services, TMainForm::FrameOnly{}));
  }
};
