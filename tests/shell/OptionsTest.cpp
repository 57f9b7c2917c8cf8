#include <gtest/gtest.h>

#include "Options.h"
#include "VersionInfo.h"

TEST(Options, CommandLineSetsTheFlags) {
  struct Case {
    const char* commandLine;
    bool pulseClock, logBytes, useSimulator;
  };
  // Rows run in order, so a row with no option after one with options shows the defaults
  // come back rather than staying from the previous run.
  const Case cases[] = {
      {"", true, false, false},
      {"-NOCLK", false, false, false},
      {"", true, false, false},
      {"-noclk", false, false, false},
      {"-NoClkWise", false, false, false},  // inside a longer word
      {"x-noclk", false, false, false},
      {"-LOGBYTE", true, true, false},
      {"-logbytes", true, true, false},
      {"-NOCLK -LOGBYTE", false, true, false},
      {"-logbyte -noclk", false, true, false},
      {"-LOGBYTE-NOCLK", false, true, false},
      {"NOCLK LOGBYTE SIM", true, false, false},  // no dash, no option
      {"-NO CLK -LOG BYTE", true, false, false},
      {"-sim", true, false, true},
      {"-Simulate -noclk", false, false, true},
      {"C:\\cards\\-noclk.hex", false, false, false},  // anywhere means anywhere
  };
  for (const Case& c : cases) {
    ParseOptions(c.commandLine);
    EXPECT_EQ(PulseClock, c.pulseClock) << c.commandLine;
    EXPECT_EQ(LogBytes, c.logBytes) << c.commandLine;
    EXPECT_EQ(UseSimulator, c.useSimulator) << c.commandLine;
  }
  ParseOptions("");
}

TEST(Options, SlowClockTurnsOnDatasheetTimingAndLeavesTheClockOn) {
  struct Case {
    const char* commandLine;
    bool datasheetTiming, pulseClock;
  };
  const Case cases[] = {
      {"-SLOWCLK", true, true},   {"", false, true},          {"-slowclk -sim", true, true},
      {"-SlowClkx", true, true},  {"-SLOW CLK", false, true}, {"SLOWCLK", false, true},
      {"-slowclk -noclk", true, false},
  };
  for (const Case& c : cases) {
    ParseOptions(c.commandLine);
    EXPECT_EQ(DatasheetTiming, c.datasheetTiming) << c.commandLine;
    EXPECT_EQ(PulseClock, c.pulseClock) << c.commandLine;
  }
  ParseOptions("");
}

TEST(Options, ProgramNameIsNotPartOfTheCommandLine) {
  EXPECT_EQ(CommandTail({"/opt/-noclk/tamrick"}), "");
  EXPECT_EQ(CommandTail({"tamrick", "-noclk", "a b.hex"}), "-noclk a b.hex");
  EXPECT_EQ(CommandTail({}), "");
  ParseOptions(CommandTail({"/opt/-noclk/tamrick", "-logbyte"}));
  EXPECT_TRUE(PulseClock);
  EXPECT_TRUE(LogBytes);
  ParseOptions("");
}

TEST(Options, VersionAndHelpAreAnsweredInsteadOfTheWindow) {
  const QString version = "tamrick " + QString::fromStdString(ShortVersion(TAMRICK_FILE_VERSION)) + "\n";
  EXPECT_EQ(InformationRequest({"tamrick", "--version"}), version);
  EXPECT_EQ(InformationRequest({"tamrick", "-SIM", "--version", "--help"}), version);  // the first decides
  const std::optional<QString> help = InformationRequest({"tamrick", "--help"});
  ASSERT_TRUE(help);
  for (const char* option : {"-NOCLK", "-LOGBYTE", "-SIM", "-SLOWCLK", "--version", "--flash", "--int", "--ext"})
    EXPECT_TRUE(help->contains(option)) << option;
  EXPECT_EQ(InformationRequest({"tamrick", "-h"}), help);
  // Only whole arguments ask; the legacy options stay substring matches of their own.
  for (const QStringList& args : {QStringList{"tamrick"}, QStringList{"tamrick", "-SIM"},
                                  QStringList{"tamrick", "x--version"}, QStringList{"tamrick", "--VERSION"}})
    EXPECT_FALSE(InformationRequest(args)) << args.join(' ').toStdString();
}

// The image options and their names come out of the arguments before the options matched anywhere
// are looked for; every other argument stays, in order.
TEST(Options, ImageOptionsAreTakenOutWithTheirFileNames) {
  struct Case {
    QStringList arguments;
    StartupImages images;
    QStringList rest;
    QString error;
  };
  const Case cases[] = {
      {{"tamrick"}, {}, {"tamrick"}, ""},
      {{"tamrick", "--flash", "f.hex", "--int", "i.hex", "--ext", "e.hex"},
       {"f.hex", "i.hex", "e.hex"},
       {"tamrick"},
       ""},
      {{"tamrick", "-sim", "--ext=C:\\-NOCLK\\e.hex", "-logbyte"},
       {"", "", "C:\\-NOCLK\\e.hex"},
       {"tamrick", "-sim", "-logbyte"},
       ""},
      {{"tamrick", "--flash", "a.hex", "--flash", "b.hex"}, {"b.hex", "", ""}, {"tamrick"}, ""},  // the later counts
      {{"tamrick", "--flash", "--int"}, {"--int", "", ""}, {"tamrick"}, ""},  // a name may start with dashes
      {{"tamrick", "-noclk", "--int"}, {}, {"tamrick", "-noclk"}, "--int needs a file name."},
      {{"tamrick", "--ext="}, {}, {"tamrick"}, "--ext needs a file name."},
      {{"tamrick", "--FLASH", "x.hex", "--flashy"}, {}, {"tamrick", "--FLASH", "x.hex", "--flashy"}, ""},
      {{"/opt/--flash"}, {}, {"/opt/--flash"}, ""},  // the program's own name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ImageOptions out = TakeImageOptions(c.arguments);
    EXPECT_EQ(out.images.flash, c.images.flash);
    EXPECT_EQ(out.images.intEeprom, c.images.intEeprom);
    EXPECT_EQ(out.images.extEeprom, c.images.extEeprom);
    EXPECT_EQ(out.rest, c.rest);
    EXPECT_EQ(out.error, c.error);
  }
  // A file named like an option switches nothing on.
  ParseOptions(CommandTail(TakeImageOptions({"tamrick", "--flash", "/cards/-SIM-NOCLK.hex"}).rest));
  EXPECT_FALSE(UseSimulator);
  EXPECT_TRUE(PulseClock);
  ParseOptions("");
}
