#include "MainUnit.h"

#include "ProgramIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include <QDate>
#include <QLocale>

#include "FormStyle.h"
#include "OpenDialog.h"
#include "StaticText.h"
#include "WindowHost.h"

using namespace form;

namespace {

// The client area of the window's design: everything between the menu bar and the frame.
constexpr int kClientWidth = 477;
constexpr int kClientHeight = 281;
constexpr int kStatusBarHeight = 19;

TStaticText* LinkText(QWidget* parent, const char* name, const QRect& bounds, const QString& text) {
  auto* link = Make<TStaticText>(parent, name);
  link->setText(text);
  link->setAlignment(Qt::AlignRight | Qt::AlignTop);
  link->setGeometry(bounds);
  SetUnderline(link);
  SetTextColour(link, kBlue);
  return link;
}

QProgressBar* ProgressBarAt(QWidget* parent, const char* name, const QRect& bounds) {
  auto* bar = Make<QProgressBar>(parent, name);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setGeometry(bounds);
  return bar;
}

QComboBox* DropDownList(QWidget* parent, const char* name, const QRect& bounds, const QStringList& items) {
  auto* box = Make<QComboBox>(parent, name);
  box->setEditable(false);
  box->addItems(items);
  box->setGeometry(bounds);
  return box;
}

QIcon CardPicture() {
  return Picture([](QPainter& p) {
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.setBrush(QColor(0xE8, 0xF0, 0xFF));
    p.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 2, 2);
    p.setBrush(QColor(0xD4, 0xA0, 0x17));
    p.drawRect(QRectF(2.5, 5.5, 5, 4));
  });
}

QIcon ProgrammerPicture() {
  return Picture([](QPainter& p) {
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.setBrush(QColor(0x80, 0x80, 0x90));
    p.drawRect(QRectF(0.5, 6.5, 9, 8));  // the programmer box
    p.setBrush(QColor(0xD4, 0xA0, 0x17));
    p.drawRect(QRectF(3.5, 1.5, 9, 6));  // the card in its slot
    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(QPointF(10, 11), QPointF(15.5, 11));  // the cable to the port
  });
}

QIcon OpenPicture() {
  return Picture([](QPainter& p) {
    p.setPen(QColor(0x80, 0x60, 0x00));
    p.setBrush(QColor(0xF0, 0xC8, 0x40));
    QPainterPath folder;
    folder.moveTo(0.5, 3.5);
    folder.lineTo(5.5, 3.5);
    folder.lineTo(7.5, 5.5);
    folder.lineTo(14.5, 5.5);
    folder.lineTo(14.5, 13.5);
    folder.lineTo(0.5, 13.5);
    folder.closeSubpath();
    p.drawPath(folder);
  });
}

QIcon ProgramGlyph() {
  return Picture([](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x90, 0x00));
    p.drawRect(QRectF(6, 1, 4, 7));
    p.drawPolygon(QPolygonF({QPointF(2, 8), QPointF(14, 8), QPointF(8, 14)}));
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRect(QRectF(2, 14, 12, 2));
  });
}

QIcon EraseGlyph() {
  return Picture([](QPainter& p) {
    p.setPen(QPen(QColor(0xC0, 0x00, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
  });
}

QIcon ClearGlyph() {
  return Picture([](QPainter& p) {
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 0.5, 10, 14));
    p.setPen(QPen(QColor(0x00, 0x00, 0xA0), 1));
    for (int y = 4; y <= 10; y += 3) p.drawLine(QPointF(4.5, y + 0.5), QPointF(10.5, y + 0.5));
    p.setPen(QPen(QColor(0xC0, 0x00, 0x00), 2));
    p.drawLine(QPointF(9, 9), QPointF(15, 15));
    p.drawLine(QPointF(15, 9), QPointF(9, 15));
  });
}

}  // namespace

TMainForm::TMainForm(MainFormServices& services, QWidget* parent) : TMainForm(services, FrameOnly{}, parent) {
  FormCreate();
}

TMainForm::TMainForm(MainFormServices& services, FrameOnly, QWidget* parent)
    : QMainWindow(parent), services_(services) {
  setObjectName("MainForm");
  setWindowTitle("Brinmore Programmer");
  setWindowIcon(ProgramIcon());

  ImageList1 = {CardPicture(), ProgrammerPicture()};
  ImageList2 = {OpenPicture()};
  OpenDialog = new TOpenDialog(this);
  OpenDialog->setObjectName("OpenDialog");

  CreateMenu();
  CreateControls();

  resize(kClientWidth, MainMenu->sizeHint().height() + kClientHeight);
  CentreOnDesktop(this);

  host_ = std::make_unique<WindowHost>(*this, services_.prompts);
  EngineServices engine{{*host_, services_.clock, services_.version, [] {
                           return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
                         }}};
  engine.lpt = services_.lpt;
  engine_ = std::make_unique<TCardEngine>(engine);

  ConnectHandlers();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::CreateMenu() {
  MainMenu = Make<QMenuBar>(this, "MainMenu");
  setMenuBar(MainMenu);

  auto item = [](QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    return action;
  };
  auto separator = [](QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(name);
    return action;
  };

  File1 = MainMenu->addMenu("&File");
  File1->setObjectName("File1");
  Load1 = item(File1, "Load1", "&Load Hex");
  Load1->setIcon(ImageList2[0]);
  Load1->setShortcut(QKeySequence(Qt::Key_F3));
  LoadFlash1 = item(File1, "LoadFlash1", "Load &Flash");
  LoadInternaleeprom1 = item(File1, "LoadInternaleeprom1", "Load &Internal eeprom");
  Recentfiles1 = File1->addMenu("Recen&t files");
  Recentfiles1->setObjectName("Recentfiles1");
  Recentfiles1->setToolTipsVisible(true);         // each file's full path
  Recentfiles1->menuAction()->setEnabled(false);  // until a file is loaded
  Clearrecent1 = new QAction("&Clear recent files", this);
  Clearrecent1->setObjectName("Clearrecent1");
  N2 = separator(File1, "N2");
  ReadCard1 = item(File1, "ReadCard1", "&Read card...");
  VerifyCard1 = item(File1, "VerifyCard1", "&Verify card");
  N1 = separator(File1, "N1");
  Exit1 = item(File1, "Exit1", "&Exit");
  Exit1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));

  System1 = MainMenu->addMenu("&System");
  System1->setObjectName("System1");
  InstallNTPortDrivers1 = item(System1, "InstallNTPortDrivers1", "&Install NT Port Drivers");
  InstallNTPortDrivers1->setEnabled(RunningNT);
  Addportaddress1 = item(System1, "Addportaddress1", "Add port &address...");
  Addportaddress1->setEnabled(false);
  N4 = separator(System1, "N4");
  Datadirectory1 = item(System1, "Datadirectory1", "&Data directory");
  Fastprogramming1 = item(System1, "Fastprogramming1", "&Fast programming");
  Fastprogramming1->setCheckable(true);
  Verifyafterprogramming1 = item(System1, "Verifyafterprogramming1", "&Verify after programming");
  Verifyafterprogramming1->setCheckable(true);
  Datasheettiming1 = item(System1, "Datasheettiming1", "Datasheet &timing");
  Datasheettiming1->setCheckable(true);

  Help1 = MainMenu->addMenu("&Help");
  Help1->setObjectName("Help1");
  About1 = item(Help1, "About1", "&About");
}

void TMainForm::CreateControls() {
  ClientArea = Make<QWidget>(this, "ClientArea");
  ClientArea->setFont(DialogFont());
  setCentralWidget(ClientArea);

  // A line across the top of the client area, as wide as the window.
  Bevel1 = Make<QFrame>(ClientArea, "Bevel1");
  Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  Bevel1->setLineWidth(1);
  Bevel1->setGeometry(0, 0, kClientWidth, 2);
  ClientArea->installEventFilter(this);

  PageControl1 = Make<QTabWidget>(ClientArea, "PageControl1");
  PageControl1->setGeometry(6, 8, 465, 249);
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName("TabSheet2");
  PageControl1->addTab(TabSheet2, ImageList1[1], "Programmer");
  // A tab a little lower than the style's own leaves the page as tall as the design's, so the
  // bottom row (chipidLabel) is not cut off.
  PageControl1->setIconSize(QSize(14, 14));

  QWidget* page = TabSheet2;
  Bevel2 = Bevel(page, "Bevel2", {4, 4, 449, 73});
  LbSelFlash = LinkText(page, "LbSelFlash", {29, 12, 48, 17}, "Flash file:");
  LbSelInt = LinkText(page, "LbSelInt", {17, 32, 60, 17}, "Int. eeprom:");
  LbSelExt = LinkText(page, "LbSelExt", {14, 52, 63, 17}, "Ext. eeprom:");
  // File names reach the inner edge of Bevel2; the last row stops short of the Clear files button.
  const int fileNameWidth = Bevel2->geometry().right() - 1 - 88;
  LbFlash = ValueLabel(page, "LbFlash", 88, 12, fileNameWidth);
  LbInt = ValueLabel(page, "LbInt", 88, 32, fileNameWidth);
  LbExt = ValueLabel(page, "LbExt", 88, 52, 362 - 4 - 88);
  for (QLabel* label : {LbFlash, LbInt, LbExt}) SetBold(label);
  clearBtn = GlyphButton(page, "clearBtn", {362, 44, 75, 25}, "&Clear files", ClearGlyph());

  Bevel3 = Bevel(page, "Bevel3", {4, 80, 449, 105});
  Label1 = AutoLabel(page, "Label1", 34, 92, "Processor:", Qt::AlignRight);
  ProcessorBox = DropDownList(page, "ProcessorBox", {88, 88, 133, 21}, {"AT90S8515", "AT90S4414"});
  Label2 = AutoLabel(page, "Label2", 22, 116, "Eeprom type:", Qt::AlignRight);
  EepromBox = DropDownList(page, "EepromBox", {88, 112, 133, 21}, {"2464/2465"});
  Label3 = AutoLabel(page, "Label3", 24, 140, "Parallell port:", Qt::AlignRight);
  PortBox = DropDownList(page, "PortBox", {88, 136, 133, 21}, {});
  ChkLock = Make<QCheckBox>(page, "ChkLock");
  ChkLock->setText("Lockbits");
  ChkLock->setChecked(true);
  ChkLock->setGeometry(88, 164, 97, 17);
  ChkLock->setToolTip(
      "Program sets the lock bits as its last step, after writing the images\n"
      "(and reading them back, with System | Verify after programming).\n"
      "A locked card can no longer be read or verified; only Erase unlocks it, and that clears it.");
  Label6 = AutoLabel(page, "Label6", 268, 89, "Chip Id:", Qt::AlignRight);
  initBar = ProgressBarAt(page, "initBar", {312, 88, 133, 16});
  initBar->hide();
  Label4 = AutoLabel(page, "Label4", 235, 109, "Flash progress:", Qt::AlignRight);
  flashBar = ProgressBarAt(page, "flashBar", {312, 108, 133, 16});
  Label5 = AutoLabel(page, "Label5", 235, 129, "Ieeprom progr.:", Qt::AlignRight);
  intBar = ProgressBarAt(page, "intBar", {312, 128, 133, 16});
  Label9 = AutoLabel(page, "Label9", 248, 148, "Ext. eeprom:");
  extBar = ProgressBarAt(page, "extBar", {312, 148, 133, 16});
  chipidLabel = ValueLabel(page, "chipidLabel", 84, 209, 294 - 84);  // up to progBtn
  SetBold(chipidLabel);
  SetTextColour(chipidLabel, kNavy);
  progBtn = GlyphButton(page, "progBtn", {294, 192, 75, 25}, "&Program", ProgramGlyph());
  eraseBtn = GlyphButton(page, "eraseBtn", {378, 192, 75, 25}, "&Erase", EraseGlyph());

  // The frames lie beneath everything else, as the design's bevels do.
  Bevel3->lower();
  Bevel2->lower();

  SetUpFileRows();

  StatusBar1 = Make<QStatusBar>(this, "StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(kStatusBarHeight);
  QFont statusFont = DialogFont();
  statusFont.setBold(true);
  StatusBar1->setFont(statusFont);
  SetTextColour(StatusBar1, kNavy);
  statusText_ = new QLabel(StatusBar1);
  statusText_->setObjectName("StatusBar1Text");
  StatusBar1->addWidget(statusText_, 1);
  setStatusBar(StatusBar1);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (FileRowEvent(watched, event)) return true;
  if (watched == ClientArea && event->type() == QEvent::Resize) Bevel1->resize(ClientArea->width(), Bevel1->height());
  return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::event(QEvent* event) {
  // Menu items would write their (empty) status tips over the status text; the design's
  // status bar shows only what the program sets.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

void TMainForm::SetStatusText(const QString& text) {
  statusText_->setText(text);
  emit StatusTextChanged(text);
  StatusBar1->repaint();
}

QString TMainForm::StatusText() const { return statusText_->text(); }

void TMainForm::Trace(const QString&, const QString&) {}

void TMainForm::Exit1Click() { close(); }

void TMainForm::TabSheet2Enter() { SetStatusText(QString()); }
