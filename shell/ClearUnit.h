#pragma once
#include <QDialog>

class QCheckBox;
class QPushButton;

// The Clear files dialog: which of the three images to forget. It has no code of its own; the
// main window reads its boxes after it closes with OK.
class TClearForm : public QDialog {
  Q_OBJECT
 public:
  explicit TClearForm(QWidget* owner);

  QCheckBox* flashCheck;
  QCheckBox* intCheck;
  QCheckBox* extCheck;
  QPushButton* BitBtn1;  // OK
  QPushButton* BitBtn2;  // All
  QPushButton* BitBtn3;  // Cancel

  // The close box and Escape count as Cancel.
  void reject() override;
};
