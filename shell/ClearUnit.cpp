/*
 * Builds the Clear files dialog and turns each way of leaving it into a modal result for the
 * caller. The three boxes start unticked, and the All button ends the dialog without ticking them,
 * so the caller has to tell mrAll from mrOk before it reads the boxes.
 */
#include "ClearUnit.h"

#include <QCheckBox>
#include <QPushButton>

#include "FormStyle.h"
#include "ModalResult.h"

using namespace form;

namespace {

// The design's outer size is 262 x 119; without its frame and caption that leaves this.
constexpr QSize kClientSize(254, 92);

QCheckBox* CheckBox(QWidget* parent, const char* name, const QRect& bounds, const QString& text) {
  auto* box = Make<QCheckBox>(parent, name);
  box->setText(text);
  box->setGeometry(bounds);
  return box;
}

}  // namespace

TClearForm::TClearForm(QWidget* owner) : QDialog(owner) {
  setObjectName("ClearForm");
  setWindowTitle("Clear files");
  setFont(DialogFont());
  setFixedSize(kClientSize);

  flashCheck = CheckBox(this, "flashCheck", {20, 12, 97, 17}, "Clear Flash");
  intCheck = CheckBox(this, "intCheck", {20, 36, 97, 17}, "Clear Int. ee");
  extCheck = CheckBox(this, "extCheck", {20, 60, 97, 17}, "Clear Ext. ee");

  BitBtn1 = GlyphButton(this, "BitBtn1", {160, 4, 75, 25}, "OK", OkGlyph());
  BitBtn2 = GlyphButton(this, "BitBtn2", {160, 32, 75, 25}, "&All", AllGlyph());
  BitBtn3 = GlyphButton(this, "BitBtn3", {160, 60, 75, 25}, "Cancel", CancelGlyph());
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { done(mrAll); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { done(mrCancel); });

  CentreOnDesktop(this);
}

// QDialog's own reject would end with QDialog::Rejected; this gives the caller the same mrCancel
// as the Cancel button.
void TClearForm::reject() { done(mrCancel); }
