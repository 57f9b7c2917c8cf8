// Help | About.
#include "AboutUnit.h"
#include "MainUnit.h"

// The dialog lives on the stack and goes when this handler returns.
void TMainForm::About1Click() {
  TAboutForm about(this, {services_.version, services_.lpt.family, services_.openUrl});
  services_.prompts.ExecModal(about);
}
