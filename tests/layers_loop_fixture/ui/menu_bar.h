// Three screen modules that include each other round a loop, through a
// header and two sources: the include check must refuse them.  Never
// compiled.
#pragma once
#include "ui/status_line.h"
