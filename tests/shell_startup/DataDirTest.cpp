#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "FileRegistry.h"
#include "OpenDialog.h"
#include "Registry.h"
#include "StartupFixture.h"

namespace {

// Holds the path below the root key, so the tests that fill a store name HKEY_LOCAL_MACHINE beside
// it.
const std::string kKey = "Software\\Tamrick";

class DataDirTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    AddPort(0, 0x378);
  }
  // The stored value as a text, or "<none>".
  static QString Stored(RegistryStore& store) {
    TRegistry reg(&store, HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(QString::fromStdString(kKey)) || !reg.ValueExists("DataDir")) return "<none>";
    return reg.ReadString("DataDir");
  }
};

// A missing key or value is normal and silent, while a value that is there but cannot be used
// gives a beep and an error box. Both end with the default ".\\".
TEST_F(DataDirTest, StartUpReadsTheStoredDirectoryOrReportsWhyNot) {
  struct Case {
    const char* name;
    // Fills the empty store of one case before the window starts.
    std::function<void(MemoryRegistry&)> store;
    QString dataDir;
    Calls calls;
  };
  // The expandable text is stored as "datadir" and still found, so the letter case of a value's
  // name does not matter. Its "D:\\Hex" also comes back without an added backslash.
  const Case cases[] = {
      {"no key", [](MemoryRegistry&) {}, ".\\", {}},
      {"key without the value", [](MemoryRegistry& r) { r.AddKey(HKEY_LOCAL_MACHINE, kKey); }, ".\\", {}},
      {"stored",
       [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "DataDir", "/srv/cards/"); },
       "/srv/cards/",
       {}},
      {"expandable text",
       [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "datadir", "D:\\Hex", REG_EXPAND_SZ); },
       "D:\\Hex",
       {}},
      {"wrong type",
       [](MemoryRegistry& r) { r.SetDword(HKEY_LOCAL_MACHINE, kKey, "DataDir", 7); },
       ".\\",
       {{"beep", ""}, {"error", "Invalid data type for 'DataDir'"}}},
      {"unreadable",
       [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "DataDir", "/x").unreadable = true; },
       ".\\",
       {{"beep", ""}, {"error", "Failed to get data for 'DataDir'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry store;
    c.store(store);
    store.writeProtected = true;  // reading needs no more than read access
    services.registry = &store;
    prompts.calls.clear();
    TMainForm& f = Start();
    EXPECT_EQ(A::DataDir(f), c.dataDir);
    EXPECT_EQ(f.OpenDialog->InitialDir, c.dataDir);
    EXPECT_EQ(prompts.calls, c.calls);
    // The store is local to this pass of the loop, so the window using it has to go first.
    form.reset();
  }
}

TEST_F(DataDirTest, ChoosingADirectoryWritesOnlyARealChange) {
  registry.SetText(HKEY_CURRENT_USER, kKey, "DataDir", "/srv/Cards");
  TMainForm& f = Start();
  struct Step {
    const char* name;
    std::optional<QString> answer;
    bool writes;
    QString dataDir;
  };
  const Step steps[] = {
      {"cancelled", std::nullopt, false, "/srv/Cards"},
      {"the same directory", "/srv/Cards", false, "/srv/Cards"},
      {"only the letter case differs", "/srv/cards", true, "/srv/cards"},
      {"another", "/home/op/hex", true, "/home/op/hex"},
  };
  QString start = "/srv/Cards";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    prompts.calls.clear();
    prompts.directoryAnswers.push_back(s.answer);
    // A write where none belongs would fail, and show its box.
    registry.writeProtected = !s.writes;
    f.Datadirectory1->trigger();
    EXPECT_EQ(prompts.calls, (Calls{{"chooseDirectory", start}}));
    EXPECT_EQ(A::DataDir(f), s.dataDir);
    EXPECT_EQ(f.OpenDialog->InitialDir, s.dataDir);
    EXPECT_EQ(Stored(registry), s.dataDir);
    start = s.dataDir;
  }
}

TEST_F(DataDirTest, AWriteThatIsRefusedIsReportedAndTheChangeHoldsForTheRun) {
  registry.writeProtected = true;  // a user without administrator rights
  TMainForm& f = Start();
  prompts.directoryAnswers.push_back("/home/op/hex");
  f.Datadirectory1->trigger();
  // The dialog starts at ".\\" because nothing is stored yet. The failed write is then reported by
  // a beep and a box, in that order.
  EXPECT_EQ(prompts.calls,
            (Calls{{"chooseDirectory", ".\\"}, {"beep", ""}, {"error", "Failed to set data for 'DataDir'"}}));
  EXPECT_EQ(A::DataDir(f), "/home/op/hex");
  EXPECT_EQ(f.OpenDialog->InitialDir, "/home/op/hex");
  registry.writeProtected = false;
  // The new directory lives only in the window; the next start would not find it.
  EXPECT_EQ(Stored(registry), "<none>");
}

// The Linux store: a file in a folder of its own.
class StoredDataDirTest : public DataDirTest {
 protected:
  // A new fixture object is made for each test, so each gets an empty folder, removed again with
  // its content when the test ends.
  QTemporaryDir config;
  // The "tamrick" folder does not exist at first, so the first save has to make it as well as the
  // file.
  std::filesystem::path File() const { return (config.path() + "/tamrick/registry.json").toStdString(); }
};

TEST_F(StoredDataDirTest, AChangedDirectoryIsFoundAgainAtTheNextStart) {
  {
    FileRegistry store(File());
    services.registry = &store;
    TMainForm& f = Start();
    EXPECT_EQ(A::DataDir(f), ".\\");
    prompts.directoryAnswers.push_back("/home/op/hex dir/");
    f.Datadirectory1->trigger();
    // Both window and store end with this block, so the second half can get the directory only
    // from the file.
    form.reset();
  }
  FileRegistry store(File());
  services.registry = &store;
  prompts.calls.clear();
  TMainForm& f = Start();
  // The blank and the trailing slash come back unchanged.
  EXPECT_EQ(A::DataDir(f), "/home/op/hex dir/");
  EXPECT_EQ(f.OpenDialog->InitialDir, "/home/op/hex dir/");
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(StoredDataDirTest, TheFileKeepsEveryValuesType) {
  {
    FileRegistry store(File());
    TRegistry reg(&store);
    // The true lets the key be created; the later opening through the backend passes false because
    // the key is there by then.
    ASSERT_TRUE(reg.OpenKey(QString::fromStdString(kKey), true));
    reg.WriteString("DataDir", "/srv/cards");
    // Values the program does not write itself, stored through the backend's own interface.
    auto key = store.OpenKey(HKEY_LOCAL_MACHINE, kKey, RegAccess::Full, false);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue("Count", REG_DWORD, RegDwordData(7)));
    ASSERT_TRUE(key->SetValue("Raw", REG_BINARY, {0x00, 0xFF, 0x10}));
    // Such bytes are no regular text although the type says so. They must be kept as they are,
    // neither cut at the inner zero nor given a final one.
    ASSERT_TRUE(key->SetValue("Odd", REG_SZ, {'a', 0, 'b'}));  // no terminating zero, an inner one
  }
  // A second store on the same path has to read everything back from the file.
  FileRegistry store(File());
  auto key = store.OpenKey(HKEY_LOCAL_MACHINE, kKey, RegAccess::Read, false);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ValueInfo("DataDir")->type, REG_SZ);
  EXPECT_EQ(*key->GetValue("DataDir"), RegTextData("/srv/cards"));
  EXPECT_EQ(key->ValueInfo("Count")->type, REG_DWORD);
  EXPECT_EQ(*key->GetValue("Count"), RegDwordData(7));
  EXPECT_EQ(*key->GetValue("Raw"), (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(*key->GetValue("Odd"), (std::vector<uint8_t>{'a', 0, 'b'}));
  EXPECT_EQ(key->ValueInfo("Odd")->type, REG_SZ);

  // The file itself shows a text as text.
  QFile file(QString::fromStdString(File().string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The match needs a blank after the colon and plain slashes, so a change in the JSON layout
  // breaks it even if the values still load.
  EXPECT_TRUE(file.readAll().contains("\"text\": \"/srv/cards\""));
}

TEST_F(StoredDataDirTest, AWrongTypedValueInTheFileGivesTheBoxAtStartUp) {
  {
    FileRegistry store(File());
    // Writes a number where a text belongs. The type has to survive the file for start-up to tell
    // this from a missing value, which would be silent.
    store.OpenKey(HKEY_LOCAL_MACHINE, kKey, RegAccess::Full, true)->SetValue("DataDir", REG_DWORD, RegDwordData(1));
  }
  FileRegistry store(File());
  services.registry = &store;
  TMainForm& f = Start();
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", "Invalid data type for 'DataDir'"}}));
  EXPECT_EQ(A::DataDir(f), ".\\");
}

TEST_F(StoredDataDirTest, AFileThatCannotBeWrittenFailsTheWriteAndKeepsTheChangeForTheRun) {
  // A folder that cannot be made: its place is taken by a file.
  QFile blocker(config.filePath("tamrick"));
  // Opening for writing creates the empty file that blocks the folder's name.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  FileRegistry store(File());
  services.registry = &store;
  TMainForm& f = Start();
  prompts.directoryAnswers.push_back("/home/op/hex");
  f.Datadirectory1->trigger();
  // The box names the file and the reason.
  EXPECT_EQ(prompts.Texts("error"),
            std::vector<QString>{QString::fromStdString("Failed to set data for 'DataDir'\nCannot save \"" +
                                                        File().string() + "\": \"" + File().parent_path().string() +
                                                        "\" is no folder that can be made: Not a directory")});
  EXPECT_EQ(A::DataDir(f), "/home/op/hex");
  // This asks the same store object, so a failed save must not leave the value in its memory
  // either.
  EXPECT_EQ(Stored(store), "<none>");
}

// A file the program did not write, or no longer can read, is put aside before a save could replace it,
// and the user is told at start-up where it went.
TEST_F(DataDirTest, ADamagedFileIsPutAsideAndReportedAtStartUp) {
  struct Case {
    const char* name;
    QByteArray content;  // empty: a folder stands in the file's place
    // The part of the start-up message that differs between the cases, without its full stop.
    std::string reason;
  };
  // Damage in one place refuses the whole file. The cut-short text is 33 bytes long and valid up
  // to its end, hence the error at byte 33. The type 4294967296 is 2^32, one more than 32 bits can
  // hold, and "0g" has a digit that is not hexadecimal.
  const Case cases[] = {
      {"not JSON", "not json", "not JSON (illegal value at byte 1)"},
      {"cut short", "{\"HKEY_LOCAL_MACHINE\": {\"keys\": [", "not JSON (unterminated array at byte 33)"},
      {"a list", "[1, 2]", "not a JSON object"},
      {"a root that is no key", "{\"HKEY_LOCAL_MACHINE\": 5}", "HKEY_LOCAL_MACHINE is not a JSON object"},
      {"subkeys that are no list", "{\"HKEY_LOCAL_MACHINE\": {\"keys\": {}}}",
       "HKEY_LOCAL_MACHINE: the keys of the root key are not a list"},
      {"a subkey without a name", "{\"HKEY_LOCAL_MACHINE\": {\"keys\": [{\"values\": []}]}}",
       "HKEY_LOCAL_MACHINE: a subkey of the root key has no name"},
      {"a value's data not hexadecimal",
       R"({"HKEY_LOCAL_MACHINE": {"keys": [{"name": "Software", "values": [{"name": "DataDir", "type": 3, "hex": "0g"}]}]}})",
       "HKEY_LOCAL_MACHINE: a value of key \"Software\" is damaged"},
      {"a value with both kinds of data",
       R"({"HKEY_LOCAL_MACHINE": {"values": [{"name": "A", "type": 1, "hex": "00", "text": "a"}]}})",
       "HKEY_LOCAL_MACHINE: a value of the root key is damaged"},
      {"a value's type out of range",
       R"({"HKEY_LOCAL_MACHINE": {"values": [{"name": "A", "type": 4294967296, "text": "a"}]}})",
       "HKEY_LOCAL_MACHINE: a value of the root key is damaged"},
      // A valid key before the damage is not kept either.
      {"damage after a good key",
       R"({"HKEY_LOCAL_MACHINE": {"keys": [{"name": "Software", "keys": [{"name": "Tamrick", "values": )"
       R"([{"name": "DataDir", "type": 1, "text": "/srv"}]}]}]}, "HKEY_DYN_DATA": []})",
       "HKEY_DYN_DATA is not a JSON object"},
      {"a folder", "", "file to open is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir config;
    const QString path = config.filePath("registry.json");
    if (c.content.isEmpty()) {
      ASSERT_TRUE(QDir().mkpath(path));
    } else {
      // The file object ends with this block, which closes it and puts its content on disk before
      // the store reads it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.content);
    }
    // Constructing the store already reads the file and moves it aside, so the result can be
    // checked before a window exists.
    FileRegistry store(path.toStdString());
    const QStringList aside = QDir(config.path()).entryList({"registry.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    // The name carries the time of the move, so only its form can be checked: eight digits, T, six
    // digits and Z.
    EXPECT_TRUE(QRegularExpression("^registry\\.json\\.corrupt-\\d{8}T\\d{6}Z$").match(aside[0]).hasMatch()) << aside[0].toStdString();
    if (!c.content.isEmpty()) {
      QFile kept(config.filePath(aside[0]));
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), c.content);
    }

    services.registry = &store;
    prompts.calls.clear();
    TMainForm& f = Start();
    const QString text = QString::fromStdString("The settings file \"" + path.toStdString() + "\" cannot be used: " +
                                                c.reason + ".\nIt was moved to \"" +
                                                config.filePath(aside[0]).toStdString() + "\"; the settings start empty.");
    EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", text}}))
        << (prompts.calls.size() > 1 ? prompts.calls[1].text.toStdString() : "");
    EXPECT_EQ(A::DataDir(f), ".\\");

    // The next change makes a new file; the next start finds it and has nothing to report.
    prompts.directoryAnswers.push_back("/srv/cards");
    f.Datadirectory1->trigger();
    form.reset();
    // The first store still exists but is no longer used by the window; the second one reads the
    // new file.
    FileRegistry again(path.toStdString());
    services.registry = &again;
    prompts.calls.clear();
    EXPECT_EQ(A::DataDir(Start()), "/srv/cards");
    EXPECT_TRUE(prompts.calls.empty());
    // The first start-up took the message from this store, and taking it empties it.
    EXPECT_EQ(store.TakeOpenProblem(), "");  // told once
    form.reset();
  }
}

TEST_F(DataDirTest, ADamagedFileThatCannotBePutAsideIsNeverSavedOver) {
  // A file of a read-only file system stands in for one whose folder the user may not change.
  FileRegistry store("/proc/version");
  // Taking the message here leaves none for start-up, so the error list further down holds only
  // the failed save.
  const std::string problem = store.TakeOpenProblem();
  // A search backwards from position 0 can match only at the start, so this tests the beginning of
  // the text. The reasons in brackets depend on the system and are left out of the checks.
  EXPECT_EQ(problem.rfind("The settings file \"/proc/version\" cannot be used: not JSON (", 0), 0u) << problem;
  EXPECT_NE(problem.find(".\nIt could not be moved aside ("), std::string::npos) << problem;
  EXPECT_NE(problem.find("), so it is left as it is and no setting is saved."), std::string::npos) << problem;

  services.registry = &store;
  TMainForm& f = Start();
  prompts.directoryAnswers.push_back("/srv/cards");
  f.Datadirectory1->trigger();
  EXPECT_EQ(prompts.Texts("error"),
            std::vector<QString>{"Failed to set data for 'DataDir'\nCannot save \"/proc/version\": the damaged file "
                                 "found there at start-up is kept as it is"});
  EXPECT_EQ(A::DataDir(f), "/srv/cards");
}

TEST(FileRegistryPath, FollowsTheXdgConfigFolder) {
  // The environment belongs to the whole process, so both variables are saved here and put back at
  // the end. The checks between are EXPECT, not ASSERT, so a failed one does not skip that.
  const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
  const QByteArray home = qgetenv("HOME");
  qputenv("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(FileRegistry::DefaultPath(), "/cfg/tamrick/registry.json");
  // The XDG variable wins over HOME, so it must be gone before the fallback to ".config" can show.
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("HOME", "/home/op");
  EXPECT_EQ(FileRegistry::DefaultPath(), "/home/op/.config/tamrick/registry.json");
  // A null array means the variable was not set, which is restored by removing it and not by
  // setting it empty.
  xdg.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", xdg);
  qputenv("HOME", home);
}

}  // namespace
