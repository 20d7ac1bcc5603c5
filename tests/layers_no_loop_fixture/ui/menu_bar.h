// The same screen modules without the include that closed the loop: a
// diamond (menu_bar reaches help_panel twice) is no loop.  Never compiled.
#pragma once
#include "ui/status_line.h"
