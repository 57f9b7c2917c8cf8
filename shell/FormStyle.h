#pragma once
// The look the forms share: the dialog font, the colours, and the small builders of their controls.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace form {

inline const QColor kBlue(0x00, 0x00, 0xFF);
inline const QColor kNavy(0x00, 0x00, 0x80);

// The design's "MS Sans Serif" at 11 pixels, as DejaVu Sans set a little tighter.
QFont DialogFont();

template <typename T>
T* Make(QWidget* parent, const char* name) {
  auto* widget = new T(parent);
  widget->setObjectName(name);
  return widget;
}

void SetTextColour(QWidget* widget, const QColor& colour);
void SetBold(QWidget* widget);
void SetUnderline(QWidget* widget);

// A frame drawn as a lowered box; it only decorates, the mouse passes through it.
QFrame* Bevel(QWidget* parent, const char* name, const QRect& bounds);
// A lowered line, as a bevel of height 2 draws it.
QFrame* Line(QWidget* parent, const char* name, const QRect& bounds);
// A label of fixed text whose size follows its text.
QLabel* AutoLabel(QWidget* parent, const char* name, int left, int top, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft);
// A label whose text the program sets later: one line high, `width` wide, shown as plain text
// (a file name is never read as markup).
QLabel* ValueLabel(QWidget* parent, const char* name, int left, int top, int width);
QPushButton* GlyphButton(QWidget* parent, const char* name, const QRect& bounds, const QString& caption,
                         const QIcon& glyph);

// A 16 x 16 picture drawn by `draw`. A QIcon greys its picture out by itself when its button is
// disabled, which the design's two-state glyphs did by hand.
template <typename Draw>
QIcon Picture(Draw draw) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  painter.end();
  return QIcon(pixmap);
}

void CentreOnDesktop(QWidget* window);

// The glyphs of the standard OK, All and Cancel buttons.
QIcon OkGlyph();
QIcon AllGlyph();
QIcon CancelGlyph();

}  // namespace form
