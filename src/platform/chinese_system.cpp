#include "platform/chinese_system.h"

// No resident Chinese system and no double-byte DOS here: every service
// goes unanswered and leaves its outputs as they were.
static bool absent_query_cc_information(uint16_t*) { return false; }
static bool absent_query_cc_mode(uint8_t*) { return false; }
static bool absent_read_interrupt_vector(uint8_t, uint16_t*, uint16_t*) { return false; }
static bool absent_read_memory(uint16_t, uint16_t, uint8_t*, uint16_t) { return false; }
static bool absent_query_video_state(uint8_t*) { return false; }
static bool absent_query_91_presence(uint16_t*, uint16_t*) { return false; }
static bool absent_query_91_code(uint16_t*, uint8_t*) { return false; }
static bool absent_query_91_mode(uint16_t*) { return false; }
static bool absent_query_59_presence(uint8_t*) { return false; }
static bool absent_query_64_state(uint8_t*) { return false; }
static void absent_select_5e00() {}
static bool absent_query_6f_code(uint16_t*) { return false; }
static bool absent_query_db80(uint16_t*, uint16_t*) { return false; }
static bool absent_query_dbe0_table(uint8_t*) { return false; }
static bool absent_query_4b82(uint16_t*) { return false; }
static bool absent_query_printer_21(uint16_t*) { return false; }
static bool absent_query_printer_16_mode(uint8_t*) { return false; }
static bool absent_query_dbcs_table(uint16_t*) { return false; }
static bool absent_cc_convert_character(uint8_t, uint16_t, uint16_t*) { return false; }
static bool absent_convert_string_91(uint8_t, const char*, char*, size_t) { return false; }

static constexpr chinese_system_methods absent_methods = {
    absent_query_cc_information,
    absent_query_cc_mode,
    absent_read_interrupt_vector,
    absent_read_memory,
    absent_query_video_state,
    absent_query_91_presence,
    absent_query_91_code,
    absent_query_91_mode,
    absent_query_59_presence,
    absent_query_64_state,
    absent_select_5e00,
    absent_query_6f_code,
    absent_query_db80,
    absent_query_dbe0_table,
    absent_query_4b82,
    absent_query_printer_21,
    absent_query_printer_16_mode,
    absent_query_dbcs_table,
    absent_cc_convert_character,
    absent_convert_string_91,
};

// Constant-initialised, so it is ready before any other start-up code runs.
constinit chinese_system_methods chinese_system = absent_methods;

const chinese_system_methods& chinese_system_absent() { return absent_methods; }

void chinese_system_reset() { chinese_system = absent_methods; }
