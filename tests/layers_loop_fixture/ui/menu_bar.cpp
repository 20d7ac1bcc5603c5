// Its own header is no loop.  Never compiled.
#include "ui/menu_bar.h"
