#pragma once
#include <QDialog>
#include <QString>
#include <functional>

#include "SystemFamily.h"

class QFrame;
class QLabel;
class QPushButton;
class TStaticText;
struct VersionInfo;

// The About box: product, version and credit from the executable's version information, the
// operating system's line, and the project's web address as a link.
class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  struct Sources {
    const VersionInfo* version;  // null: the executable has no version information
    SystemFamily system;
    std::function<void(const QString&)> openUrl;  // hands an address to the desktop's browser
  };

  TAboutForm(QWidget* owner, Sources sources);

  QFrame* Bevel1;
  QLabel* Label1;
  QLabel* productLabel;
  QLabel* Label2;
  QLabel* versionLabel;
  QFrame* Bevel2;
  QLabel* winverLabel;
  QLabel* commentsLabel;
  TStaticText* URLLabel;
  QLabel* copyLabel;
  QPushButton* BitBtn1;

  void FormCreate();
  void URLLabelClick();

 private:
  Sources sources_;
};

// The operating system as one line of at most 79 characters, e.g. "Microsoft Windows NT 4.0 (Build 1381)".
QString OperatingSystemLine(const SystemFamily& system);

// The project's web address, as the build was configured.
QString WebAddress();
