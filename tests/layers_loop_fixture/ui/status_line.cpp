// Never compiled.
#include "ui/status_line.h"
#include "ui/help_panel.h"
