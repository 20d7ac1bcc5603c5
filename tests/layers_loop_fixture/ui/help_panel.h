// Never compiled.
#pragma once
#include "ui/help_text.h"
