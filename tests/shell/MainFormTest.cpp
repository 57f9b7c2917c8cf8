#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <optional>
#include <utility>

#include "Exception.h"
#include "Guard.h"
#include "ImageFormat.h"
#include "MainFormTestAccess.h"
#include "MainUnit.h"
#include "OpenDialog.h"
#include "ScriptedPrompts.h"
#include "StaticText.h"

namespace {

const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kNavy(0x00, 0x00, 0x80);

class MainFormTest : public ::testing::Test {
 protected:
  ScriptedPrompts prompts;
  VirtualClock clock;
  MainFormServices services{prompts, clock, nullptr};
  std::unique_ptr<TMainForm> frame = TMainFormTestAccess::FrameOnly(services);
  TMainForm& form = *frame;
};

// What a control shows at start: its caption, items, tick or bar state, in one text.
QString Content(QObject* object) {
  if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
  if (auto* box = qobject_cast<QCheckBox*>(object))
    return box->text() + (box->isChecked() ? " [ticked]" : " [unticked]");
  if (auto* button = qobject_cast<QPushButton*>(object))
    return button->text() + (button->icon().isNull() ? "" : " [glyph]");
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items.join('|') + QString(" [%1]").arg(combo->currentIndex()) + (combo->isEditable() ? " [editable]" : "");
  }
  if (auto* bar = qobject_cast<QProgressBar*>(object))
    return QString("%1..%2 at %3").arg(bar->minimum()).arg(bar->maximum()).arg(bar->value()) +
           (bar->isTextVisible() ? " [text]" : "");
  if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
    QStringList pages;
    for (int i = 0; i < tabs->count(); ++i)
      pages << tabs->widget(i)->objectName() + ":" + tabs->tabText(i) + (tabs->tabIcon(i).isNull() ? "" : "[picture]");
    return pages.join('|');
  }
  return {};
}

TEST_F(MainFormTest, ShowsEveryControlOfTheFormDescription) {
  form.show();
  enum Style { kPlain, kBold, kLink, kNavyBold };
  struct Row {
    const char* name;
    QObject* (*member)(TMainForm&);
    const char* kind;
    const char* parent;
    QRect bounds;  // width 0: a label that sizes itself to its text
    QString content;
    Style style = kPlain;
    bool visible = true;
  };
#define M(field) [](TMainForm& f) -> QObject* { return f.field; }
  const Row rows[] = {
      {"Bevel1", M(Bevel1), "QFrame", "ClientArea", {0, 0, 477, 2}, ""},
      {"PageControl1", M(PageControl1), "QTabWidget", "ClientArea", {6, 8, 465, 249}, "TabSheet2:Programmer[picture]"},
      {"Bevel2", M(Bevel2), "QFrame", "TabSheet2", {4, 4, 449, 73}, ""},
      {"LbSelFlash", M(LbSelFlash), "TStaticText", "TabSheet2", {29, 12, 48, 17}, "Flash file:", kLink},
      {"LbSelInt", M(LbSelInt), "TStaticText", "TabSheet2", {17, 32, 60, 17}, "Int. eeprom:", kLink},
      {"LbSelExt", M(LbSelExt), "TStaticText", "TabSheet2", {14, 52, 63, 17}, "Ext. eeprom:", kLink},
      {"LbFlash", M(LbFlash), "QLabel", "TabSheet2", {88, 12, 0, 0}, "", kBold},
      {"LbInt", M(LbInt), "QLabel", "TabSheet2", {88, 32, 0, 0}, "", kBold},
      {"LbExt", M(LbExt), "QLabel", "TabSheet2", {88, 52, 0, 0}, "", kBold},
      {"clearBtn", M(clearBtn), "QPushButton", "TabSheet2", {362, 44, 75, 25}, "&Clear files [glyph]"},
      {"Bevel3", M(Bevel3), "QFrame", "TabSheet2", {4, 80, 449, 105}, ""},
      {"Label1", M(Label1), "QLabel", "TabSheet2", {34, 92, 0, 0}, "Processor:"},
      {"ProcessorBox", M(ProcessorBox), "QComboBox", "TabSheet2", {88, 88, 133, 21}, "AT90S8515|AT90S4414 [0]"},
      {"Label2", M(Label2), "QLabel", "TabSheet2", {22, 116, 0, 0}, "Eeprom type:"},
      {"EepromBox", M(EepromBox), "QComboBox", "TabSheet2", {88, 112, 133, 21}, "2464/2465 [0]"},
      {"Label3", M(Label3), "QLabel", "TabSheet2", {24, 140, 0, 0}, "Parallell port:"},
      {"PortBox", M(PortBox), "QComboBox", "TabSheet2", {88, 136, 133, 21}, " [-1]"},
      {"ChkLock", M(ChkLock), "QCheckBox", "TabSheet2", {88, 164, 97, 17}, "Lockbits [ticked]"},
      {"Label6", M(Label6), "QLabel", "TabSheet2", {268, 89, 0, 0}, "Chip Id:"},
      {"initBar", M(initBar), "QProgressBar", "TabSheet2", {312, 88, 133, 16}, "0..100 at 0", kPlain, false},
      {"Label4", M(Label4), "QLabel", "TabSheet2", {235, 109, 0, 0}, "Flash progress:"},
      {"flashBar", M(flashBar), "QProgressBar", "TabSheet2", {312, 108, 133, 16}, "0..100 at 0"},
      {"Label5", M(Label5), "QLabel", "TabSheet2", {235, 129, 0, 0}, "Ieeprom progr.:"},
      {"intBar", M(intBar), "QProgressBar", "TabSheet2", {312, 128, 133, 16}, "0..100 at 0"},
      {"Label9", M(Label9), "QLabel", "TabSheet2", {248, 148, 0, 0}, "Ext. eeprom:"},
      {"extBar", M(extBar), "QProgressBar", "TabSheet2", {312, 148, 133, 16}, "0..100 at 0"},
      {"chipidLabel", M(chipidLabel), "QLabel", "TabSheet2", {84, 209, 0, 0}, "", kNavyBold},
      {"progBtn", M(progBtn), "QPushButton", "TabSheet2", {294, 192, 75, 25}, "&Program [glyph]"},
      {"eraseBtn", M(eraseBtn), "QPushButton", "TabSheet2", {378, 192, 75, 25}, "&Erase [glyph]"},
  };
#undef M
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* widget = qobject_cast<QWidget*>(row.member(form));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(form.findChild<QWidget*>(row.name), widget);
    EXPECT_STREQ(widget->metaObject()->className(), row.kind);
    EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
    if (row.bounds.width() > 0) {
      EXPECT_EQ(widget->geometry(), row.bounds);
    } else {
      EXPECT_EQ(widget->pos(), row.bounds.topLeft());
      EXPECT_GE(widget->width(), widget->sizeHint().width());
    }
    // Texts fit the room the design gives them.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    }
    EXPECT_EQ(Content(widget), row.content);
    EXPECT_EQ(widget->isVisibleTo(&form), row.visible);
    EXPECT_TRUE(widget->isEnabled());

    const QFontInfo font(widget->font());
    EXPECT_EQ(font.family(), "DejaVu Sans");
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(font.bold(), row.style == kBold || row.style == kNavyBold);
    EXPECT_EQ(font.underline(), row.style == kLink);
    const QColor text = widget->palette().color(QPalette::WindowText);
    if (row.style == kLink) {
      EXPECT_EQ(text, kBlue);
    } else if (row.style == kNavyBold) {
      EXPECT_EQ(text, kNavy);
    }
  }

  EXPECT_NE(qobject_cast<QLabel*>(form.LbSelFlash), nullptr);  // a static text is still a label to Qt
  EXPECT_EQ(qobject_cast<TStaticText*>(form.LbFlash), nullptr);
  EXPECT_TRUE(form.LbSelFlash->alignment() & Qt::AlignRight);
  for (QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5, form.Label6})
    EXPECT_TRUE(label->alignment() & Qt::AlignRight) << label->objectName().toStdString();

  // Nothing of the page is cut off by the page's edge (only the last row's descenders may be).
  for (QWidget* child : form.TabSheet2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    EXPECT_TRUE(form.TabSheet2->rect().adjusted(0, 0, 0, 1).contains(child->geometry()))
        << child->objectName().toStdString();
}

TEST_F(MainFormTest, ClientAreaStatusBarAndWindow) {
  form.show();
  EXPECT_EQ(form.windowTitle(), "Brinmore Programmer");
  // The program's icon, rendered from its drawing at the title bar's and the desktop's sizes.
  const QList<QSize> iconSizes = form.windowIcon().availableSizes();
  for (QSize size : {QSize(16, 16), QSize(32, 32), QSize(256, 256)}) EXPECT_TRUE(iconSizes.contains(size)) << size.width();
  EXPECT_EQ(form.windowIcon().pixmap(32).toImage().pixelColor(16, 16).alpha(), 255);
  EXPECT_EQ(form.centralWidget(), form.ClientArea);
  EXPECT_EQ(form.ClientArea->size(), QSize(477, 262));
  EXPECT_EQ(form.ClientArea->y(), form.MainMenu->geometry().bottom() + 1);
  EXPECT_EQ(form.statusBar(), form.StatusBar1);
  EXPECT_EQ(form.StatusBar1->geometry().translated(-form.ClientArea->pos()), QRect(0, 262, 477, 19));
  EXPECT_FALSE(form.StatusBar1->isSizeGripEnabled());
  EXPECT_TRUE(QFontInfo(form.StatusBar1->font()).bold());
  EXPECT_EQ(form.StatusBar1->palette().color(QPalette::WindowText), kNavy);

  const QPoint centre = form.screen()->availableGeometry().center();
  EXPECT_LE((form.frameGeometry().center() - centre).manhattanLength(), 4);

  // Bevel1 runs across the whole client area, also after the window is resized.
  form.resize(600, form.height() + 40);
  EXPECT_EQ(form.Bevel1->geometry(), QRect(0, 0, 600, 2));
  EXPECT_EQ(form.PageControl1->geometry(), QRect(6, 8, 465, 249));
}

TEST_F(MainFormTest, StatusBarHoldsOneTextThatStatusTipsLeaveAlone) {
  form.show();
  EXPECT_EQ(form.StatusText(), "");
  form.SetStatusText("Programming...");
  EXPECT_EQ(form.StatusText(), "Programming...");
  // A status tip (as hovering a menu item or control with one sends) must not cover the text.
  QStatusTipEvent tip("Loads a hex file");
  QApplication::sendEvent(&form, &tip);
  EXPECT_EQ(form.StatusText(), "Programming...");
  EXPECT_TRUE(form.StatusBar1->findChild<QLabel*>()->isVisible());
  form.SetStatusText("");
  EXPECT_EQ(form.StatusText(), "");
}

TEST_F(MainFormTest, MenusWithCaptionsShortcutsAndStartState) {
  EXPECT_EQ(form.menuBar(), form.MainMenu);
  EXPECT_EQ(form.MainMenu->objectName(), "MainMenu");
  const QList<QAction*> top = form.MainMenu->actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->menu(), form.File1);
  EXPECT_EQ(top[1]->menu(), form.System1);
  EXPECT_EQ(top[2]->menu(), form.Help1);

  struct Item {
    QMenu* menu;
    const char* name;
    QAction* member;
    QString caption;
    QKeySequence shortcut;
    bool enabled;
  };
  const Item items[] = {
      {form.File1, "Load1", form.Load1, "&Load Hex", QKeySequence(Qt::Key_F3), true},
      {form.File1, "LoadFlash1", form.LoadFlash1, "Load &Flash", {}, true},
      {form.File1, "LoadInternaleeprom1", form.LoadInternaleeprom1, "Load &Internal eeprom", {}, true},
      {form.File1, "Recentfiles1", form.Recentfiles1->menuAction(), "Recen&t files", {}, false},  // none yet
      {form.File1, "N2", form.N2, "", {}, true},
      {form.File1, "ReadCard1", form.ReadCard1, "&Read card...", {}, true},
      {form.File1, "VerifyCard1", form.VerifyCard1, "&Verify card", {}, true},
      {form.File1, "N1", form.N1, "", {}, true},
      {form.File1, "Exit1", form.Exit1, "&Exit", QKeySequence("Alt+X"), true},
      {form.System1, "InstallNTPortDrivers1", form.InstallNTPortDrivers1, "&Install NT Port Drivers", {}, false},
      {form.System1, "Addportaddress1", form.Addportaddress1, "Add port &address...", {}, false},
      {form.System1, "N4", form.N4, "", {}, true},
      {form.System1, "Datadirectory1", form.Datadirectory1, "&Data directory", {}, true},
      {form.System1, "Fastprogramming1", form.Fastprogramming1, "&Fast programming", {}, true},
      {form.System1, "Verifyafterprogramming1", form.Verifyafterprogramming1, "&Verify after programming", {}, true},
      {form.System1, "Datasheettiming1", form.Datasheettiming1, "Datasheet &timing", {}, true},
      {form.Help1, "About1", form.About1, "&About", {}, true},
  };
  QMap<QMenu*, QList<QAction*>> expectedOrder;
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    if (QMenu* submenu = item.member->menu()) {
      EXPECT_EQ(submenu->objectName(), item.name);
      EXPECT_EQ(form.findChild<QMenu*>(item.name), submenu);
    } else {
      EXPECT_EQ(item.member->objectName(), item.name);
      EXPECT_EQ(form.findChild<QAction*>(item.name), item.member);
    }
    EXPECT_EQ(item.member->text(), item.caption);
    EXPECT_EQ(item.member->isSeparator(), item.caption.isEmpty());
    EXPECT_EQ(item.member->shortcut(), item.shortcut);
    EXPECT_EQ(item.member->isEnabled(), item.enabled);
    expectedOrder[item.menu] << item.member;
  }
  for (QMenu* menu : {form.File1, form.System1, form.Help1}) EXPECT_EQ(menu->actions(), expectedOrder[menu]);
  EXPECT_EQ(form.File1->title(), "&File");
  EXPECT_EQ(form.System1->title(), "&System");
  EXPECT_EQ(form.Help1->title(), "&Help");
  EXPECT_EQ(form.File1->objectName(), "File1");
  EXPECT_EQ(form.System1->objectName(), "System1");
  EXPECT_EQ(form.Help1->objectName(), "Help1");

  // The pictures: the tab shows picture 1 of ImageList1, Load1 picture 0 of ImageList2.
  ASSERT_GE(form.ImageList1.size(), 2);
  ASSERT_GE(form.ImageList2.size(), 1);
  EXPECT_FALSE(form.Load1->icon().isNull());
  EXPECT_EQ(form.Load1->icon().cacheKey(), form.ImageList2[0].cacheKey());
  EXPECT_EQ(form.PageControl1->tabIcon(0).cacheKey(), form.ImageList1[1].cacheKey());
}

TEST_F(MainFormTest, OpenDialogSettings) {
  ASSERT_NE(form.OpenDialog, nullptr);
  EXPECT_EQ(form.findChild<TOpenDialog*>("OpenDialog"), form.OpenDialog);
  // All images first, then each format, then all files; every ending listed is one the loader knows,
  // under its own format.
  const QStringList parts = form.OpenDialog->Filter.split('|');
  ASSERT_EQ(parts.size(), 12);
  const std::pair<QString, std::optional<ImageFormat>> groups[] = {
      {"Image files", std::nullopt},       {"Intel HEX", ImageFormat::kIntelHex}, {"S-records", ImageFormat::kSRecord},
      {"Raw binary", ImageFormat::kBinary}, {"ELF programs", ImageFormat::kElf},   {"All files", std::nullopt}};
  QStringList all;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(parts[2 * i], groups[i].first);
    const QStringList patterns = parts[2 * i + 1].split(';');
    if (i == 0) all = patterns;
    if (i == 5) {
      EXPECT_EQ(patterns, QStringList{"*.*"});
    }
    if (!groups[i].second) continue;
    for (const QString& pattern : patterns) {
      EXPECT_EQ(FormatOfName(pattern.toStdString()), groups[i].second) << pattern.toStdString();
      EXPECT_TRUE(all.contains(pattern)) << pattern.toStdString();
    }
  }
  for (const char* pattern : {"*.hex", "*.bin", "*.srec", "*.s19", "*.s28", "*.s37", "*.elf"})
    EXPECT_TRUE(all.contains(pattern)) << pattern;
  EXPECT_EQ(form.OpenDialog->FilterIndex, 1);
  EXPECT_EQ(form.OpenDialog->Options, TOpenDialog::HideReadOnly | TOpenDialog::NoChangeDir | TOpenDialog::EnableSizing);
  form.OpenDialog->InitialDir = "/data";
  form.OpenDialog->FileName = "card.hex";
  const FileOpenRequest request = form.OpenDialog->Request();
  EXPECT_EQ(request.filter, form.OpenDialog->Filter);
  EXPECT_EQ(request.initialDir, "/data");
  EXPECT_EQ(request.fileName, "card.hex");
}

TEST_F(MainFormTest, PrivateStateStartsEmpty) {
  using A = TMainFormTestAccess;
  EXPECT_EQ(A::LptPort(form), nullptr);
  EXPECT_FALSE(A::RunningNT(form));
  for (QString* dir : {&A::ExeDir(form), &A::DriversDir(form), &A::SystemDir(form), &A::DataDir(form)})
    EXPECT_TRUE(dir->isEmpty());
  EXPECT_EQ(A::extHex(form), nullptr);
  EXPECT_EQ(A::intHex(form), nullptr);
  EXPECT_EQ(A::flashHex(form), nullptr);
  EXPECT_EQ(A::SavedCursor(form), 0);
  EXPECT_EQ(A::BaseAddr(form), 0);
  EXPECT_EQ(A::PortLatch(form), 0);
  EXPECT_EQ(A::Signature(form)[0] | A::Signature(form)[1] | A::Signature(form)[2], 0);
  EXPECT_FALSE(A::PowerCycleRetry(form));
  for (int32_t* n : {&A::FlashPages(form), &A::FlashPageSize(form), &A::IntPages(form), &A::IntPageSize(form),
                     &A::ExtBlocks(form), &A::ExtBlockSize(form)})
    EXPECT_EQ(*n, 0);
  EXPECT_EQ(A::LogFile(form), nullptr);
  EXPECT_EQ(&A::Services(form).prompts, &prompts);
  EXPECT_EQ(&A::Services(form).clock, &clock);
}

TEST_F(MainFormTest, ExitAndTheCloseBoxEndWithoutAQuestion) {
  form.show();
  form.Exit1->trigger();
  EXPECT_FALSE(form.isVisible());
  form.show();
  EXPECT_TRUE(form.close());  // what the close box and Alt+F4 do
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(MainFormTest, EnteringTheProgrammerPageClearsTheStatus) {
  form.show();
  form.activateWindow();
  if (QApplication::activeWindow() != &form) QApplication::setActiveWindow(&form);
  ASSERT_EQ(QApplication::activeWindow(), &form);

  form.PageControl1->tabBar()->setFocus();  // the tab itself is outside the page
  form.SetStatusText("Device programmed.");
  form.ProcessorBox->setFocus();
  EXPECT_EQ(form.StatusText(), "");

  form.SetStatusText("Device programmed.");
  form.PortBox->setFocus();  // moving within the page is no new entry
  EXPECT_EQ(form.StatusText(), "Device programmed.");

  form.PageControl1->tabBar()->setFocus();
  EXPECT_EQ(form.StatusText(), "Device programmed.");
  form.ChkLock->setFocus();
  EXPECT_EQ(form.StatusText(), "");
}

TEST_F(MainFormTest, AnErrorLeavingAGuardedHandlerReachesTheErrorBox) {
  form.show();
  // A button of the test's own: the window's buttons have handlers of their own now.
  auto* button = new QPushButton(form.TabSheet2);
  QObject::connect(button, &QPushButton::clicked, &form,
                   Guarded(services.prompts, [] { throw Exception("Cannot initialize Port-driver"); }));
  button->click();
  button->click();
  EXPECT_EQ(prompts.Texts("error"),
            (std::vector<QString>{"Cannot initialize Port-driver", "Cannot initialize Port-driver"}));
  EXPECT_TRUE(form.isVisible());
}

TEST(StaticText, ReportsPressReleaseAndClick) {
  TStaticText text;
  text.resize(48, 17);
  QStringList seen;
  QObject::connect(&text, &TStaticText::mouseDown, [&] { seen << "down"; });
  QObject::connect(&text, &TStaticText::mouseUp, [&] { seen << "up"; });
  QObject::connect(&text, &TStaticText::clicked, [&] { seen << "click"; });
  auto send = [&](QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, text.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&text, &event);
  };
  send(QEvent::MouseButtonPress, {5, 5});
  send(QEvent::MouseButtonRelease, {6, 6});
  send(QEvent::MouseButtonPress, {5, 5});
  send(QEvent::MouseButtonRelease, {200, 6});  // released away from the text: no click
  EXPECT_EQ(seen, (QStringList{"down", "up", "click", "down", "up"}));
}

}  // namespace
