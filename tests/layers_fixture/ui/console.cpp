// A screen module that uses only what lies below it.  Never compiled.
#include "env/message_catalogue.h"
#include "platform/console_device.h"
#include "ui/console.h"
