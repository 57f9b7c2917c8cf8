// Choosing the three images from the window and clearing them, on a window started on a simulated card.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "../commands/CommandsFixture.h"
#include "ClearUnit.h"
#include "FormStyle.h"
#include "ImageFormat.h"
#include "ModalResult.h"
#include "OpenDialog.h"

namespace {

using A = TMainFormTestAccess;
using Calls = std::vector<ScriptedPrompts::Call>;

struct ImageSelection : ::testing::Test {
  Rig rig;
  TMainForm& form = *rig.form;
  ScriptedPrompts& prompts = rig.prompts;

  void SetUp() override {
    ASSERT_TRUE(prompts.calls.empty());  // a clean start on the simulated port
    form.show();
  }

  QString Write(const QString& name, const QByteArray& text) {
    const QString path = rig.files.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }
  QString Valid(const QString& name) { return Write(name, HexText({{0x10, 0xAB}, {0x11, 0xCD}}).toLatin1()); }

  // Press and release the left button over a selection text, as the user clicks it.
  static void Click(TStaticText* text) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, QPointF(4, 4), text->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(text, &event);
    }
  }
};

// Every way to each image's open dialog: its selection text, its menu item, and F3 for the external one.
struct Way {
  const char* name;
  std::function<void(TMainForm&)> trigger;
  THexFile*& (*image)(TMainForm&);
  QLabel* TMainForm::*label;
};
const Way kWays[] = {
    {"LbSelFlash", [](TMainForm& f) { ImageSelection::Click(f.LbSelFlash); }, A::flashHex, &TMainForm::LbFlash},
    {"LoadFlash1", [](TMainForm& f) { f.LoadFlash1->trigger(); }, A::flashHex, &TMainForm::LbFlash},
    {"LbSelInt", [](TMainForm& f) { ImageSelection::Click(f.LbSelInt); }, A::intHex, &TMainForm::LbInt},
    {"LoadInternaleeprom1", [](TMainForm& f) { f.LoadInternaleeprom1->trigger(); }, A::intHex, &TMainForm::LbInt},
    {"LbSelExt", [](TMainForm& f) { ImageSelection::Click(f.LbSelExt); }, A::extHex, &TMainForm::LbExt},
    {"Load1", [](TMainForm& f) { f.Load1->trigger(); }, A::extHex, &TMainForm::LbExt},
    {"F3",
     [](TMainForm& f) {
       f.activateWindow();
       QApplication::setActiveWindow(&f);
       QTest::keyClick(&f, Qt::Key_F3);
     },
     A::extHex, &TMainForm::LbExt},
};

TEST_F(ImageSelection, EachWayLoadsItsImageKeepsItOnCancelAndEmptiesItOnABadFile) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    THexFile* image = way.image(form);
    QLabel* label = form.*way.label;
    const QString good = Valid(QString("%1/good.hex").arg(way.name));
    const QString bad = Write(QString("%1/bad.hex").arg(way.name), ":10zz\n");
    prompts.calls.clear();
    prompts.fileRequests.clear();

    form.OpenDialog->FileName = "stale.hex";
    prompts.fileAnswers = {good};
    way.trigger(form);
    ASSERT_EQ(prompts.calls, (Calls{{"openFile", ".\\"}}));
    EXPECT_EQ(prompts.fileRequests[0].fileName, "");  // the dialog proposes no name
    EXPECT_EQ(prompts.fileRequests[0].filter, form.OpenDialog->Filter);
    EXPECT_TRUE(image->Loaded());
    EXPECT_EQ(image->ByteAt(0, 0x10), 0xAB);
    EXPECT_EQ(label->text(), good);

    prompts.fileAnswers = {std::nullopt};  // cancelled: image and label stay
    way.trigger(form);
    EXPECT_TRUE(image->Loaded());
    EXPECT_EQ(label->text(), good);

    prompts.calls.clear();
    prompts.fileAnswers = {bad};
    way.trigger(form);
    ASSERT_EQ(prompts.calls.size(), 3u);
    EXPECT_EQ(prompts.calls[1].kind, "beep");
    EXPECT_EQ(prompts.calls[2].kind, "error");
    EXPECT_TRUE(prompts.calls[2].text.startsWith("Line 1 is not a valid Intel HEX record")) << prompts.calls[2].text.toStdString();
    EXPECT_FALSE(image->Loaded());
    // Also for the external image: a label that named the earlier file would claim an image
    // Program then skips.
    EXPECT_EQ(label->text(), "");
  }
  // Each way reached only its own image.
  EXPECT_EQ(form.LbFlash->text(), "");
  EXPECT_EQ(form.LbInt->text(), "");
}

// The images' other formats: each file's bytes tell which it is.
TEST_F(ImageSelection, ImagesLoadFromSRecordsAndRawBinariesButTheExternalOneNotFromAnElfProgram) {
  prompts.fileAnswers = {Write("flash.s19", "S1050010ABCD72\r\nS9030000FC\r\n"), Write("eeprom.bin", "Tamrick"),
                         Write("card.elf", QByteArray("\x7F" "ELF\x01\x01\x01", 7))};
  form.LoadFlash1->trigger();
  form.LoadInternaleeprom1->trigger();
  form.Load1->trigger();
  EXPECT_EQ(A::flashHex(form)->Format(), ImageFormat::kSRecord);
  EXPECT_EQ(A::flashHex(form)->ByteAt(0, 0x11), 0xCD);
  EXPECT_EQ(A::intHex(form)->Format(), ImageFormat::kBinary);
  EXPECT_EQ(A::intHex(form)->ByteAt(0, 6), 'k');
  EXPECT_EQ(form.LbInt->text(), rig.files.filePath("eeprom.bin"));
  EXPECT_FALSE(A::extHex(form)->Loaded());
  EXPECT_EQ(form.LbExt->text(), "");
  ASSERT_FALSE(prompts.Texts("error").empty());
  EXPECT_TRUE(prompts.Texts("error").back().contains("holds nothing for the external EEPROM"))
      << prompts.Texts("error").back().toStdString();
}

TEST_F(ImageSelection, AfterAFailedExternalLoadProgramHasNothingToDo) {
  prompts.fileAnswers = {Valid("ext.hex"), Write("broken.hex", ":0400000001\n")};
  form.Load1->trigger();
  form.Load1->trigger();
  EXPECT_EQ(form.LbExt->text(), "");
  prompts.calls.clear();
  form.progBtn->click();
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"information", "Nothing to do..."}}));
  EXPECT_EQ(rig.slot.port.Accesses(), 0u);
}

TEST_F(ImageSelection, NamesWithBlanksAndOtherScriptsShowAsChosen) {
  // Markup-like text in a name is shown as it stands, not drawn as markup.
  const QString name = Valid(QString::fromUtf8("Mein Ordner/Kärtchen ✓ <b>№1</b> & co.hex"));
  prompts.fileAnswers = {name};
  form.LoadFlash1->trigger();
  EXPECT_TRUE(A::flashHex(form)->Loaded());
  EXPECT_EQ(A::flashHex(form)->FileName(), name.toStdString());
  EXPECT_EQ(form.LbFlash->text(), name);
  EXPECT_EQ(form.LbFlash->textFormat(), Qt::PlainText);
  EXPECT_TRUE(prompts.Texts("error").empty());
}

TEST_F(ImageSelection, StatusBarNotesWhatLoadedAsWritten) {
  const QByteArray oneBad = ":0100000055AB\n";           // AA would be right
  const QByteArray twoBad = oneBad + ":0100010066AA\n";  // and 98
  const struct {
    const char* file;
    QByteArray text;
    QString status;
  } rows[] = {
      {"one.hex", oneBad + ":00000001FF\n", "one.hex: 1 record with a wrong checksum, loaded as written."},
      {"two.hex", twoBad + ":00000001FF\n", "two.hex: 2 records with a wrong checksum, loaded as written."},
      {"cut.hex", ":0100000055AA\n", "cut.hex: no end record, loaded as written (the file may be cut short)."},
      {"both.hex", twoBad,
       "both.hex: 2 records with a wrong checksum and no end record, loaded as written (the file may be cut short)."},
      {"flash.img", "\x55\x66", "flash.img: no records (its bytes taken as a raw binary from address 0), loaded as written."},
      {"flash.bin", "\x55\x66", ""},  // a raw binary by its name
      {"clean.hex", HexText({{0, 0x55}}).toLatin1(), ""},  // a clean file takes the note away
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    prompts.fileAnswers = {Write(row.file, row.text)};
    form.LoadFlash1->trigger();
    EXPECT_TRUE(A::flashHex(form)->Loaded());
    EXPECT_EQ(A::flashHex(form)->ByteAt(0, 0), 0x55);
    EXPECT_EQ(form.StatusText(), row.status);
  }
}

TEST_F(ImageSelection, PressingASelectionTextTurnsItNavyUntilReleased) {
  auto colour = [](QWidget* w) { return w->palette().color(QPalette::WindowText); };
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), form.LbSelInt->mapToGlobal(QPointF(4, 4)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(form.LbSelInt, &press);  // any button
  EXPECT_EQ(colour(form.LbSelInt), form::kNavy);
  EXPECT_EQ(colour(form.LbSelFlash), form::kBlue);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), form.LbSelInt->mapToGlobal(QPointF(4, 4)),
                      Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form.LbSelInt, &release);
  EXPECT_EQ(colour(form.LbSelInt), form::kBlue);
  EXPECT_TRUE(prompts.calls.empty());  // a right click opens nothing

  form.PressText(form.LbFlash);  // a plain label is not a selection text
  EXPECT_EQ(colour(form.LbFlash), form.palette().color(QPalette::WindowText));
}

TEST(ClearForm, FormDescription) {
  TClearForm dialog(nullptr);
  dialog.show();
  EXPECT_EQ(dialog.objectName(), "ClearForm");
  EXPECT_EQ(dialog.windowTitle(), "Clear files");
  EXPECT_EQ(dialog.size(), QSize(254, 92));  // 262 x 119 with the frame and caption
  const QPoint centre = dialog.screen()->availableGeometry().center();
  EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 4);
  const struct {
    QWidget* widget;
    const char* name;
    QRect bounds;
    QString caption;
  } rows[] = {
      {dialog.flashCheck, "flashCheck", {20, 12, 97, 17}, "Clear Flash"},
      {dialog.intCheck, "intCheck", {20, 36, 97, 17}, "Clear Int. ee"},
      {dialog.extCheck, "extCheck", {20, 60, 97, 17}, "Clear Ext. ee"},
      {dialog.BitBtn1, "BitBtn1", {160, 4, 75, 25}, "OK"},
      {dialog.BitBtn2, "BitBtn2", {160, 32, 75, 25}, "&All"},
      {dialog.BitBtn3, "BitBtn3", {160, 60, 75, 25}, "Cancel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dialog.findChild<QWidget*>(row.name), row.widget);
    EXPECT_EQ(row.widget->geometry(), row.bounds);
    if (auto* box = qobject_cast<QCheckBox*>(row.widget)) {
      EXPECT_EQ(box->text(), row.caption);
      EXPECT_FALSE(box->isChecked());
      EXPECT_LE(box->sizeHint().width(), row.bounds.width());  // the caption is not cut off
    } else {
      auto* button = qobject_cast<QPushButton*>(row.widget);
      EXPECT_EQ(button->text(), row.caption);
      EXPECT_FALSE(button->icon().isNull());
    }
    EXPECT_EQ(QFontInfo(row.widget->font()).family(), "DejaVu Sans");
  }
}

TEST(ClearForm, ButtonsCloseBoxAndEscapeGiveTheirResults) {
  const struct {
    const char* how;
    std::function<void(TClearForm&)> close;
    int result;
  } rows[] = {
      {"OK", [](TClearForm& d) { d.BitBtn1->click(); }, mrOk},
      {"All", [](TClearForm& d) { d.BitBtn2->click(); }, mrAll},
      {"Cancel", [](TClearForm& d) { d.BitBtn3->click(); }, mrCancel},
      {"close box", [](TClearForm& d) { d.close(); }, mrCancel},
      {"Escape", [](TClearForm& d) { QTest::keyClick(&d, Qt::Key_Escape); }, mrCancel},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    TClearForm dialog(nullptr);
    dialog.show();
    row.close(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), row.result);
  }
}

TEST_F(ImageSelection, ClearFilesClearsWhatTheDialogSays) {
  // The answer ticks boxes and closes the dialog with one of its buttons (or its close box).
  enum { F = 1, I = 2, E = 4 };
  const struct {
    const char* how;
    int ticked;
    QPushButton* TClearForm::*button;  // null: the close box
    int cleared;
  } rows[] = {
      {"All, nothing ticked", 0, &TClearForm::BitBtn2, F | I | E},
      {"OK, nothing ticked", 0, &TClearForm::BitBtn1, 0},
      {"OK, Ext. ticked", E, &TClearForm::BitBtn1, E},
      {"OK, Flash and Int. ticked", F | I, &TClearForm::BitBtn1, F | I},
      {"Cancel, all ticked", F | I | E, &TClearForm::BitBtn3, 0},
      {"close box, all ticked", F | I | E, nullptr, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    prompts.fileAnswers = {Valid("f.hex"), Valid("i.hex"), Valid("e.hex")};
    form.LoadFlash1->trigger();
    form.LoadInternaleeprom1->trigger();
    form.Load1->trigger();
    prompts.calls.clear();
    prompts.modalAnswers.push_back([&](QDialog& d) {
      auto& clear = dynamic_cast<TClearForm&>(d);
      clear.flashCheck->setChecked(row.ticked & F);
      clear.intCheck->setChecked(row.ticked & I);
      clear.extCheck->setChecked(row.ticked & E);
      if (row.button)
        (clear.*row.button)->click();
      else
        clear.close();
      return clear.result();
    });
    form.clearBtn->click();
    EXPECT_EQ(prompts.calls, (Calls{{"modal", "ClearForm"}}));
    const struct {
      int bit;
      THexFile* image;
      QLabel* label;
    } images[] = {{F, A::flashHex(form), form.LbFlash}, {I, A::intHex(form), form.LbInt}, {E, A::extHex(form), form.LbExt}};
    for (const auto& i : images) {
      EXPECT_EQ(i.image->Loaded(), !(row.cleared & i.bit)) << i.bit;
      EXPECT_EQ(i.label->text().isEmpty(), bool(row.cleared & i.bit)) << i.bit;
    }
  }
}

TEST_F(ImageSelection, ClearFilesOpensWithEveryBoxUnticked) {
  std::vector<bool> anyTicked;
  for (int i = 0; i < 2; ++i)
    prompts.modalAnswers.push_back([&](QDialog& d) {
      auto& clear = dynamic_cast<TClearForm&>(d);
      anyTicked.push_back(clear.flashCheck->isChecked() || clear.intCheck->isChecked() || clear.extCheck->isChecked());
      for (QCheckBox* box : {clear.flashCheck, clear.intCheck, clear.extCheck}) box->setChecked(true);
      clear.BitBtn3->click();
      return clear.result();
    });
  form.clearBtn->click();
  form.clearBtn->click();
  EXPECT_EQ(anyTicked, (std::vector<bool>{false, false}));
}

}  // namespace
