/*
 * Checks that a byte image turned into Intel HEX text is exact, loads back unchanged, and is saved
 * only where a save is allowed. The first test compares literal text; the fixture's tests write
 * into a temporary folder and read the result back through THexFile, srec_cat or plain file reads.
 * The last test walks a table of paths, asking CheckOutputPath and then SaveIntelHex about the
 * same path and expecting the same answer from both. Its rows share one folder, so each row uses
 * names of its own and builds its files only when its turn comes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "Exception.h"
#include "HexFileUnit.h"
#include "HexWriter.h"

namespace {

// Twenty bytes split into a record of 16 and one of 4, so bytes[17] lands second in the record at
// address 0010. A checksum is the two's complement of the record's byte sum:
// 04+00+10+00+FF+94+FF+FF ends in A5, which gives 5B. The FF bytes must be written out, not
// skipped as blank.
TEST(IntelHexText, SixteenBytesARecordEveryByteThenTheEndRecord) {
  std::vector<uint8_t> bytes(20, 0xFF);
  bytes[0] = 0x0C;
  bytes[17] = 0x94;
  EXPECT_EQ(IntelHexText(bytes),
            ":100000000CFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF3\n"
            ":04001000FF94FFFF5B\n"
            ":00000001FF\n");
  EXPECT_EQ(IntelHexText({}), ":00000001FF\n");
}

class SaveIntelHexTest : public testing::Test {
 protected:
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. At least a
  // third or so are FF, which puts blank-looking bytes in among the data.
  std::vector<uint8_t> Memory(size_t size) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random() % 3 == 0 ? 0xFF : random());
    return bytes;
  }
  QTemporaryDir dir;
};

TEST_F(SaveIntelHexTest, LoadsBackIntoTheSameImage) {
  // The sizes shrink while the path stays the same, so each later save also has to replace a
  // longer file.
  for (size_t size : {size_t(8192), size_t(512), size_t(256)}) {
    const std::vector<uint8_t> bytes = Memory(size);
    const std::string path = dir.filePath("read.hex").toStdString();
    SaveIntelHex(path, bytes);
    THexFile image{int32_t(size)};
    image.LoadFromFile(path);
    EXPECT_EQ(image.BadChecksumCount(), 0);
    // ByteAt takes the address in two parts: 0x1234 is asked for as 0x12 and 0x34.
    for (size_t a = 0; a < size; ++a) ASSERT_EQ(image.ByteAt(int(a >> 8), int(a & 0xFF)), bytes[a]) << a;
  }
}

TEST_F(SaveIntelHexTest, SrecordReadsTheSameBytes) {
  const QString srecCat = QStandardPaths::findExecutable("srec_cat");
  if (srecCat.isEmpty()) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  const std::vector<uint8_t> bytes = Memory(8192);
  const QString hex = dir.filePath("flash.hex"), bin = dir.filePath("flash.bin");
  SaveIntelHex(hex.toStdString(), bytes);
  // srec_cat checks every checksum and the record syntax on its own.
  ASSERT_EQ(QProcess::execute(srecCat, {hex, "-intel", "-o", bin, "-binary"}), 0);
  QFile out(bin);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QByteArray read = out.readAll();
  // Comparing whole vectors checks the length too, so a lost record at the end would show.
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), bytes);
}

TEST_F(SaveIntelHexTest, ReplacesAFileWholeAndNamesOneItCannotWrite) {
  const QString path = dir.filePath("old.hex");
  {
    // The inner scope closes the file, which flushes the old contents to disk before the save.
    // They are far longer than the new text, so any leftover tail would break the comparison
    // below.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
  }
  SaveIntelHex(path.toStdString(), std::vector<uint8_t>(16, 0x00));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), ":1000000000000000000000000000000000000000F0\n:00000001FF\n");

  const QString missing = dir.filePath("no/such/folder/x.hex");
  try {
    SaveIntelHex(missing.toStdString(), std::vector<uint8_t>(16, 0x00));
    ADD_FAILURE() << "saved into a folder that does not exist";
  } catch (const Exception& e) {
    EXPECT_TRUE(QString::fromStdString(e.what()).startsWith(missing + ": cannot write the file")) << e.what();
  }
}

// Turns a thrown Exception into its text, and a normal return into an empty string, so one
// comparison covers both outcomes. Other exception types pass through and fail the test.
std::string Refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// The marker keeps a file that cannot be opened distinct from an empty one.
QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// What CheckOutputPath lets through SaveIntelHex writes; what it refuses SaveIntelHex refuses too,
// before anything is written.
TEST_F(SaveIntelHexTest, WritesOnlyARegularFileOrANewName) {
  const QString d = dir.path();
  const std::string folder = d.toStdString();
  // Permissions are set after the open and write, because a read-only file could not be opened for
  // writing.
  auto file = [&](const QString& name, QFile::Permissions permissions) {
    QFile f(d + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old contents\n");
    f.setPermissions(permissions);
    return f.fileName();
  };
  // A relative target is resolved from the folder holding the link, and it need not exist, which
  // is what makes dangling links and loops possible.
  auto link = [&](const QString& target, const QString& name) {
    EXPECT_TRUE(QFile::link(target, d + "/" + name));
    return d + "/" + name;
  };
  auto fifo = [&](const QString& name) {
    EXPECT_EQ(::mkfifo(QFile::encodeName(d + "/" + name).constData(), 0600), 0);
    return d + "/" + name;
  };
  auto subfolder = [&](const QString& name, QFile::Permissions permissions) {
    EXPECT_TRUE(QDir(d).mkdir(name));
    QFile::setPermissions(d + "/" + name, permissions);
    return d + "/" + name;
  };
  using P = QFile::Permission;
  // Not what a new file gets, so that keeping it shows.
  const QFile::Permissions ownerAndGroupRead = P::ReadOwner | P::WriteOwner | P::ReadUser | P::WriteUser | P::ReadGroup;
  const QFile::Permissions readOnly = P::ReadOwner | P::ReadUser;
  const QFile::Permissions everything = readOnly | P::WriteOwner | P::WriteUser | P::ExeOwner | P::ExeUser;

  const struct {
    const char* name;
    // A function rather than a string, so that a skipped row creates nothing.
    std::function<QString()> path;
    std::string error;        // after "<path>: cannot write the file: "; empty: written
    QString writtenTo{};      // where the contents go, when not the path itself
    bool skipAsRoot = false;  // root writes whatever the permissions say
    bool checkOnly = false;   // never written to, whatever the outcome
  } rows[] = {
      {"a new name", [&] { return d + "/new.hex"; }, ""},
      {"a file", [&] { return file("old.hex", ownerAndGroupRead); }, ""},
      {"a link to a file",
       [&] {
         file("linked.hex", ownerAndGroupRead);
         return link("linked.hex", "link.hex");
       },
       "", d + "/linked.hex"},
      {"a dangling link", [&] { return link("target.hex", "dangling.hex"); }, "", d + "/target.hex"},
      {"a missing folder", [&] { return d + "/no/such/x.hex"; },
       "the folder \"" + folder + "/no/such\" does not exist"},
      {"a file for a folder", [&] { return file("plain", everything) + "/x.hex"; },
       "\"" + folder + "/plain\" is not a folder"},
      {"a link into a missing folder", [&] { return link("gone/x.hex", "into-gone.hex"); },
       "the folder \"" + folder + "/gone\" does not exist"},
      {"a read-only folder",
       [&] { return subfolder("locked", readOnly | P::ExeOwner | P::ExeUser) + "/x.hex"; },
       "the folder \"" + folder + "/locked\" is not writable: Permission denied",
       {},
       true},
      {"a read-only file",
       [&] { return file("readonly.hex", readOnly); },
       "it is not writable: Permission denied",
       {},
       true},
      {"a folder", [&] { return subfolder("folder.hex", everything); }, "it is a folder"},
      {"a named pipe", [&] { return fifo("pipe.hex"); }, "it is a named pipe"},
      {"a link to a named pipe",
       [&] {
         fifo("pipe2");
         return link("pipe2", "to-pipe.hex");
       },
       "its link target \"" + folder + "/pipe2\" is a named pipe"},
      {"a link loop",
       [&] {
         link("loop-b", "loop-a");
         return link("loop-a", "loop-b");
       },
       "too many levels of symbolic links"},
      {"a device", [] { return QString("/dev/full"); }, "it is a device", {}, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The check comes before path() is called, as root would get no refusal from these rows.
    if (row.skipAsRoot && ::geteuid() == 0) continue;
    const QString path = row.path();
    const std::string refusal = row.error.empty() ? "" : path.toStdString() + ": cannot write the file: " + row.error;
    EXPECT_EQ(Refusal([&] { CheckOutputPath(path.toStdString()); }), refusal);
    if (row.checkOnly) continue;

    // QFileInfo asks when first asked, so the kind of file is taken down before the write.
    auto kind = [](const QFileInfo& info) {
      return std::tuple(info.exists(), info.isSymLink(), info.isDir(), info.isFile());
    };
    // For a dangling link exists() is false but isSymLink() is true, so it counts as a new file
    // below while still having to remain a link.
    const auto before = kind(QFileInfo(path));
    // System adds pipes and dangling links to the listing, and Hidden adds dot files, so a stray
    // temporary file of either sort is noticed.
    const QStringList listing = QDir(d).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    EXPECT_EQ(Refusal([&] { SaveIntelHex(path.toStdString(), std::vector<uint8_t>{0x42}); }), refusal);
    const QFileInfo after(path);
    if (refusal.empty()) {
      EXPECT_EQ(Contents(row.writtenTo.isEmpty() ? path : row.writtenTo), ":0100000042BD\n:00000001FF\n");
      // Saving through a link must write its target and leave the link in place, not put a regular
      // file where the link was.
      EXPECT_EQ(after.isSymLink(), std::get<1>(before));
      if (std::get<0>(before)) {
        EXPECT_EQ(after.permissions(), ownerAndGroupRead);
      } else {
        // A new file gets what the umask leaves of read and write for all.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // umask can only be read by setting it, hence the pair of calls above, the second
        // restoring the old value. With a mask of 022 the expected mode is 0644; 07777 drops the
        // file type bits from st_mode.
        struct stat written {};
        ASSERT_EQ(::stat(QFile::encodeName(row.writtenTo.isEmpty() ? path : row.writtenTo).constData(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, 0666 & ~mask);
      }
    } else {
      // Nothing replaced, and no temporary file left behind.
      EXPECT_EQ(kind(after), before);
      EXPECT_EQ(QDir(d).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), listing);
    }
  }
  // With no path to quote, this message lacks the usual prefix and so stands outside the table.
  EXPECT_EQ(Refusal([] { CheckOutputPath(""); }), "No file name to write the image to.");
}

}  // namespace
