/*
 * Supplies the common look of the dialogs, from font and colours to buttons and window placement.
 * The builders get their widget from Make, set its style and bounds and return it; the parent owns
 * it, so callers need not delete it. The glyph functions pass a drawing routine to Picture, which
 * runs it at once on a small canvas.
 */
#include "FormStyle.h"

#include <QFrame>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace form {

QFont DialogFont() {
  QFont font("DejaVu Sans");
  // Sized in pixels because the forms place their controls at fixed pixel positions.
  font.setPixelSize(11);
  font.setLetterSpacing(QFont::PercentageSpacing, 88);  // DejaVu runs wider; this keeps texts within their room
  return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  // Works on a copy of the palette, so the widget's other colour roles are kept.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

void SetBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

void SetUnderline(QWidget* widget) {
  QFont font = widget->font();
  font.setUnderline(true);
  widget->setFont(font);
}

QFrame* Bevel(QWidget* parent, const char* name, const QRect& bounds) {
  auto* bevel = Make<QFrame>(parent, name);
  bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  bevel->setLineWidth(1);
  bevel->setAttribute(Qt::WA_TransparentForMouseEvents);
  bevel->setGeometry(bounds);
  return bevel;
}

QFrame* Line(QWidget* parent, const char* name, const QRect& bounds) {
  auto* line = Make<QFrame>(parent, name);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setLineWidth(1);
  line->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->setGeometry(bounds);
  return line;
}

QLabel* AutoLabel(QWidget* parent, const char* name, int left, int top, const QString& text, Qt::Alignment alignment) {
  auto* label = Make<QLabel>(parent, name);
  label->setText(text);
  label->setAlignment(alignment | Qt::AlignTop);
  label->move(left, top);
  // The size is taken once, from this text; a caller that changes the text later must adjust the
  // size again.
  label->adjustSize();
  return label;
}

QLabel* ValueLabel(QWidget* parent, const char* name, int left, int top, int width) {
  auto* label = Make<QLabel>(parent, name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The height comes from the font inherited from the parent, so a form sets its font before it
  // builds its labels.
  label->setGeometry(left, top, width, label->fontMetrics().height());
  return label;
}

QPushButton* GlyphButton(QWidget* parent, const char* name, const QRect& bounds, const QString& caption,
                         const QIcon& glyph) {
  auto* button = Make<QPushButton>(parent, name);
  button->setText(caption);
  button->setIcon(glyph);
  button->setIconSize(QSize(16, 16));
  // With this off, focus does not move the default role: Enter stays with the button the form
  // marks as default.
  button->setAutoDefault(false);
  button->setGeometry(bounds);
  return button;
}

void CentreOnDesktop(QWidget* window) {
  // The available area leaves out taskbars. On one of 1920 x 1040 at the origin, a 346 x 197
  // window goes to (959 - 172, 519 - 98) = (787, 421).
  if (QScreen* desktop = window->screen()) window->move(desktop->availableGeometry().center() - window->rect().center());
}

namespace {
void Tick(QPainter& p, qreal dx) {
  QPainterPath path;
  path.moveTo(1.5 + dx, 8.5);
  path.lineTo(5 + dx, 12.5);
  path.lineTo(12 + dx, 3.5);
  p.drawPath(path);
}
}  // namespace

QIcon OkGlyph() {
  return Picture([](QPainter& p) {
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    Tick(p, 1.5);
  });
}

QIcon AllGlyph() {
  return Picture([](QPainter& p) {
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    Tick(p, 0);
    // This path ends at x = 12 + 3.5 = 15.5, just inside the 16-pixel canvas.
    Tick(p, 3.5);
  });
}

QIcon CancelGlyph() {
  return Picture([](QPainter& p) {
    p.setPen(QPen(QColor(0xC0, 0x00, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
  });
}

}  // namespace form
