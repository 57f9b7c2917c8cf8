/*
 * Builds the About dialog and fills it from the sources its caller passes in. The constructor lays
 * out the controls at fixed places and calls FormCreate last, since that writes into labels which
 * must already exist. FormCreate reads the version entries, if there are any, and takes the system
 * text from OperatingSystemLine. A click on the address goes through URLLabelClick to the openUrl
 * callback, whose signature OpenWithDesktop matches.
 */
#include "AboutUnit.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "FormStyle.h"
#include "ModalResult.h"
#include "StaticText.h"
#include "VersionInfo.h"

#ifndef TAMRICK_WEB_ADDRESS
#define TAMRICK_WEB_ADDRESS "https://example.org/tamrick"
#endif

using namespace form;

namespace {

constexpr QSize kClientSize(346, 197);
constexpr int kLineLimit = 79;  // the line's buffer holds 80 characters with its terminating zero

// Labels whose text FormCreate sets keep their place and take the width of their text.
void Show(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

}  // namespace

QString WebAddress() { return QStringLiteral(TAMRICK_WEB_ADDRESS); }

QString OperatingSystemLine(const SystemFamily& system) {
  const int major = int(system.majorVersion);
  const int minor = int(system.minorVersion);
  // The 95/98 family keeps its version in the high half of the build number.
  const int build = int(system.buildNumber & 0xFFFF);
  const QString service = QString::fromLocal8Bit(system.csdVersion);
  QString line;
  switch (system.platformId) {
    case PlatformId::Win32s:
      line = QString::asprintf("Microsoft Win32s %d.%d (Build %d)", major, minor, build);
      break;
    case PlatformId::Win32Windows:
      // The service text is already a QString, so it is joined on after the formatting. Version
      // 4.10 with build number 0x040A07CE is masked to 1998 and, with service "A", gives
      // "Microsoft Windows 95/98 4.10 (Build 1998: A)".
      line = QString::asprintf("Microsoft Windows 95/98 %d.%d (Build %d: ", major, minor, build) + service + ")";
      break;
    case PlatformId::Win32NT:
      line = QString::asprintf("Microsoft Windows NT %d.%d (Build %d)", major, minor, build);
      break;
    case PlatformId::Linux:
      line = QString::asprintf("Linux %d.%d (Build %d: ", major, minor, build) + service + ")";
      break;
    // An id without a case of its own still gives a line, with the id shown as a number.
    default:
      line = QString::asprintf("Platform %u %d.%d (Build %d)", unsigned(system.platformId), major, minor, build);
      break;
  }
  // A shorter line passes unchanged; a very long service text loses its tail, closing bracket
  // included.
  return line.left(kLineLimit);
}

TAboutForm::TAboutForm(QWidget* owner, Sources sources) : QDialog(owner), sources_(std::move(sources)) {
  setObjectName("AboutForm");
  setWindowTitle("About");
  setFont(DialogFont());
  setFixedSize(kClientSize);  // a fixed single border: not resizable

  Bevel1 = Bevel(this, "Bevel1", {4, 4, 337, 157});
  Label1 = AutoLabel(this, "Label1", 16, 16, "Product name:", Qt::AlignRight);
  productLabel = AutoLabel(this, "productLabel", 92, 16, QString());
  Label2 = AutoLabel(this, "Label2", 47, 36, "Version:", Qt::AlignRight);
  versionLabel = AutoLabel(this, "versionLabel", 92, 36, QString());
  Bevel2 = Line(this, "Bevel2", {4, 60, 337, 2});
  winverLabel = AutoLabel(this, "winverLabel", 16, 68, QString());
  commentsLabel = Make<QLabel>(this, "commentsLabel");
  commentsLabel->setGeometry(16, 92, 317, 17);
  commentsLabel->setWordWrap(true);
  commentsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetTextColour(commentsLabel, kNavy);

  URLLabel = Make<TStaticText>(this, "URLLabel");
  URLLabel->setTextFormat(Qt::PlainText);
  URLLabel->setText(" " + WebAddress());
  URLLabel->setCursor(Qt::PointingHandCursor);
  SetUnderline(URLLabel);
  SetTextColour(URLLabel, kBlue);
  // The text and underline are set by now, so this width is the one the placement below can use.
  URLLabel->adjustSize();
  // The design's place fits a short address; a longer one keeps its right edge inside the frame.
  const int right = Bevel1->geometry().right() - 8;
  // The frame's right edge is 4 + 337 - 1 = 340, so right is 332. A label 150 wide stays at 119,
  // one 250 wide moves left to 82, and one 330 wide stops at the left margin of 16.
  URLLabel->move(std::max(16, std::min(119, right - URLLabel->width())), 112);
  connect(URLLabel, &TStaticText::clicked, this, &TAboutForm::URLLabelClick);

  copyLabel = AutoLabel(this, "copyLabel", 16, 140, QString());
  SetBold(copyLabel);
  SetTextColour(copyLabel, kNavy);

  BitBtn1 = GlyphButton(this, "BitBtn1", {264, 168, 75, 25}, "OK", OkGlyph());
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(mrOk); });

  Bevel1->lower();
  CentreOnDesktop(this);
  FormCreate();
}

void TAboutForm::FormCreate() {
  if (const VersionInfo* version = sources_.version) {
    if (version->DebugBuild()) setWindowTitle("DebugBuild");
    auto entry = [version](const char* name) { return version->Query(name).value_or(std::string()); };
    Show(productLabel, QString::fromStdString(entry("ProductName")));
    Show(versionLabel, QString::fromStdString(ShortVersion(entry("FileVersion"))));
    // Set directly and not through Show, so the label keeps its fixed width of 317 and wraps its
    // text there.
    commentsLabel->setText(QString::fromStdString(entry("Comments")));
    Show(copyLabel, QString::fromStdString(entry("LegalCopyRight")));
  }
  Show(winverLabel, OperatingSystemLine(sources_.system));
}

void TAboutForm::URLLabelClick() {
  // Calling an empty std::function would throw, so without a callback the click does nothing. The
  // text is handed on with its leading blank.
  if (sources_.openUrl) sources_.openUrl(URLLabel->text());
}

void OpenWithDesktop(const QString& address) {
  // The caption's leading blank is layout, not part of the address.
  QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::TolerantMode));
}
