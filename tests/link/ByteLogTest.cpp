#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "LinkFixture.h"

namespace {

// The log goes to the current directory: each test runs in a fresh one.
class ByteLogTest : public LinkTest {
 protected:
  QTemporaryDir dir;
  QString previous = QDir::currentPath();

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    LinkTest::SetUp();
    LogBytes = true;
  }
  void TearDown() override {
    form.reset();
    LogBytes = false;
    QDir::setCurrent(previous);
    LinkTest::TearDown();
  }

  QString LogPath() const { return dir.filePath("kelbyte.log"); }
  QStringList Lines() const {
    QFile file(LogPath());
    if (!file.open(QIODevice::ReadOnly)) return {"<no file>"};
    return QString::fromLocal8Bit(file.readAll()).split('\n');
  }
  static QString DateLine() {
    return "Quenlow LogFile " + QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
  }
};

TEST_F(ByteLogTest, WithoutTheOptionNothingIsCreatedOrTouched) {
  LogBytes = false;
  {
    QFile old(LogPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("last run\n");
  }
  QueueByte(0x5A);
  form->Engine().Link().ReadByte();
  form->Engine().Link().LogByte("ReadByte", 1);
  form.reset();
  EXPECT_EQ(Lines(), (QStringList{"last run", ""}));
}

TEST_F(ByteLogTest, NothingReadNoFile) {
  form->Engine().Link().PowerOn();
  form->Engine().Link().SendByte(0xAC);
  form.reset();
  EXPECT_FALSE(QFile::exists(LogPath()));
}

TEST_F(ByteLogTest, HeaderFollowsTheVersionResourceAndTheClockOption) {
  VersionInfo debug = VersionInfo::Program();
  debug.fileFlags |= VersionInfo::kDebugFlag;
  struct Case {
    const char* name;
    const VersionInfo* version;
    bool pulseClock;
    QStringList header;
    QString caption;
  };
  const Case cases[] = {
      {"program",
       &VersionInfo::Program(),
       true,
       {"Product Name: Brinmore Programmer", "     Version: 1.00", " Debug Build: false", " Pulse Clock: true", "", ""},
       "Brinmore Programmer"},
      {"-NOCLK",
       &VersionInfo::Program(),
       false,
       {"Product Name: Brinmore Programmer", "     Version: 1.00", " Debug Build: false", " Pulse Clock: false", "",
        ""},
       "Brinmore Programmer"},
      {"debug build",
       &debug,
       true,
       {"Product Name: Brinmore Programmer", "     Version: 1.00", " Debug Build: true", " Pulse Clock: true", "", ""},
       "DebugBuild"},
      {"no version resource", nullptr, true, {}, "Brinmore Programmer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.reset();
    PulseClock = c.pulseClock;
    services.version = c.version;
    form = std::make_unique<TMainForm>(services);
    QueueByte(0x5A);
    form->Engine().Link().ReadByte();
    EXPECT_EQ(form->windowTitle(), c.caption);
    form.reset();
    EXPECT_EQ(Lines(), (QStringList{DateLine()} + c.header + QStringList{"ReadByte: 5a", ""}));
  }
}

TEST_F(ByteLogTest, RecordsAreBufferedUntilTheWindowCloses) {
  form.reset();
  services.version = &VersionInfo::Program();
  form = std::make_unique<TMainForm>(services);
  struct Record {
    QString label;
    uint8_t value;
    QString line;
  };
  const Record records[] = {{"", 5, ": 05"}, {"x", 10, "x: 0a"}, {"x", 255, "x: ff"}, {"x", 0, "x: 00"}};
  for (const Record& r : records) form->Engine().Link().LogByte(r.label.toStdString(), r.value);
  // No flush per record: nothing on disk while the window lives.
  EXPECT_EQ(QFileInfo(LogPath()).size(), 0);
  form.reset();
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 7 + 4 + 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[7 + i], records[i].line);
}

TEST_F(ByteLogTest, AProgrammingEnableLogsEveryBitAndTheReply) {
  A::PortLatch(*form) = 0x07;
  // The card echoes 0x53 and answers 1 on every other bit.
  for (int n = 31; n >= 0; --n) QueueBits({n >= 9 && n <= 16 ? (0x53 >> (n - 9)) & 1 : 1});
  EXPECT_TRUE(form->Engine().Link().ProgrammingEnable());
  form.reset();
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 1 + 32 + 1 + 1);
  for (int i = 0; i < 32; ++i) {
    const int n = 31 - i;
    const int bit = n >= 9 && n <= 16 ? (0x53 >> (n - 9)) & 1 : 1;
    EXPECT_EQ(lines[1 + i], QString("Identify bit: 0%1").arg(bit));
  }
  EXPECT_EQ(lines[33], "Identify reply: 53");
}

TEST_F(ByteLogTest, AFileThatCannotBeCreatedIsRetriedSilently) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("kelbyte.log"));  // no file can be made under that name
  form->Engine().Link().LogByte("ReadByte", 1);
  EXPECT_EQ(A::LogFile(*form), nullptr);
  ASSERT_TRUE(QDir(dir.path()).rmdir("kelbyte.log"));
  form->Engine().Link().LogByte("ReadByte", 2);
  form.reset();
  EXPECT_TRUE(prompts.calls.empty());
  EXPECT_EQ(Lines(), (QStringList{DateLine(), "ReadByte: 02", ""}));
}

}  // namespace
