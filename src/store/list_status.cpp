/*
 * Defines the store's shared outcome word, which starts out as list_ok.
 */
#include "store/list_status.h"

constinit int16_t list_status = list_ok;
