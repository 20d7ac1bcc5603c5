// Reached from the loop, but no part of it.  Never compiled.
#pragma once
#include "platform/console_device.h"
