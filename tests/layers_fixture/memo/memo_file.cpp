// A memo module that reaches up into the screen: the include check must
// refuse it.  Never compiled.
#include "memo/memo_file.h"
#include "store/list_store.h"
#include "ui/console.h"
