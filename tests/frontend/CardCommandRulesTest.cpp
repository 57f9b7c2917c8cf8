#include "CardCommandRules.h"

#include <gtest/gtest.h>

using namespace frontend;

// An external EEPROM image asks whatever else is loaded; without any image there is nothing to do.
TEST(CardCommandRules, VerifyAsksBeforeTheExternalEepromAndSaysWhenNothingIsLoaded) {
  struct Case {
    bool flash, intEeprom, extEeprom;
    VerifyStep expected;
  };
  const Case cases[] = {
      {false, false, false, VerifyStep::kNothingToDo}, {true, false, false, VerifyStep::kVerify},
      {false, true, false, VerifyStep::kVerify},       {true, true, false, VerifyStep::kVerify},
      {false, false, true, VerifyStep::kConfirmErase}, {true, true, true, VerifyStep::kConfirmErase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flash << c.intEeprom << c.extEeprom);
    EXPECT_EQ(VerifyStepFor(c.flash, c.intEeprom, c.extEeprom), c.expected);
  }
}
