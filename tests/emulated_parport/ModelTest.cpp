// The modeled /dev/parport0 at its system-call boundary: what ppdev answers with and without a
// claim, the registers as the port shows them, a second device against the holder, and a write
// from a signal handler that lands while the model is busy.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CardFile.h"
#include "ParportModel.h"
#include "PortStatus.h"

namespace {

namespace fs = std::filesystem;
using parport_model::Model;
using parport_model::PortStatus;

// The real clock as the model sees it; a hook runs inside the model's access, where a signal
// handler could interrupt it.
class HookClock final : public Clock {
 public:
  uint64_t NowMicros() override {
    if (hook) std::exchange(hook, nullptr)();
    return now += 3;
  }
  std::function<void()> hook;
  uint64_t now = 0;
};

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) / (std::string("parport-model-") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    settings.cardFile = (dir / "card.txt").string();
    settings.device = (dir / "parport0").string();
    std::ofstream(settings.device).flush();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<Model> Make() {
    return std::make_unique<Model>(
        settings, clock, [this] { return pause(); }, [this](const std::string& text) { reports.push_back(text); });
  }

  // The request's answer: its result, or the negated errno.
  static int Call(Model& model, int fd, unsigned long request, void* arg = nullptr) {
    errno = 0;
    const int result = model.Ioctl(fd, request, arg);
    return result == 0 ? 0 : -errno;
  }
  static uint8_t Read(Model& model, int fd, unsigned long request) {
    uint8_t value = 0xAA;
    EXPECT_EQ(Call(model, fd, request, &value), 0);
    return value;
  }

  PortStatus::Values Status() { return PortStatus::Read(PortStatus::PathFor(settings.cardFile)); }

  fs::path dir;
  parport_model::Settings settings;
  HookClock clock;
  std::function<bool()> pause = [] { return true; };
  std::vector<std::string> reports;
};

TEST_F(ModelTest, OpenAnswersAsTheDeviceFileDoes) {
  const std::unique_ptr<Model> model = Make();
  const int fd = model->Open(O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(model->Owns(fd));
  EXPECT_EQ(model->Close(fd), 0);
  EXPECT_FALSE(model->Owns(fd));

  fs::remove(settings.device);
  EXPECT_EQ(Make()->Open(O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);

  std::ofstream(settings.device).flush();
  settings.refuse = true;
  EXPECT_EQ(Make()->Open(O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);

  settings.refuse = false;
  std::ofstream(settings.cardFile) << "not a card\n";
  EXPECT_EQ(Make()->Open(O_RDWR), -1);
  EXPECT_EQ(errno, EIO);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("card.txt"), std::string::npos) << reports[0];
}

TEST_F(ModelTest, WithoutAClaimOnlyTheSettingsAnswer) {
  const std::unique_ptr<Model> model = Make();
  const int fd = model->Open(O_RDWR);
  int mode = 0;
  unsigned char byte = 0;
  const struct {
    const char* name;
    unsigned long request;
    void* arg;
    int answer;
  } cases[] = {
      {"PPRDATA", PPRDATA, &byte, -EINVAL},
      {"PPWDATA", PPWDATA, &byte, -EINVAL},
      {"PPRSTATUS", PPRSTATUS, &byte, -EINVAL},
      {"PPRCONTROL", PPRCONTROL, &byte, -EINVAL},
      {"PPWCONTROL", PPWCONTROL, &byte, -EINVAL},
      {"PPRELEASE", PPRELEASE, nullptr, -EINVAL},
      {"PPYIELD", PPYIELD, nullptr, -EINVAL},
      {"TCGETS", 0x5401, &byte, -EINVAL},
      {"PPSETMODE", PPSETMODE, &mode, 0},
      {"PPGETMODE", PPGETMODE, &mode, 0},
      {"PPEXCL", PPEXCL, nullptr, 0},
      {"PPSETMODE without its int", PPSETMODE, nullptr, -EFAULT},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(*model, fd, c.request, c.arg), c.answer) << c.name;
  EXPECT_EQ(model->Read(fd), -1);
  EXPECT_EQ(errno, EINVAL);

  ASSERT_EQ(Call(*model, fd, PPCLAIM), 0);
  EXPECT_EQ(Call(*model, fd, PPCLAIM), -EINVAL) << "claimed twice";
  EXPECT_EQ(Call(*model, fd, PPEXCL), 0) << "registered exclusively already";
  EXPECT_EQ(Call(*model, fd, 0x5401, &byte), -EINVAL);
  EXPECT_EQ(Call(*model, fd, PPWDATA, nullptr), -EFAULT);
}

// Status: BUSY reads inverted (the line is pulled high), MISO high on ACK from the card's pull.
// Control: four lines. Release: the data register stays, the control register goes back, and the
// device finds its own control register again at its next claim.
TEST_F(ModelTest, RegistersAsThePortShowsThem) {
  const std::unique_ptr<Model> model = Make();
  const int fd = model->Open(O_RDWR);
  ASSERT_EQ(Call(*model, fd, PPCLAIM), 0);
  EXPECT_EQ(Status().holder, uint32_t(getpid()));
  EXPECT_EQ(Read(*model, fd, PPRSTATUS), 0x7F);
  EXPECT_EQ(Read(*model, fd, PPRCONTROL), 0x0C);

  unsigned char data = 0x5A, control = 0xFF;
  ASSERT_EQ(Call(*model, fd, PPWDATA, &data), 0);
  ASSERT_EQ(Call(*model, fd, PPWCONTROL, &control), 0);
  EXPECT_EQ(Read(*model, fd, PPRDATA), 0x5A);
  EXPECT_EQ(Read(*model, fd, PPRCONTROL), 0x0F);

  ASSERT_EQ(Call(*model, fd, PPRELEASE), 0);
  PortStatus::Values status = Status();
  EXPECT_EQ(status.data, 0x5A);
  EXPECT_EQ(status.control & 0x0F, 0x0C);
  EXPECT_EQ(status.holder, 0u);
  EXPECT_EQ(status.releasedData, 0x5A);
  EXPECT_EQ(status.releases, 1u);

  ASSERT_EQ(Call(*model, fd, PPCLAIM), 0);
  EXPECT_EQ(Read(*model, fd, PPRDATA), 0x5A);
  EXPECT_EQ(Read(*model, fd, PPRCONTROL), 0x0F);
  EXPECT_EQ(model->Close(fd), 0);
  status = Status();
  EXPECT_EQ(status.releases, 2u) << "close releases a claim left standing";
  EXPECT_EQ(status.closes, 1u);
  EXPECT_EQ(status.closedData, 0x5A);
  EXPECT_TRUE(fs::exists(settings.cardFile)) << "the card was saved at the release";
}

// Two models are two processes: the second claim sleeps until the holder releases, a signal ends
// the sleep with EINTR, and an exclusive device keeps every other one off the port.
TEST_F(ModelTest, ASecondDeviceWaitsForTheHolder) {
  const std::unique_ptr<Model> holder = Make(), other = Make();
  const int held = holder->Open(O_RDWR), fd = other->Open(O_RDWR);
  ASSERT_EQ(Call(*holder, held, PPCLAIM), 0);
  unsigned char data = 0x21;
  ASSERT_EQ(Call(*holder, held, PPWDATA, &data), 0);

  int pauses = 0;
  pause = [&] { return ++pauses < 3; };
  EXPECT_EQ(Call(*other, fd, PPCLAIM), -EINTR);
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(Call(*other, fd, PPRDATA, &data), -EINVAL) << "an interrupted claim holds nothing";

  pauses = 0;
  pause = [&] {
    if (++pauses == 2) {
      EXPECT_EQ(Call(*holder, held, PPRELEASE), 0);
    }
    return true;
  };
  ASSERT_EQ(Call(*other, fd, PPCLAIM), 0);
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(Read(*other, fd, PPRDATA), 0x21);
  EXPECT_EQ(Status().holder, uint32_t(getpid()));
  ASSERT_EQ(Call(*other, fd, PPRELEASE), 0);

  const std::unique_ptr<Model> exclusive = Make();
  const int alone = exclusive->Open(O_RDWR);
  ASSERT_EQ(Call(*exclusive, alone, PPEXCL), 0);
  EXPECT_EQ(Call(*exclusive, alone, PPCLAIM), -ENXIO) << "other devices are registered";
  ASSERT_EQ(holder->Close(held), 0);
  ASSERT_EQ(other->Close(fd), 0);
  ASSERT_EQ(Call(*exclusive, alone, PPCLAIM), 0);
  const int late = holder->Open(O_RDWR);
  EXPECT_EQ(Call(*holder, late, PPCLAIM), -ENXIO) << "an exclusive device is registered";
}

// The programmer's SIGTERM handler writes 0 to the data register; here it comes while the model
// is inside another write. The register shows it at once, the card gets it after that write.
TEST_F(ModelTest, AHandlersWriteWhileTheModelIsBusyWinsAndReachesTheCard) {
  const std::unique_ptr<Model> model = Make();
  const int fd = model->Open(O_RDWR);
  ASSERT_EQ(Call(*model, fd, PPCLAIM), 0);
  unsigned char power = 0x17, off = 0;
  int inHandler = 1;
  clock.hook = [&] {
    inHandler = Call(*model, fd, PPWDATA, &off);
    EXPECT_EQ(Status().data, 0);
    EXPECT_EQ(Call(*model, fd, PPRELEASE), -EAGAIN) << "nothing else can wait for the model";
  };
  ASSERT_EQ(Call(*model, fd, PPWDATA, &power), 0);
  EXPECT_EQ(inHandler, 0);
  EXPECT_EQ(Status().data, 0);
  EXPECT_EQ(Read(*model, fd, PPRDATA), 0) << "the card's lines follow the last write";
}

}  // namespace
