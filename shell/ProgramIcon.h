#pragma once
#include <QIcon>

// The program's icon at every size it was rendered at: the one the desktop entry names.
QIcon ProgramIcon();
