// The About box: its form, what it shows from the version information and the system, its link.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "AboutUnit.h"
#include "FormStyle.h"
#include "MainFormTestAccess.h"
#include "MainUnit.h"
#include "ModalResult.h"
#include "ScriptedPrompts.h"
#include "StaticText.h"
#include "VersionInfo.h"

namespace {

SystemFamily System(PlatformId id, uint32_t major, uint32_t minor, uint32_t build, std::string service = {}) {
  SystemFamily s;
  s.platformId = id;
  s.majorVersion = major;
  s.minorVersion = minor;
  s.buildNumber = build;
  s.csdVersion = std::move(service);
  return s;
}

TEST(About, OperatingSystemLine) {
  const std::string longService(100, 'x');
  const struct {
    SystemFamily system;
    QString line;
  } rows[] = {
      {System(PlatformId::Win32NT, 4, 0, 1381), "Microsoft Windows NT 4.0 (Build 1381)"},
      {System(PlatformId::Win32NT, 10, 0, 0x10000 + 19045), "Microsoft Windows NT 10.0 (Build 19045)"},
      // The 95/98 family keeps its version in the high half of the build number.
      {System(PlatformId::Win32Windows, 4, 10, 0x040A08AE, " A "), "Microsoft Windows 95/98 4.10 (Build 2222:  A )"},
      {System(PlatformId::Win32Windows, 4, 0, 0x040003B6), "Microsoft Windows 95/98 4.0 (Build 950: )"},
      {System(PlatformId::Win32s, 1, 30, 166), "Microsoft Win32s 1.30 (Build 166)"},
      {System(PlatformId::Linux, 6, 1, 0, "6.1.0-18-amd64"), "Linux 6.1 (Build 0: 6.1.0-18-amd64)"},
      {System(PlatformId::Linux, 6, 1, 0, longService),
       QString("Linux 6.1 (Build 0: ") + QString(79 - 20, 'x')},  // cut to the 79 characters the line holds
      {System(PlatformId(3), 5, 0, 7), "Platform 3 5.0 (Build 7)"},
  };
  for (const auto& row : rows) EXPECT_EQ(OperatingSystemLine(row.system), row.line);
}

TEST(About, FormDescriptionAndTheProgramsVersionInformation) {
  std::vector<QString> opened;
  TAboutForm about(nullptr, {&VersionInfo::Program(), System(PlatformId::Win32NT, 4, 0, 1381),
                             [&](const QString& address) { opened.push_back(address); }});
  about.show();
  EXPECT_EQ(about.objectName(), "AboutForm");
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(346, 197));
  EXPECT_EQ(about.minimumSize(), about.maximumSize());  // not resizable
  const QPoint centre = about.screen()->availableGeometry().center();
  EXPECT_LE((about.frameGeometry().center() - centre).manhattanLength(), 4);

  enum Style { kPlain, kNavy, kNavyBold, kLink };
  const struct {
    QWidget* widget;
    const char* name;
    QRect bounds;  // width 0: sized to its text
    QString text;
    Style style = kPlain;
  } rows[] = {
      {about.Bevel1, "Bevel1", {4, 4, 337, 157}, ""},
      {about.Label1, "Label1", {16, 16, 0, 0}, "Product name:"},
      {about.productLabel, "productLabel", {92, 16, 0, 0}, "Brinmore Programmer"},
      {about.Label2, "Label2", {47, 36, 0, 0}, "Version:"},
      {about.versionLabel, "versionLabel", {92, 36, 0, 0}, "1.00"},
      {about.Bevel2, "Bevel2", {4, 60, 337, 2}, ""},
      {about.winverLabel, "winverLabel", {16, 68, 0, 0}, "Microsoft Windows NT 4.0 (Build 1381)"},
      {about.commentsLabel, "commentsLabel", {16, 92, 317, 17},
       "For the latest information about the Harbisk project please visit", kNavy},
      {about.URLLabel, "URLLabel", {119, 112, 0, 0}, " https://example.org/tamrick", kLink},
      {about.copyLabel, "copyLabel", {16, 140, 0, 0}, "Tamrick, made by the Brinmore team", kNavyBold},
      {about.BitBtn1, "BitBtn1", {264, 168, 75, 25}, "OK"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(about.findChild<QWidget*>(row.name), row.widget);
    if (row.bounds.width() > 0) {
      EXPECT_EQ(row.widget->geometry(), row.bounds);
    } else {
      EXPECT_EQ(row.widget->pos(), row.bounds.topLeft());
    }
    // Every text fits its label and lies inside the dialog.
    if (auto* label = qobject_cast<QLabel*>(row.widget)) {
      EXPECT_EQ(label->text(), row.text);
      if (!label->wordWrap()) EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    }
    if (auto* button = qobject_cast<QPushButton*>(row.widget)) EXPECT_EQ(button->text(), row.text);
    EXPECT_TRUE(about.rect().contains(row.widget->geometry()));
    const QFontInfo font(row.widget->font());
    EXPECT_EQ(font.family(), "DejaVu Sans");
    EXPECT_EQ(font.bold(), row.style == kNavyBold);
    EXPECT_EQ(font.underline(), row.style == kLink);
    const QColor colour = row.widget->palette().color(QPalette::WindowText);
    if (row.style == kLink) EXPECT_EQ(colour, form::kBlue);
    if (row.style == kNavy || row.style == kNavyBold) EXPECT_EQ(colour, form::kNavy);
  }
  EXPECT_TRUE(about.Label1->alignment() & Qt::AlignRight);
  EXPECT_TRUE(about.Label2->alignment() & Qt::AlignRight);
  EXPECT_TRUE(about.commentsLabel->wordWrap());

  // The link hands its caption, blank included, to the browser; OK closes the box.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), about.URLLabel->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), about.URLLabel->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(about.URLLabel, &press);
  QApplication::sendEvent(about.URLLabel, &release);
  EXPECT_EQ(opened, (std::vector<QString>{" https://example.org/tamrick"}));
  about.BitBtn1->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), mrOk);
}

TEST(About, WithoutVersionInformationAndInADebugBuild) {
  const SystemFamily linux = System(PlatformId::Linux, 6, 1, 0, "6.1.0-18-amd64");
  TAboutForm bare(nullptr, {nullptr, linux, {}});
  EXPECT_EQ(bare.windowTitle(), "About");
  for (QLabel* label : {bare.productLabel, bare.versionLabel, bare.commentsLabel, bare.copyLabel})
    EXPECT_EQ(label->text(), "") << label->objectName().toStdString();
  EXPECT_EQ(bare.winverLabel->text(), "Linux 6.1 (Build 0: 6.1.0-18-amd64)");

  VersionInfo debug = VersionInfo::Program();
  debug.fileFlags |= VersionInfo::kDebugFlag;
  debug.strings = {{"FileVersion", "2.1.3.7"}, {"productname", "Custom"}};
  TAboutForm debugBox(nullptr, {&debug, linux, {}});
  EXPECT_EQ(debugBox.windowTitle(), "DebugBuild");
  EXPECT_EQ(debugBox.productLabel->text(), "Custom");  // entry names match in any letter case
  EXPECT_EQ(debugBox.versionLabel->text(), "2.13");
  EXPECT_EQ(debugBox.copyLabel->text(), "");
}

TEST(About, HelpAboutShowsANewBoxEachTime) {
  ScriptedPrompts prompts;
  VirtualClock clock;
  MainFormServices services{prompts, clock, &VersionInfo::Program()};
  services.lpt.family = System(PlatformId::Win32NT, 4, 0, 1381);
  std::vector<QString> opened;
  services.openUrl = [&](const QString& address) { opened.push_back(address); };
  auto form = TMainFormTestAccess::FrameOnly(services);

  std::vector<QString> seen;
  for (int i = 0; i < 2; ++i)
    prompts.modalAnswers.push_back([&](QDialog& d) {
      auto& about = dynamic_cast<TAboutForm&>(d);
      EXPECT_EQ(about.parent(), form.get());
      seen.push_back(about.productLabel->text() + " / " + about.winverLabel->text());
      about.productLabel->setText("changed");  // nothing carries over to the next box
      about.URLLabelClick();
      about.BitBtn1->click();
      return about.result();
    });
  form->About1->trigger();
  form->About1->trigger();
  EXPECT_EQ(seen, (std::vector<QString>(2, "Brinmore Programmer / Microsoft Windows NT 4.0 (Build 1381)")));
  EXPECT_EQ(prompts.Texts("modal"), (std::vector<QString>{"AboutForm", "AboutForm"}));
  EXPECT_EQ(opened, (std::vector<QString>(2, " https://example.org/tamrick")));
  EXPECT_TRUE(form->findChildren<TAboutForm*>().isEmpty());  // each box is gone when it closes
}

}  // namespace
