// Closes the loop menu_bar -> status_line -> help_panel -> menu_bar.
// Never compiled.
#include "ui/help_panel.h"
#include "ui/menu_bar.h"
