#include "CardCommandRules.h"

namespace frontend {

VerifyStep VerifyStepFor(bool flashLoaded, bool intLoaded, bool extLoaded) {
  if (extLoaded) return VerifyStep::kConfirmErase;
  return flashLoaded || intLoaded ? VerifyStep::kVerify : VerifyStep::kNothingToDo;
}

}  // namespace frontend
