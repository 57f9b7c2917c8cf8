#pragma once
#include <QDialog>

class QCheckBox;
class QPushButton;

// The Read card dialog: which memories to read. Like the Clear files dialog it has no code of its
// own; the main window reads its boxes after it closes with OK.
class TReadForm : public QDialog {
  Q_OBJECT
 public:
  explicit TReadForm(QWidget* owner);

  QCheckBox* flashCheck;
  QCheckBox* intCheck;
  QCheckBox* extCheck;
  QPushButton* BitBtn1;  // OK
  QPushButton* BitBtn3;  // Cancel

  // The close box and Escape count as Cancel.
  void reject() override;
};
