#pragma once
#include <QObject>
#include <QString>

#include "Prompts.h"

// The settings of the window's shared file-open dialog. The dialog itself is made for each
// use by Prompts::OpenFile from Request().
class TOpenDialog : public QObject {
  Q_OBJECT
 public:
  enum Option {
    HideReadOnly = 0x1,
    NoChangeDir = 0x2,  // choosing a file leaves the process's current directory alone
    EnableSizing = 0x4,
  };
  Q_DECLARE_FLAGS(OpenOptions, Option)

  explicit TOpenDialog(QObject* parent = nullptr) : QObject(parent) {}

  // Every format an image loads from, then each on its own (see ImageFormat.h: the file's bytes
  // decide, the ending only narrows the list).
  QString Filter =
      "Image files|*.hex;*.eep;*.ihx;*.bin;*.srec;*.s19;*.s28;*.s37;*.mot;*.elf|Intel HEX|*.hex;*.eep;*.ihx|"
      "S-records|*.srec;*.s19;*.s28;*.s37;*.mot|Raw binary|*.bin|ELF programs|*.elf|All files|*.*";
  int FilterIndex = 1;  // the first filter is active
  QString InitialDir;
  QString FileName;
  OpenOptions Options = OpenOptions(HideReadOnly) | NoChangeDir | EnableSizing;

  FileOpenRequest Request() const { return {Filter, InitialDir, FileName}; }
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenDialog::OpenOptions)
