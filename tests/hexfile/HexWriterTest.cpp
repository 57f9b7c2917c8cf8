#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <random>
#include <vector>

#include "Exception.h"
#include "HexFileUnit.h"
#include "HexWriter.h"

namespace {

TEST(IntelHexText, SixteenBytesARecordEveryByteThenTheEndRecord) {
  std::vector<uint8_t> bytes(20, 0xFF);
  bytes[0] = 0x0C;
  bytes[17] = 0x94;
  EXPECT_EQ(IntelHexText(bytes).toStdString(),
            ":100000000CFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF3\n"
            ":04001000FF94FFFF5B\n"
            ":00000001FF\n");
  EXPECT_EQ(IntelHexText({}).toStdString(), ":00000001FF\n");
}

class SaveIntelHexTest : public testing::Test {
 protected:
  std::vector<uint8_t> Memory(size_t size) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random() % 3 == 0 ? 0xFF : random());
    return bytes;
  }
  QTemporaryDir dir;
};

TEST_F(SaveIntelHexTest, LoadsBackIntoTheSameImage) {
  for (size_t size : {size_t(8192), size_t(512), size_t(256)}) {
    const std::vector<uint8_t> bytes = Memory(size);
    const QString path = dir.filePath("read.hex");
    SaveIntelHex(path, bytes);
    THexFile image(nullptr, int32_t(size));
    image.LoadFromFile(path);
    EXPECT_EQ(image.BadChecksumCount(), 0);
    for (size_t a = 0; a < size; ++a) ASSERT_EQ(image.ByteAt(int(a >> 8), int(a & 0xFF)), bytes[a]) << a;
  }
}

TEST_F(SaveIntelHexTest, SrecordReadsTheSameBytes) {
  const QString srecCat = QStandardPaths::findExecutable("srec_cat");
  if (srecCat.isEmpty()) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  const std::vector<uint8_t> bytes = Memory(8192);
  const QString hex = dir.filePath("flash.hex"), bin = dir.filePath("flash.bin");
  SaveIntelHex(hex, bytes);
  // srec_cat checks every checksum and the record syntax on its own.
  ASSERT_EQ(QProcess::execute(srecCat, {hex, "-intel", "-o", bin, "-binary"}), 0);
  QFile out(bin);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QByteArray read = out.readAll();
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), bytes);
}

TEST_F(SaveIntelHexTest, ReplacesAFileWholeAndNamesOneItCannotWrite) {
  const QString path = dir.filePath("old.hex");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
  }
  SaveIntelHex(path, std::vector<uint8_t>(16, 0x00));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), ":1000000000000000000000000000000000000000F0\n:00000001FF\n");

  const QString missing = dir.filePath("no/such/folder/x.hex");
  try {
    SaveIntelHex(missing, std::vector<uint8_t>(16, 0x00));
    ADD_FAILURE() << "saved into a folder that does not exist";
  } catch (const Exception& e) {
    EXPECT_TRUE(QString::fromStdString(e.what()).startsWith(missing + ": cannot write the file")) << e.what();
  }
}

}  // namespace
