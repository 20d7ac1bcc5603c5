// Never compiled.
#include "ui/menu_bar.h"
