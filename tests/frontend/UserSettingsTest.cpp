#include "UserSettings.h"

#include <gtest/gtest.h>

#include <functional>

#include "MemoryRegistry.h"
#include "RegistryAccess.h"

using namespace settings;

namespace {

// A store whose changes are refused after it opened, as a settings file on a full disk is.
class RefusingRegistry : public MemoryRegistry {
 public:
  std::string ChangeFailure() const override { return "registry.json: No space left on device"; }

 protected:
  bool Commit() override { return false; }
};

std::string Stored(MemoryRegistry& registry, const std::string& name) {
  RegistryStore& store = registry;
  RegistryAccess access(&store, HKEY_CURRENT_USER);
  if (!access.OpenKeyReadOnly(kKey) || !access.ValueExists(name)) return "<none>";
  return access.ReadString(name);
}

}  // namespace

// The user's key first, the machine's key of an earlier version while the user's has no such value.
TEST(UserSettings, ReadsTheUsersValueThenTheMachinesAndReportsOneThatCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(MemoryRegistry&)> store;
    std::optional<std::string> expected;
    const char* failure;
  };
  const Case cases[] = {
      {"nothing stored", [](MemoryRegistry&) {}, std::nullopt, ""},
      {"the machine's only", [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "Port", "0x0378"); }, "0x0378",
       ""},
      {"the user's over the machine's",
       [](MemoryRegistry& r) {
         r.SetText(HKEY_LOCAL_MACHINE, kKey, "Port", "0x0378");
         r.SetText(HKEY_CURRENT_USER, kKey, "Port", "0x0278");
       },
       "0x0278", ""},
      {"the user's key without the value",
       [](MemoryRegistry& r) {
         r.SetText(HKEY_CURRENT_USER, kKey, "Processor", "AT90S8515");
         r.SetText(HKEY_LOCAL_MACHINE, kKey, "Port", "0x0378");
       },
       "0x0378", ""},
      {"an empty text is a value", [](MemoryRegistry& r) { r.SetText(HKEY_CURRENT_USER, kKey, "Port", ""); }, "", ""},
      {"a number", [](MemoryRegistry& r) { r.SetDword(HKEY_CURRENT_USER, kKey, "Port", 0x378); }, std::nullopt,
       "Invalid data type for 'Port'"},
      {"unreadable", [](MemoryRegistry& r) { r.SetText(HKEY_CURRENT_USER, kKey, "Port", "x").unreadable = true; },
       std::nullopt, "Failed to get data for 'Port'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry registry;
    c.store(registry);
    Failure failure;
    EXPECT_EQ(UserSettings(&registry).Read(kPort, failure), c.expected);
    EXPECT_EQ(failure, c.failure);
  }
  Failure failure;
  EXPECT_EQ(UserSettings(nullptr).Read(kPort, failure), std::nullopt);
  EXPECT_EQ(failure, "");
}

TEST(UserSettings, SwitchesLockbitsAndTheDataDirectoryReadTheirRulesOffTheStoredText) {
  struct Case {
    const char* what;
    std::function<void(MemoryRegistry&)> store;
    bool offByDefault, onByDefault;
    std::optional<bool> lockbits;
    std::string dataDir;
  };
  const auto text = [](const char* value) {
    return [value](MemoryRegistry& r) {
      for (const char* name : {kVerify, kLockbits, kDataDir}) r.SetText(HKEY_CURRENT_USER, kKey, name, value);
    };
  };
  const Case cases[] = {
      {"nothing stored", [](MemoryRegistry&) {}, false, true, std::nullopt, ".\\"},
      {"1", text("1"), true, true, true, "1"},
      {"0", text("0"), false, false, false, "0"},
      {"written by hand", text("yes"), false, false, std::nullopt, "yes"},
      {"a number",
       [](MemoryRegistry& r) {
         for (const char* name : {kVerify, kLockbits, kDataDir}) r.SetDword(HKEY_CURRENT_USER, kKey, name, 1);
       },
       false, true, std::nullopt, ".\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry registry;
    c.store(registry);
    const UserSettings stored(&registry);
    Failure failure;
    EXPECT_EQ(stored.ReadSwitch(kVerify, false, failure), c.offByDefault);
    EXPECT_EQ(stored.ReadSwitch(kVerify, true, failure), c.onByDefault);
    EXPECT_EQ(stored.ReadLockbits(failure), c.lockbits);
    EXPECT_EQ(stored.ReadDataDir(failure), c.dataDir);
  }
}

// A store that cannot be written is no bother while nothing changes.
TEST(UserSettings, RemembersOnlyAChange) {
  struct Case {
    const char* what;
    std::function<void(MemoryRegistry&)> store;
    std::string value;
    bool written;
  };
  const Case cases[] = {
      {"the same text", [](MemoryRegistry& r) { r.SetText(HKEY_CURRENT_USER, kKey, "Port", "0x0378"); }, "0x0378",
       false},
      {"the same text in the machine's key",
       [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "Port", "0x0378"); }, "0x0378", false},
      {"an empty text, nothing stored", [](MemoryRegistry&) {}, "", false},
      {"another text", [](MemoryRegistry& r) { r.SetText(HKEY_CURRENT_USER, kKey, "Port", "0x0378"); }, "0x0278", true},
      {"an empty text over a stored one",
       [](MemoryRegistry& r) { r.SetText(HKEY_CURRENT_USER, kKey, "Port", "0x0378"); }, "", true},
      {"the same text of another type",
       [](MemoryRegistry& r) { r.SetText(HKEY_CURRENT_USER, kKey, "Port", "0x0378", REG_EXPAND_SZ); }, "0x0378", true},
      {"a first text", [](MemoryRegistry&) {}, "0x0378", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry writable;
    c.store(writable);
    EXPECT_EQ(UserSettings(&writable).Remember(kPort, c.value), "");
    if (c.written) {
      EXPECT_EQ(Stored(writable, kPort), c.value);
    }

    MemoryRegistry locked;
    c.store(locked);
    locked.writeProtected = true;
    EXPECT_EQ(UserSettings(&locked).Remember(kPort, c.value).empty(), !c.written);
  }
  EXPECT_EQ(UserSettings(nullptr).Remember(kPort, "0x0378"), "");
}

TEST(UserSettings, AFailedWriteSaysWhatTheStoreKnowsOfIt) {
  RefusingRegistry registry;
  UserSettings stored(&registry);
  const std::string expected = "Failed to set data for 'Port'\nregistry.json: No space left on device";
  EXPECT_EQ(stored.Remember(kPort, "0x0378"), expected);
  EXPECT_EQ(stored.Write(kPort, "0x0378"), expected);
  EXPECT_EQ(stored.WriteSwitch(kVerify, true),
            "Failed to set data for 'VerifyAfterProgramming'\n"
            "registry.json: No space left on device");
  // Without a store nothing opens, and the write says so alone.
  EXPECT_EQ(UserSettings(nullptr).Write(kDataDir, "C:\\Cards"), "Failed to set data for 'DataDir'");
}

TEST(UserSettings, RecentFilesAreFiveValuesPerMemoryWithoutGapsOrRepeats) {
  MemoryRegistry registry;
  UserSettings stored(&registry);
  ASSERT_EQ(stored.RememberRecentFiles(1, {"C:\\a.hex", "C:\\b.hex", "C:\\c.hex"}), "");
  EXPECT_EQ(Stored(registry, "RecentInt1"), "C:\\a.hex");
  EXPECT_EQ(Stored(registry, "RecentInt3"), "C:\\c.hex");
  EXPECT_EQ(Stored(registry, "RecentInt4"), "<none>");
  EXPECT_EQ(Stored(registry, "RecentFlash1"), "<none>");

  // A shorter list empties the values it no longer fills.
  ASSERT_EQ(stored.RememberRecentFiles(1, {"C:\\b.hex"}), "");
  EXPECT_EQ(Stored(registry, "RecentInt2"), "");
  Failure failure;
  EXPECT_EQ(stored.ReadRecentFiles(1, failure), std::vector<std::string>{"C:\\b.hex"});

  // Values written by hand: a gap and a repeat are left out, the order kept.
  registry.SetText(HKEY_CURRENT_USER, kKey, "RecentExt1", "C:\\x.bin");
  registry.SetText(HKEY_CURRENT_USER, kKey, "RecentExt3", "C:\\y.bin");
  registry.SetText(HKEY_CURRENT_USER, kKey, "RecentExt4", "C:\\x.bin");
  registry.SetText(HKEY_LOCAL_MACHINE, kKey, "RecentExt5", "C:\\z.bin");
  EXPECT_EQ(stored.ReadRecentFiles(2, failure), (std::vector<std::string>{"C:\\x.bin", "C:\\y.bin", "C:\\z.bin"}));
  EXPECT_EQ(failure, "");

  // One value that cannot be read costs only itself.
  registry.SetDword(HKEY_CURRENT_USER, kKey, "RecentExt3", 7);
  EXPECT_EQ(stored.ReadRecentFiles(2, failure), (std::vector<std::string>{"C:\\x.bin", "C:\\z.bin"}));
  EXPECT_EQ(failure, "Invalid data type for 'RecentExt3'");
}

TEST(UserSettings, ALoadedFileGoesFirstOnceAndTheOldestBeyondFiveGoes) {
  std::vector<std::string> files;
  for (const char* file : {"/c/1.hex", "/c/2.hex", "/c/3.hex", "/c/4.hex", "/c/5.hex"}) AddRecentFile(files, file);
  EXPECT_EQ(files, (std::vector<std::string>{"/c/5.hex", "/c/4.hex", "/c/3.hex", "/c/2.hex", "/c/1.hex"}));
  AddRecentFile(files, "/c/3.hex");
  EXPECT_EQ(files, (std::vector<std::string>{"/c/3.hex", "/c/5.hex", "/c/4.hex", "/c/2.hex", "/c/1.hex"}));
  AddRecentFile(files, "/c/6.hex");
  EXPECT_EQ(files, (std::vector<std::string>{"/c/6.hex", "/c/3.hex", "/c/5.hex", "/c/4.hex", "/c/2.hex"}));
  // Windows' names ignore case; elsewhere they are two files.
  AddRecentFile(files, "/C/5.HEX");
#ifdef _WIN32
  EXPECT_EQ(files, (std::vector<std::string>{"/C/5.HEX", "/c/6.hex", "/c/3.hex", "/c/4.hex", "/c/2.hex"}));
#else
  EXPECT_EQ(files, (std::vector<std::string>{"/C/5.HEX", "/c/6.hex", "/c/3.hex", "/c/5.hex", "/c/4.hex"}));
#endif
}
