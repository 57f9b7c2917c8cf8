#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <QDialog>
#include <QPushButton>

#include "Exception.h"
#include "Guard.h"
#include "QtPrompts.h"
#include "ScriptedPrompts.h"

TEST(ScriptedPrompts, RecordsCallsAndAnswersFromQueuesThenBacksOut) {
  ScriptedPrompts prompts;
  prompts.confirmAnswers = {true};
  prompts.fileAnswers = {QString("/tmp/a.hex")};
  EXPECT_TRUE(prompts.Confirm("erase?"));
  EXPECT_FALSE(prompts.Confirm("again?"));
  EXPECT_EQ(prompts.OpenFile(nullptr, {"Hex files|*.hex", ".\\", ""}), QString("/tmp/a.hex"));
  EXPECT_EQ(prompts.OpenFile(nullptr, {}), std::nullopt);
  EXPECT_EQ(prompts.ChooseDirectory(nullptr, "/start"), std::nullopt);
  prompts.Beep();
  prompts.Error("boom");
  using C = ScriptedPrompts::Call;
  EXPECT_EQ(prompts.calls, (std::vector<C>{{"confirm", "erase?"}, {"confirm", "again?"}, {"openFile", ".\\"},
                                            {"openFile", ""}, {"chooseDirectory", "/start"}, {"beep", ""},
                                            {"error", "boom"}}));
}

TEST(ScriptedPrompts, ModalAnswerCanTickTheDialogsBoxes) {
  ScriptedPrompts prompts;
  QDialog dialog;
  dialog.setObjectName("ClearForm");
  auto* box = new QCheckBox(&dialog);
  box->setObjectName("extCheck");
  prompts.modalAnswers.push_back([](QDialog& d) {
    d.findChild<QCheckBox*>("extCheck")->setChecked(true);
    return 7;
  });
  EXPECT_EQ(prompts.ExecModal(dialog), 7);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(prompts.ExecModal(dialog), int(QDialog::Rejected));
  EXPECT_EQ(prompts.Texts("modal"), (std::vector<QString>{"ClearForm", "ClearForm"}));
}

TEST(Guarded, AnErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
  ScriptedPrompts prompts;
  QPushButton button;
  int runs = 0;
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded(prompts, [&] {
                     ++runs;
                     throw Exception("Buffer not loaded!");
                   }));
  button.click();
  button.click();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(prompts.Texts("error"), (std::vector<QString>{"Buffer not loaded!", "Buffer not loaded!"}));
}

TEST(QtPrompts, PipeFilterBecomesQtFilterThatAlsoMatchesUpperCaseNames) {
  EXPECT_EQ(QtFileFilter("Hex files|*.hex|All files|*.*"), "Hex files (*.hex *.HEX);;All files (*.*)");
  EXPECT_EQ(QtFileFilter("Images|*.hex;*.ihx"), "Images (*.hex *.ihx *.HEX *.IHX)");
}

TEST(QtPrompts, DialogsStartInTheStoredFolderOrTheCurrentOne) {
  QTemporaryDir existing;
  ASSERT_TRUE(existing.isValid());
  const struct {
    QString stored;
    QString start;
  } rows[] = {
      {".\\", QDir::currentPath()},                    // the default
      {"", QDir::currentPath()},
      {existing.path() + "/gone", QDir::currentPath()},  // removed since it was chosen
      {existing.path(), existing.path()},
  };
  for (const auto& row : rows) EXPECT_EQ(DialogStartFolder(row.stored), row.start) << row.stored.toStdString();
}

// Runs `prompt`, and while its dialog is up hands the dialog to `inspect`, which closes it.
template <typename Prompt>
auto WithDialog(Prompt prompt, std::function<void(QFileDialog&)> inspect) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    seen = true;
    inspect(*dialog);
  });
  auto result = prompt();
  EXPECT_TRUE(seen);
  return result;
}

TEST(QtPrompts, OpenDialogShowsUpperCaseHexFilesFromTheCurrentFolderForTheDefault) {
  QtPrompts prompts;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("CARD.HEX");
  QFile(file).open(QIODevice::WriteOnly);
  const auto chosen = WithDialog([&] { return prompts.OpenFile(nullptr, {"Hex files|*.hex|All files|*.*", ".\\", ""}); },
                                 [&](QFileDialog& d) {
                                   EXPECT_EQ(d.directory().absolutePath(), QDir::currentPath());
                                   EXPECT_EQ(d.selectedNameFilter(), "Hex files (*.hex *.HEX)");
                                   d.setDirectory(dir.path());
                                   d.selectFile(file);
                                   static_cast<QDialog&>(d).accept();
                                 });
  EXPECT_EQ(chosen, file);
}

// A name typed without an ending gets the chosen type's, since the ending decides what a read saves.
TEST(QtPrompts, SaveDialogEndsABareNameAsTheChosenType) {
  QtPrompts prompts;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const FileOpenRequest request{"Hex files|*.hex|Raw binary|*.bin|All files|*.*", dir.path(), ""};
  const struct {
    QString filter;  // empty: the first, as the dialog opens
    QString typed;
    QString saved;
  } rows[] = {
      {"", "flash", "flash.hex"},
      {"Raw binary (*.bin *.BIN)", "flash", "flash.bin"},
      {"Raw binary (*.bin *.BIN)", "flash.hex", "flash.hex"},
      {"Hex files (*.hex *.HEX)", "eeprom", "eeprom.hex"},
  };
  for (const auto& row : rows) {
    const auto chosen = WithDialog([&] { return prompts.SaveFile(nullptr, request); }, [&](QFileDialog& d) {
      if (!row.filter.isEmpty()) {
        // As the user picks it: the type list's entry activated.
        auto* types = d.findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        const int index = types->findText(row.filter);
        ASSERT_GE(index, 0);
        types->setCurrentIndex(index);
        emit types->activated(index);
        emit types->textActivated(types->itemText(index));
        EXPECT_EQ(d.selectedNameFilter(), row.filter);
      }
      d.selectFile(dir.filePath(row.typed));
      static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(chosen.value_or("").toStdString(), dir.filePath(row.saved).toStdString()) << row.filter.toStdString();
  }
}

TEST(QtPrompts, DirectoryChooserHasATitleAndNoButtonToCreateAFolder) {
  QtPrompts prompts;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir("cards");
  const auto cancelled = WithDialog([&] { return prompts.ChooseDirectory(nullptr, dir.path()); }, [&](QFileDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Data directory");
    EXPECT_EQ(d.directory().absolutePath(), dir.path());
    EXPECT_TRUE(d.testOption(QFileDialog::ShowDirsOnly));
    const QList<QWidget*> newFolder = d.findChildren<QWidget*>("newFolderButton");
    EXPECT_EQ(newFolder.size(), 1);
    for (QWidget* w : newFolder) EXPECT_FALSE(w->isVisible());
    d.reject();
  });
  EXPECT_EQ(cancelled, std::nullopt);

  const auto chosen = WithDialog([&] { return prompts.ChooseDirectory(nullptr, dir.path()); }, [&](QFileDialog& d) {
    d.selectFile(dir.filePath("cards"));
    static_cast<QDialog&>(d).accept();
  });
  EXPECT_EQ(chosen, dir.filePath("cards"));
}
