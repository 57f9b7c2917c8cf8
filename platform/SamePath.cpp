#include "SamePath.h"

#include <QDir>
#include <QFileInfo>

QString SamePathKey(const QString& path) {
  QFileInfo info(path);
  const QString real = info.canonicalFilePath();
  if (!real.isEmpty()) return real;
  // A dangling link names the file its target would become; a loop of links ends at the kernel's
  // own limit.
  for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) info = QFileInfo(info.symLinkTarget());
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + "/" + info.fileName());
}
