#include "ProgramIcon.h"

#include <QDir>
#include <QFileInfo>

QIcon ProgramIcon() {
  QIcon icon;
  // Every size the build rendered; QIcon picks the nearest for each use.
  for (const QFileInfo& file : QDir(":/icons", "tamrick-*.png").entryInfoList()) icon.addFile(file.filePath());
  return icon;
}
