// The engine on its own, with no window and no Qt: a host that records what it is shown, on a
// simulated card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardEngine.h"
#include "HexFileUnit.h"
#include "LinkOptions.h"
#include "SimulatedCard.h"

namespace {

// Every host call as a line, in order, with the prompts' boxes among them.
class RecordingHost final : public CardHost, public CardPrompts {
 public:
  void StatusText(const std::string& text) override { Add("status " + text); }
  void BarRange(Bar bar, int maximum) override { ranges.push_back({bar, maximum}); }
  void Progress(Bar bar, int value, int) override {
    if (value > highest[int(bar)]) highest[int(bar)] = value;
  }
  void ShowBar(Bar, bool) override {}
  void ChipIdentity(int processor, const std::string& text) override {
    if (!text.empty()) Add("chip " + std::to_string(processor) + " " + text);
  }
  void Busy(bool busy) override { Add(busy ? "busy" : "idle"); }
  void KeepAlive() override { ++keepAlives; }
  void Note(const std::string& text) override { Add("note " + text); }
  void ByteLogOpened(bool) override {}
  CardPrompts& Prompts() override { return *this; }

  void Beep() override { Add("beep"); }
  void Error(const std::string& text) override { Add("error " + text); }
  void Information(const std::string& text) override { Add("information " + text); }
  bool Confirm(const std::string& text) override {
    Add("confirm " + text);
    return answer;
  }

  std::vector<std::string> calls;
  std::vector<std::pair<Bar, int>> ranges;
  int highest[4] = {};
  int keepAlives = 0;
  bool answer = false;

 private:
  void Add(const std::string& line) { calls.push_back(line); }
};

struct EngineRig {
  EngineRig() {
    PulseClock = true;
    DatasheetTiming = false;
    LogBytes = false;
    EngineServices services{{host, slot.clock, nullptr, nullptr}};
    services.lpt.family.platformId = PlatformId::Linux;
    services.lpt.simulatedPort = &slot.port;
    engine = std::make_unique<TCardEngine>(services);
    EXPECT_TRUE(engine->OpenPort());
    engine->CreateImages();
  }
  // The status texts alone, in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const std::string& c : host.calls)
      if (c.rfind("status ", 0) == 0) out.push_back(c.substr(7));
    return out;
  }

  SimulatedCard slot;
  RecordingHost host;
  std::unique_ptr<TCardEngine> engine;
};

TEST(Engine, ProgramsACardWithNoFrontEndButItsHost) {
  EngineRig rig;
  rig.engine->FlashImage()->LoadFromLines({":020000000C945E", ":00000001FF"});
  rig.engine->IntImage()->LoadFromLines({":02000000ABCD86", ":00000001FF"});
  rig.engine->Link().VerifyAfterProgramming = true;

  EXPECT_EQ(rig.engine->Program(), CommandResult::kSucceeded);
  EXPECT_EQ(rig.engine->LastResult(), CommandResult::kSucceeded);

  EXPECT_EQ(rig.host.calls.front(), "busy");
  EXPECT_EQ(rig.host.calls.back(), "idle");
  EXPECT_EQ(rig.Statuses(), (std::vector<std::string>{"Programming...", "Programming flash...", "Verifying flash...",
                                                      "Programming internal eeprom...", "Verifying internal eeprom...",
                                                      "Device programmed."}));
  EXPECT_NE(std::find(rig.host.calls.begin(), rig.host.calls.end(), "chip 0 Atmel AT90S8515 8Kb Flash."),
            rig.host.calls.end());
  // The bars count pages: the flash's 32 and the internal EEPROM's 2, each to its end.
  EXPECT_EQ(rig.host.highest[int(Bar::kFlash)], 32);
  EXPECT_EQ(rig.host.highest[int(Bar::kInt)], 2);
  EXPECT_GT(rig.host.keepAlives, 0);
  EXPECT_EQ(rig.slot.card.Flash()[0], 0x0C);
  EXPECT_EQ(rig.slot.card.Flash()[1], 0x94);
  EXPECT_EQ(rig.slot.card.Eeprom()[0], 0xAB);
  EXPECT_EQ(rig.slot.card.Eeprom()[1], 0xCD);
  EXPECT_FALSE(rig.slot.card.Powered());
}

// What a command came to is the caller's to branch on, with the texts beside it in the host.
TEST(Engine, ResultsOfCommandsThatDoNotSucceed) {
  {
    EngineRig rig;
    EXPECT_EQ(rig.engine->Program(), CommandResult::kBadInput);
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"beep", "information Nothing to do..."}));
  }
  {
    EngineRig rig;  // the question answered No: the card is not touched
    EXPECT_EQ(rig.engine->Erase(), CommandResult::kCancelled);
    EXPECT_EQ(rig.slot.port.Accesses(), 0u);
  }
  {
    EngineRig rig;
    rig.slot.card.SetLockBits(0);
    rig.engine->FlashImage()->LoadFromLines({":020000000C945E", ":00000001FF"});
    EXPECT_EQ(rig.engine->VerifyCard(), CommandResult::kCardFailed);
    EXPECT_EQ(rig.Statuses().back(), "Verify failed.");
  }
}

}  // namespace
