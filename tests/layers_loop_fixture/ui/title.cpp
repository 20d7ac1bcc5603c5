// Leads into the loop, but no part of it.  Never compiled.
#include "ui/menu_bar.h"
#include "ui/no_such_module.h"
