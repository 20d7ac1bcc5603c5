// Never compiled.
#include "ui/menu_bar.h"
#include "ui/help_panel.h"
