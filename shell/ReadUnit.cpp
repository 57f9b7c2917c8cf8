#include "ReadUnit.h"

#include <QCheckBox>
#include <QPushButton>

#include "FormStyle.h"
#include "ModalResult.h"

using namespace form;

namespace {

// The Clear files dialog's size and layout, with two buttons.
constexpr QSize kClientSize(254, 92);

QCheckBox* CheckBox(QWidget* parent, const char* name, const QRect& bounds, const QString& text) {
  auto* box = Make<QCheckBox>(parent, name);
  box->setText(text);
  box->setGeometry(bounds);
  box->setChecked(true);
  return box;
}

}  // namespace

TReadForm::TReadForm(QWidget* owner) : QDialog(owner) {
  setObjectName("ReadForm");
  setWindowTitle("Read card");
  setFont(DialogFont());
  setFixedSize(kClientSize);

  flashCheck = CheckBox(this, "flashCheck", {20, 12, 120, 17}, "Read Flash");
  intCheck = CheckBox(this, "intCheck", {20, 36, 120, 17}, "Read Int. ee");
  extCheck = CheckBox(this, "extCheck", {20, 60, 120, 17}, "Read Ext. ee");
  // Reading the external EEPROM erases the controller: never ticked without the user asking.
  extCheck->setChecked(false);

  BitBtn1 = GlyphButton(this, "BitBtn1", {160, 4, 75, 25}, "OK", OkGlyph());
  BitBtn3 = GlyphButton(this, "BitBtn3", {160, 60, 75, 25}, "Cancel", CancelGlyph());
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { done(mrCancel); });

  CentreOnDesktop(this);
}

void TReadForm::reject() { done(mrCancel); }
