// The three file rows besides the mouse: a file dropped on a row, the keyboard on the file texts,
// what a screen reader hears, and the images named on the command line.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "../commands/CommandsFixture.h"
#include "ModalResult.h"

namespace {

using A = TMainFormTestAccess;
using Calls = std::vector<ScriptedPrompts::Call>;

struct FileRows : ::testing::Test {
  Rig rig;
  TMainForm& form = *rig.form;
  ScriptedPrompts& prompts = rig.prompts;

  void SetUp() override { form.show(); }

  QString Valid(const QString& name, uint8_t value) {
    const QString path = rig.files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(HexText({{0x10, value}}).toLatin1());
    return path;
  }

  // A drag from a file manager that offers to move or copy, entering `target` and dropped there;
  // then the window's loop runs once. The drop's action as it ended (IgnoreAction: refused).
  static Qt::DropAction Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(3, 3), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDropEvent drop(QPointF(3, 3), offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  }

  static QString Spoken(QWidget* widget, QAccessible::Text what) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(what) : "<none>";
  }
};

// The blue text and the file text of each row take a file, each into its own row's memory.
TEST_F(FileRows, AFileDroppedOnEitherPartOfARowLoadsIntoThatMemory) {
  const struct {
    QWidget* target;
    THexFile* image;
    QLabel* label;
  } rows[] = {
      {form.LbSelFlash, rig.Flash(), form.LbFlash}, {form.LbFlash, rig.Flash(), form.LbFlash},
      {form.LbSelInt, rig.Int(), form.LbInt},       {form.LbInt, rig.Int(), form.LbInt},
      {form.LbSelExt, rig.Ext(), form.LbExt},       {form.LbExt, rig.Ext(), form.LbExt},
  };
  uint8_t value = 0x40;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target->objectName().toStdString());
    const QString file = Valid(row.target->objectName() + ".hex", ++value);
    // Copied, never moved: the file manager must not delete what it gave.
    EXPECT_EQ(Drop(row.target, {QUrl::fromLocalFile(file)}), Qt::CopyAction);
    EXPECT_TRUE(row.image->Loaded());
    EXPECT_EQ(row.image->ByteAt(0, 0x10), value);
    EXPECT_EQ(row.label->text(), file);
  }
  EXPECT_TRUE(prompts.calls.empty());
  EXPECT_EQ(form.RecentFiles(TMainForm::ImageSlot::kExt).size(), 2);

  // A dropped file that does not load is the dialog's error.
  QFile bad(rig.files.filePath("bad.hex"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write(":10zz\n");
  bad.close();
  EXPECT_EQ(Drop(form.LbInt, {QUrl::fromLocalFile(bad.fileName())}), Qt::CopyAction);
  ASSERT_EQ(prompts.Texts("error").size(), 1u);
  EXPECT_TRUE(prompts.Texts("error")[0].startsWith("Line 1 is not a valid Intel HEX record"));
  EXPECT_FALSE(rig.Int()->Loaded());
  EXPECT_EQ(form.LbInt->text(), "");
}

TEST_F(FileRows, SeveralFilesOrAnAddressElsewhereAreRefusedWithABox) {
  const QString one = Valid("one.hex", 1), two = Valid("two.hex", 2);
  const struct {
    const char* name;
    QList<QUrl> urls;
    QString box;
  } cases[] = {
      {"two files",
       {QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)},
       "2 files were dropped: drop one file on a row, and it loads into that row's memory."},
      {"a web address",
       {QUrl("https://example.org/card.hex")},
       "\"https://example.org/card.hex\" is not a file on this computer: only such a file can be loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.calls.clear();
    EXPECT_EQ(Drop(form.LbFlash, c.urls), Qt::IgnoreAction);
    EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"information", c.box}}));
    EXPECT_FALSE(rig.Flash()->Loaded());
  }
  // Text alone is not taken at all, nor a drag that can only move its file away.
  QMimeData text;
  text.setText(one);
  QMimeData moveOnly;
  moveOnly.setUrls({QUrl::fromLocalFile(one)});
  for (const auto& [data, actions] : {std::pair{&text, Qt::CopyAction}, std::pair{&moveOnly, Qt::MoveAction}}) {
    QDragEnterEvent enter(QPoint(3, 3), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.LbFlash, &enter);
    EXPECT_FALSE(enter.isAccepted());
  }
  EXPECT_FALSE(rig.Flash()->Loaded());
  EXPECT_TRUE(QFile::exists(one));
}

// Tab reaches each file text in turn; Enter, keypad Enter and Space open the dialog for its memory,
// as a click on the row's blue text does.
TEST_F(FileRows, TheKeyboardReachesEachFileTextAndOpensItsDialog) {
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  form.LbFlash->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form.LbFlash);
  // The focused file text is drawn as a selection, so the eye finds the keyboard.
  EXPECT_TRUE(form.LbFlash->autoFillBackground());
  EXPECT_EQ(form.LbFlash->palette().color(QPalette::Window), form.palette().color(QPalette::Highlight));
  QTest::keyClick(form.LbFlash, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.LbInt);
  EXPECT_FALSE(form.LbFlash->autoFillBackground());
  QTest::keyClick(form.LbInt, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.LbExt);

  const struct {
    QLabel* text;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    THexFile* image;
  } keys[] = {
      {form.LbFlash, Qt::Key_Return, Qt::NoModifier, rig.Flash()},
      {form.LbInt, Qt::Key_Space, Qt::NoModifier, rig.Int()},
      {form.LbExt, Qt::Key_Enter, Qt::KeypadModifier, rig.Ext()},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.text->objectName().toStdString());
    const QString file = Valid(k.text->objectName() + ".hex", 0x33);
    prompts.calls.clear();
    prompts.fileAnswers = {file};
    QTest::keyClick(k.text, k.key, k.modifiers);
    EXPECT_EQ(prompts.calls, (Calls{{"openFile", ".\\"}}));
    EXPECT_TRUE(k.image->Loaded());
    EXPECT_EQ(k.text->text(), file);
  }
  prompts.calls.clear();
  QTest::keyClick(form.LbFlash, Qt::Key_Return, Qt::ControlModifier);  // not the row's key
  QTest::keyClick(form.LbFlash, Qt::Key_A);
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(FileRows, AScreenReaderNamesEachRowAndItsFile) {
  const struct {
    QWidget* link;
    QLabel* text;
    QString row;
    QAction* load;
  } rows[] = {
      {form.LbSelFlash, form.LbFlash, "Flash file", form.LoadFlash1},
      {form.LbSelInt, form.LbInt, "Int. eeprom file", form.LoadInternaleeprom1},
      {form.LbSelExt, form.LbExt, "Ext. eeprom file", form.Load1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row.toStdString());
    EXPECT_EQ(Spoken(r.text, QAccessible::Name), r.row + ": none");
    EXPECT_EQ(Spoken(r.text, QAccessible::Description),
              "Enter or Space chooses a file; a file dropped here is loaded.");
    const QString file = Valid(r.text->objectName() + " named.hex", 0x44);
    prompts.fileAnswers = {file};
    r.load->trigger();
    EXPECT_EQ(Spoken(r.text, QAccessible::Name), r.row + ": " + r.text->objectName() + " named.hex");
    EXPECT_TRUE(Spoken(r.text, QAccessible::Description).startsWith(file + ". Enter or Space"));
    EXPECT_FALSE(Spoken(r.link, QAccessible::Name).isEmpty());
    EXPECT_FALSE(Spoken(r.link, QAccessible::Description).isEmpty());
  }
  rig.prompts.modalAnswers.push_back([](QDialog&) { return int(mrAll); });
  form.clearBtn->click();
  EXPECT_EQ(Spoken(form.LbInt, QAccessible::Name), "Int. eeprom file: none");
}

// tamrick --flash F --int F --ext F: the images load once the window is open; a file name holding
// one of the options matched anywhere ("-SIM") switches nothing on.
TEST_F(FileRows, TheCommandLinesImagesLoadAtStartAsTheDialogWouldLoadThem) {
  const QString flash = Valid("card -SIM -NOCLK.hex", 0x61);
  Valid("int.hex", 0x62);
  const QString missing = rig.files.filePath("missing.hex");
  const ImageOptions options =
      TakeImageOptions({"tamrick", "--flash", flash, "-logbyte", "--int=int.hex", "--ext", missing});
  EXPECT_EQ(options.rest, (QStringList{"tamrick", "-logbyte"}));
  EXPECT_EQ(options.error, "");
  ParseOptions(CommandTail(options.rest));
  EXPECT_FALSE(UseSimulator);
  EXPECT_TRUE(PulseClock);
  EXPECT_TRUE(LogBytes);
  ParseOptions("");

  // A name relative to the folder the program was started in shows as the whole path.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(rig.files.path()));
  form.LoadStartupImages(options.images);
  QDir::setCurrent(before);
  EXPECT_EQ(rig.Flash()->ByteAt(0, 0x10), 0x61);
  EXPECT_EQ(form.LbFlash->text(), flash);
  EXPECT_EQ(rig.Int()->ByteAt(0, 0x10), 0x62);
  EXPECT_EQ(form.LbInt->text(), rig.files.filePath("int.hex"));
  EXPECT_FALSE(rig.Ext()->Loaded());
  EXPECT_TRUE(form.isVisible());
  const std::vector<QString> atStart = prompts.Texts("error");
  ASSERT_EQ(atStart.size(), 1u);

  // The same file through the dialog gives the same box.
  prompts.calls.clear();
  prompts.fileAnswers = {missing};
  form.Load1->trigger();
  EXPECT_EQ(prompts.Texts("error"), atStart);
}

}  // namespace
