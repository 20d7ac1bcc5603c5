// Never compiled.
#include "ui/help_panel.h"
#include "ui/help_text.h"
