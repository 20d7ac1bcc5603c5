// Never compiled.
#pragma once
#include "platform/console_device.h"
