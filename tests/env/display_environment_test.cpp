// Detection of a resident Chinese display system: each kind emulated through
// the platform record, the order of the probes, the code type each reports,
// and the Chinese mode asked afresh before every message.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "platform/chinese_system.h"
#include "platform/system_environment.h"
#include "support/headless.h"
#include "support/saved_global.h"

namespace {

// What the emulated resident systems answer.  Each test switches on the
// services of the systems it wants; everything else stays unanswered.
struct resident_state {
  // Becomes the code type as it stands: 4 gives code type 4. With 0 the system is passed over,
  // although its query succeeds.
  uint16_t cc_code_type_word;
  // Bit 1 set means Chinese is off: FDh leaves it on, 02h turns it off.
  uint8_t cc_mode_bl;
  // An interrupt missing from this map makes the vector query fail, whereas a byte missing from
  // memory reads as 0 and still counts as an answer.
  std::map<uint8_t, std::pair<uint16_t, uint16_t>> vectors;  // interrupt -> offset, segment
  std::map<std::pair<uint16_t, uint16_t>, uint8_t> memory;   // segment, offset -> byte
  // Mode of the jump table system, which has no query of its own: 0 is Chinese, 1 is English.
  uint8_t video_state_bl;
  // FFFFh here means nobody changed DX, so nothing is found whatever BX holds. With DX at 0 the
  // answer rests on BX, which has to be non-zero.
  uint16_t presence_dx;
  uint16_t presence_bx;
  // Version word, compared as a signed number with 1500h. Below that code_dl is ignored and the
  // code type is 1.
  uint16_t code_ax;
  uint8_t code_dl;
  uint16_t mode_dx;
  uint8_t state_byte;
  // False makes the 64h query fail after it has been logged in calls, so a test can tell a refused
  // question from one that was not asked.
  bool state_answers;
  uint16_t code_6f_bx;
  // Log of the 59h, 64h, 5E00h and 6Fh calls in the order they came. The other emulated systems
  // write nothing here.
  std::vector<std::string> calls;
  // Has to be 0 for the keyboard system to be found. With 1 it is passed over even when DX is 58h.
  uint16_t db80_ax;
  uint16_t db80_dx;
  bool dbe0_answers;
  uint8_t dbe0_byte;
  // This and signature_21 both have to be 55AAh. One right signature is not enough.
  uint16_t signature_4b82;
  uint16_t signature_21;
  uint8_t printer_mode_al;
  uint16_t dbcs_first_word;
};

// The hooks installed below capture nothing and read their answers from this global at each call.
// A test can therefore change a field after the emulate function ran, and the next probe or mode
// query sees the new value without the hook being installed again.
resident_state resident;

// Installs both halves of the system: the information query that detection uses and the mode query
// that refresh_chinese_mode uses. The mode byte is left as it is, so a test sets cc_mode_bl
// itself.
void emulate_video_cc(uint16_t code_type_word) {
  resident.cc_code_type_word = code_type_word;
  chinese_system.query_cc_information = [](uint16_t* word) {
    *word = resident.cc_code_type_word;
    return true;
  };
  chinese_system.query_cc_mode = [](uint8_t* bl) {
    *bl = resident.cc_mode_bl;
    return true;
  };
}

// Lays the bytes at consecutive offsets and replaces what was there: {E9h, 34h, 12h} at 12 fills
// 12, 13 and 14. Memory is keyed by the segment and offset pair, so two pairs that would name the
// same physical byte on a real machine are separate here.
void put_bytes(uint16_t segment, uint16_t offset, std::vector<uint8_t> bytes) {
  for (uint8_t byte : bytes) resident.memory[{segment, offset++}] = byte;
}

// Vectors and memory; bytes nobody put anywhere read as 0.
void emulate_vector_table() {
  chinese_system.read_interrupt_vector = [](uint8_t number, uint16_t* offset, uint16_t* segment) {
    const auto found = resident.vectors.find(number);
    // The outputs stay untouched when the vector is unknown, as a failed query has to leave them.
    if (found == resident.vectors.end()) return false;
    *offset = found->second.first;
    *segment = found->second.second;
    return true;
  };
  chinese_system.read_memory = [](uint16_t segment, uint16_t offset, uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      // The sum is an int, so the cast brings it back to 16 bits: it fits the key type, and an
      // offset past FFFFh wraps to the start of the segment.
      const auto found = resident.memory.find({segment, static_cast<uint16_t>(offset + i)});
      bytes[i] = found == resident.memory.end() ? 0 : found->second;
    }
    return true;
  };
  // Installed along with the vectors because a module found through them has its Chinese mode read
  // from the video state.
  chinese_system.query_video_state = [](uint8_t* bl) {
    *bl = resident.video_state_bl;
    return true;
  };
}

// Fills in a presence answer that passes, DX changed and BX non-zero, so that a test varies just
// the version and DL. mode_dx is not set here; at 0 its bit 15 is clear and the mode is Chinese.
void emulate_video_91(uint16_t ax, uint8_t dl) {
  resident.presence_dx = 0x0100;
  resident.presence_bx = 0x0001;
  resident.code_ax = ax;
  resident.code_dl = dl;
  chinese_system.query_91_presence = [](uint16_t* dx, uint16_t* bx) {
    *dx = resident.presence_dx;
    *bx = resident.presence_bx;
    return true;
  };
  chinese_system.query_91_code = [](uint16_t* ax_out, uint8_t* dl_out) {
    *ax_out = resident.code_ax;
    *dl_out = resident.code_dl;
    return true;
  };
  chinese_system.query_91_mode = [](uint16_t* dx) {
    *dx = resident.mode_dx;
    return true;
  };
}

// Each hook logs its name before it answers, which lets the tests check the order of the calls and
// where the probing stopped. state_answers is set back to true here, so a test that wants a
// refusal clears it after this call.
void emulate_video_64(uint16_t code_bx) {
  resident.state_answers = true;
  resident.code_6f_bx = code_bx;
  chinese_system.query_59_presence = [](uint8_t* ah) {
    resident.calls.push_back("59");
    *ah = 0x00;
    return true;
  };
  chinese_system.query_64_state = [](uint8_t* state_byte) {
    resident.calls.push_back("64");
    if (!resident.state_answers) return false;
    *state_byte = resident.state_byte;
    return true;
  };
  // This call returns nothing, so its place in the log is the one trace it leaves.
  chinese_system.select_5e00 = []() { resident.calls.push_back("5E00"); };
  chinese_system.query_6f_code = [](uint16_t* bx) {
    resident.calls.push_back("6F");
    *bx = resident.code_6f_bx;
    return true;
  };
}

// The table is no system by itself. It refines the code type of the keyboard and the printer
// system, which read the same byte by different rules.
void emulate_dbe0(uint8_t table_byte) {
  resident.dbe0_answers = true;
  resident.dbe0_byte = table_byte;
  chinese_system.query_dbe0_table = [](uint8_t* byte) {
    if (!resident.dbe0_answers) return false;
    *byte = resident.dbe0_byte;
    return true;
  };
}

// AX is set to 0 so that DX alone decides. A test of the AX check has to write db80_ax after this
// call.
void emulate_keyboard_db(uint16_t dx) {
  resident.db80_ax = 0;
  resident.db80_dx = dx;
  chinese_system.query_db80 = [](uint16_t* ax, uint16_t* dx_out) {
    *ax = resident.db80_ax;
    *dx_out = resident.db80_dx;
    return true;
  };
}

// The two signatures come from two separate queries, and the mode query is installed even when
// they do not match. A mismatch therefore has to be rejected by the probe and not by a missing
// hook.
void emulate_printer_21(uint16_t signature_4b82, uint16_t signature_21) {
  resident.signature_4b82 = signature_4b82;
  resident.signature_21 = signature_21;
  chinese_system.query_4b82 = [](uint16_t* signature) {
    *signature = resident.signature_4b82;
    return true;
  };
  chinese_system.query_printer_21 = [](uint16_t* signature) {
    *signature = resident.signature_21;
    return true;
  };
  chinese_system.query_printer_16_mode = [](uint8_t* al) {
    *al = resident.printer_mode_al;
    return true;
  };
}

// There is no mode query to install: once this system is found, it is Chinese. A first word of 0
// is an answer too, but means an empty table and so no such DOS.
void emulate_dbcs_dos(uint16_t first_word) {
  resident.dbcs_first_word = first_word;
  chinese_system.query_dbcs_table = [](uint16_t* word) {
    *word = resident.dbcs_first_word;
    return true;
  };
}

// Reads the table directly and not through fetch_message, so the expected text does not depend on
// the display environment under test.
std::string chinese_text(int number) {
  char out[message_buffer_size];
  message_catalogue_copy(message_table_chinese, number, out);
  return out;
}

std::string english_text(int number) {
  char out[message_buffer_size];
  message_catalogue_copy(message_table_english, number, out);
  return out;
}

// Detection works on three globals: the hooks in chinese_system, their answers in resident and the
// result in display_env. The fixture puts all three back between tests, since a hook or answer
// left over would be found by the next test's probes.
class display_environment_test : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_console_reset();
    chinese_system_reset();
    resident = resident_state{};
  }
  void TearDown() override {
    chinese_system_reset();
    // The neutral result, code type 1 and Chinese off, keeps a test that fetches messages later in
    // the same process from inheriting a system.
    display_env = display_environment{no_system, 1, 0};
  }
};

void expect_environment(int kind, int code_type) {
  EXPECT_EQ(display_env.system_kind, kind);
  EXPECT_EQ(display_env.code_type, code_type);
}

TEST_F(display_environment_test, nothing_resident_gives_no_system_and_english) {
  // Starts from a stale result that is wrong in all three fields, so the checks pass only if
  // detection overwrites each of them.
  display_env = display_environment{dbcs_dos, 5, 1};
  emulate_dbcs_dos(0);  // a DOS whose lead-byte table is empty
  EXPECT_EQ(detect_display_environment(), -1);
  expect_environment(no_system, 1);
  EXPECT_EQ(display_env.chinese_active, 0);
  EXPECT_EQ(fetch_message(13).text, english_text(13));
}

TEST_F(display_environment_test, this_platform_answers_no_probe) {
  const chinese_system_methods& absent = chinese_system_absent();
  // The outputs start with distinct non-zero values, so that a query which fails but still writes,
  // even a 0, is caught.
  uint16_t word = 0x1234;
  uint8_t byte = 0x56;
  uint16_t offset = 7;
  uint16_t segment = 9;
  EXPECT_FALSE(absent.query_cc_information(&word));
  EXPECT_FALSE(absent.read_interrupt_vector(0x10, &offset, &segment));
  EXPECT_FALSE(absent.query_dbe0_table(&byte));
  EXPECT_FALSE(absent.query_dbcs_table(&word));
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(byte, 0x56);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(segment, 9);
}

TEST_F(display_environment_test, double_byte_dos_is_always_chinese_with_code_type_2) {
  emulate_dbcs_dos(0xFEA1);
  EXPECT_EQ(detect_display_environment(), 0);
  expect_environment(dbcs_dos, 2);
  EXPECT_EQ(display_env.chinese_active, 1);
}

TEST_F(display_environment_test, video_cc_takes_its_code_type_from_the_information_block) {
  emulate_video_cc(4);
  resident.cc_mode_bl = 0xFD;  // every bit but bit 1
  EXPECT_EQ(detect_display_environment(), 0);
  expect_environment(video_cc_system, 4);
  EXPECT_EQ(display_env.chinese_active, 1);
  // Bit 1 alone, the complement of the byte above. refresh_chinese_mode asks the mode again
  // without a new detection, so the kind found before stays.
  resident.cc_mode_bl = 0x02;
  refresh_chinese_mode();
  EXPECT_EQ(display_env.chinese_active, 0);
}

TEST_F(display_environment_test, video_cc_with_0_at_2ah_is_passed_over) {
  emulate_video_cc(0);
  emulate_dbcs_dos(1);
  detect_display_environment();
  expect_environment(dbcs_dos, 2);
  // With the double-byte DOS gone too, the result has to fall to no system. This shows that the 0
  // made the video system drop out, and not merely lose to a later probe.
  chinese_system.query_dbcs_table = chinese_system_absent().query_dbcs_table;
  detect_display_environment();
  expect_environment(no_system, 1);
}

// A module segment with the table of near jumps for interrupt 10h (the
// fifth of the list, so offset 12); its byte 3Fh chooses the code type.
constexpr uint16_t module_segment = 0x2340;
// Holds the table of far jumps, five bytes an entry, so interrupt 10h, with index 4, is at 4 * 5 =
// 20. Being constexpr also allows loader_segment + 1 inside a braced uint16_t field, where a
// run-time int would be a narrowing error.
constexpr uint16_t loader_segment = 0x1200;

// Writes the near jump for interrupt 10h and the flag byte. Near jumps take three bytes each, so
// index 4 gives 4 * 3 = 12. The jump's target, the two bytes after E9h, plays no part in the
// checks.
void put_module(uint8_t code_flag) {
  put_bytes(module_segment, 12, {0xE9, 0x34, 0x12});
  put_bytes(module_segment, 0x3F, {code_flag});
}

TEST_F(display_environment_test, int_10h_vector_at_offset_12_on_a_near_jump_finds_the_module) {
  for (uint8_t code_flag : {uint8_t{1}, uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(int(code_flag));
    resident = resident_state{};
    emulate_vector_table();
    put_module(code_flag);
    resident.vectors[0x10] = {12, module_segment};
    resident.video_state_bl = 0;
    EXPECT_EQ(detect_display_environment(), 0);
    // Exactly 1 gives code type 2. The flag 2 is in the list to show that other non-zero values
    // count like 0 and give 1.
    expect_environment(jump_table_system, code_flag == 1 ? 2 : 1);
    EXPECT_EQ(display_env.chinese_active, 1);
    resident.video_state_bl = 1;
    refresh_chinese_mode();
    EXPECT_EQ(display_env.chinese_active, 0);
  }
}

TEST_F(display_environment_test, far_jump_at_offset_20_leads_to_the_module) {
  emulate_vector_table();
  put_module(1);
  // Loader table: EA, offset 000Ch, segment 2340h.
  put_bytes(loader_segment, 20, {0xEA, 0x0C, 0x00, 0x40, 0x23});
  resident.vectors[0x10] = {20, loader_segment};
  // The path is vector 1200h:20, far jump EAh, then 2340h:12, near jump E9h, and then the flag at
  // 2340h:3Fh. The flag is 1, hence code type 2.
  detect_display_environment();
  expect_environment(jump_table_system, 2);
}

TEST_F(display_environment_test, vectors_off_their_place_in_the_table_are_not_a_module) {
  struct vector_case {
    const char* what;
    uint8_t interrupt;
    uint16_t offset;
    uint16_t segment;
  };
  // Each row breaks one condition of the search while the rest holds. The place expected is the
  // interrupt's index times 3 in the near table or times 5 in the far one: 16h has index 5, so 15,
  // and 09h has index 3, so 15 in the far table.
  const vector_case cases[] = {
      {"interrupt 15h expects offset 0", 0x15, 12, module_segment},
      {"interrupt 16h expects offset 15", 0x16, 12, module_segment},
      {"offset 13 is not the place of interrupt 10h", 0x10, 13, module_segment},
      {"no near jump at offset 12", 0x10, 12, loader_segment},
      {"far jump for interrupt 09h expects offset 15", 0x09, 20, loader_segment},
      {"far jump to offset 13", 0x10, 20, loader_segment + 1},
      {"near jump not reached through the far table", 0x10, 20, module_segment},
      {"far jump at offset 12 is not the far table", 0x10, 12, loader_segment + 2},
  };
  for (const vector_case& c : cases) {
    SCOPED_TRACE(c.what);
    resident = resident_state{};
    emulate_vector_table();
    put_module(1);
    // A real near jump at offset 20 of the module, so that the row pointing there is refused for
    // its place and not for a missing opcode. In the same way loader_segment + 2 holds a proper
    // far jump, but at offset 12.
    put_bytes(module_segment, 20, {0xE9, 0x00, 0x00});
    put_bytes(loader_segment, 20, {0xEA, 0x0C, 0x00, 0x40, 0x23});
    put_bytes(loader_segment + 1, 20, {0xEA, 0x0D, 0x00, 0x40, 0x23});
    put_bytes(loader_segment + 2, 12, {0xEA, 0x0C, 0x00, 0x40, 0x23});
    resident.vectors[c.interrupt] = {c.offset, c.segment};
    detect_display_environment();
    expect_environment(no_system, 1);
  }
}

TEST_F(display_environment_test, any_of_the_seven_hooked_interrupts_is_enough) {
  // In the order of the module's table, which is not numerical. The index gives the offset: 15h at
  // 0, 05h at 3, 08h at 6, up to 17h at 18.
  const uint8_t hooked[7] = {0x15, 0x05, 0x08, 0x09, 0x10, 0x16, 0x17};
  for (uint16_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    resident = resident_state{};
    emulate_vector_table();
    put_bytes(module_segment, static_cast<uint16_t>(3 * i), {0xE9, 0x00, 0x00});
    resident.vectors[hooked[i]] = {static_cast<uint16_t>(3 * i), module_segment};
    detect_display_environment();
    // Nobody put a byte at 3Fh, so the flag reads as 0 and the code type is 1.
    expect_environment(jump_table_system, 1);
  }
}

TEST_F(display_environment_test, video_91_code_from_its_version_and_dl_nibbles) {
  struct code_case {
    uint16_t ax;
    uint8_t dl;
    int kind;
    int code_type;
  };
  // From 1500h on both nibbles of DL have to be equal, and their value picks the code type: 0 to 5
  // give 1, 3, 5, 8, 6 and 2. 6 and 15 are refused. 9000h is -28672 as a signed word, so it falls
  // before 1500h and DL 33h does not give 8.
  const code_case cases[] = {
      {0x1400, 0x52, video_91_system, 1},  // before 1500h DL is not looked at
      {0x9000, 0x33, video_91_system, 1},  // negative as a signed word
      {0x1500, 0x55, video_91_system, 2},
      {0x1500, 0x52, no_system, 1},        // unequal nibbles: passed over
      {0x1500, 0x00, video_91_system, 1},
      {0x1500, 0x11, video_91_system, 3},
      {0x1600, 0x22, video_91_system, 5},
      {0x1500, 0x33, video_91_system, 8},
      {0x1500, 0x44, video_91_system, 6},
      {0x1500, 0x66, no_system, 1},        // no such code
      {0x1500, 0xFF, no_system, 1},
  };
  // Nothing is reset between rows, so a refused row after an accepted one also shows that
  // detection drops the earlier result: 52h has to clear the code type 2 that 55h left.
  for (const code_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ax << " " << int(c.dl));
    emulate_video_91(c.ax, c.dl);
    detect_display_environment();
    expect_environment(c.kind, c.code_type);
  }
}

TEST_F(display_environment_test, video_91_presence_needs_dx_changed_and_bx_set) {
  emulate_video_91(0x1400, 0);
  // BX is still 1 from the call above, so the unchanged DX alone causes the refusal.
  resident.presence_dx = 0xFFFF;
  detect_display_environment();
  expect_environment(no_system, 1);
  resident.presence_dx = 0;
  resident.presence_bx = 0;
  detect_display_environment();
  expect_environment(no_system, 1);
  // The top bit alone is enough: BX is tested for non-zero, not for the value 1. DX is 0 here,
  // which counts as changed.
  resident.presence_bx = 0x8000;
  detect_display_environment();
  expect_environment(video_91_system, 1);
}

TEST_F(display_environment_test, video_91_mode_is_dx_bit_15) {
  emulate_video_91(0x1500, 0x55);
  resident.mode_dx = 0x7FFF;
  EXPECT_EQ(detect_display_environment(), 0);
  EXPECT_EQ(display_env.chinese_active, 1);
  resident.mode_dx = 0x8000;
  refresh_chinese_mode();
  EXPECT_EQ(display_env.chinese_active, 0);
}

TEST_F(display_environment_test, video_64_selects_5e00_before_asking_its_code) {
  for (auto [bx, code_type] : {std::pair<uint16_t, int>{0x0042, 1}, {0x1203, 2}}) {
    SCOPED_TRACE(bx);
    resident = resident_state{};
    emulate_video_64(bx);
    detect_display_environment();
    expect_environment(video_64_system, code_type);
    // 5E00h has to come between 64h and 6Fh. Comparing the whole list also catches an extra,
    // missing or repeated call.
    const std::vector<std::string> order = {"59", "64", "5E00", "6F", "64"};
    EXPECT_EQ(resident.calls, order);  // the last 64h asks the mode
  }
}

TEST_F(display_environment_test, video_64_without_a_usable_code_is_passed_over) {
  emulate_video_64(0xA4A4);  // 6Fh left BX as loaded
  emulate_dbcs_dos(1);
  detect_display_environment();
  expect_environment(dbcs_dos, 2);

  emulate_video_64(0x0042);
  resident.state_answers = false;
  // Drops the log of the first detection, so that the comparison below sees just this one. It ends
  // at 64h: after the refusal neither 5E00h nor 6Fh is tried.
  resident.calls.clear();
  detect_display_environment();
  expect_environment(dbcs_dos, 2);
  EXPECT_EQ(resident.calls, (std::vector<std::string>{"59", "64"}));

  // AH left at 59h: nothing there, and 64h is not asked.
  chinese_system.query_59_presence = [](uint8_t*) { return true; };
  resident.calls.clear();
  detect_display_environment();
  expect_environment(dbcs_dos, 2);
  EXPECT_TRUE(resident.calls.empty());
}

TEST_F(display_environment_test, video_64_mode_is_bit_3_of_the_state_byte) {
  emulate_video_64(0x1203);
  // Every bit but bit 3, so that no other bit can turn Chinese off.
  resident.state_byte = 0xF7;
  detect_display_environment();
  EXPECT_EQ(display_env.chinese_active, 1);
  resident.state_byte = 0x08;
  refresh_chinese_mode();
  EXPECT_EQ(display_env.chinese_active, 0);
}

TEST_F(display_environment_test, keyboard_db_is_found_only_while_dx_is_58h) {
  emulate_keyboard_db(0x58);
  emulate_dbcs_dos(1);
  EXPECT_EQ(detect_display_environment(), 0);
  expect_environment(keyboard_db_system, 5);  // no DBE0h table
  EXPECT_EQ(display_env.chinese_active, 1);

  // Chinese mode off at start-up: DX = 1, and the later probes go on.
  resident.db80_dx = 1;
  detect_display_environment();
  expect_environment(dbcs_dos, 2);

  // DX is valid again, so the refusal that follows is due to AX alone.
  resident.db80_dx = 0x58;
  resident.db80_ax = 0x0001;
  detect_display_environment();
  expect_environment(dbcs_dos, 2);
}

TEST_F(display_environment_test, keyboard_db_mode_is_off_only_for_dx_1) {
  emulate_keyboard_db(0x58);
  // Detection has to run while DX is 58h, since the other values in the loop would not be found at
  // all. After that the mode is read by a looser rule, and just 1 means off.
  detect_display_environment();
  for (auto [dx, active] : {std::pair<uint16_t, int>{1, 0}, {0, 1}, {0x58, 1}, {2, 1}}) {
    SCOPED_TRACE(dx);
    resident.db80_dx = dx;
    refresh_chinese_mode();
    EXPECT_EQ(display_env.chinese_active, active);
  }
}

TEST_F(display_environment_test, dbe0_table_byte_chooses_the_code_type) {
  struct dbe0_case {
    bool printer;  // printer_21_system, else keyboard_db_system
    int table_byte;  // -1: no answer
    int code_type;
  };
  // For the keyboard system a byte below 90h gives 5 and one from 90h on gives 1. For the printer
  // system 0 gives 5 and any other byte in these rows gives 1. Without an answer they differ as
  // well: 5 for the keyboard, 1 for the printer.
  const dbe0_case cases[] = {
      {false, 0x8F, 5}, {false, 0x90, 1}, {false, 0x00, 5}, {false, 0xFF, 1}, {false, -1, 5},
      {true, 0x00, 5},  {true, 0x01, 1},  {true, 0x8F, 1},  {true, 0x90, 1},  {true, -1, 1},
  };
  for (const dbe0_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.printer << " " << c.table_byte);
    // Needed in each round: a keyboard hook left from an earlier row would be found before the
    // printer system, and an old table hook would answer in the rows marked -1.
    chinese_system_reset();
    resident = resident_state{};
    if (c.printer) {
      emulate_printer_21(0x55AA, 0x55AA);
    } else {
      emulate_keyboard_db(0x58);
    }
    if (c.table_byte >= 0) emulate_dbe0(static_cast<uint8_t>(c.table_byte));
    detect_display_environment();
    expect_environment(c.printer ? printer_21_system : keyboard_db_system, c.code_type);
  }
}

TEST_F(display_environment_test, printer_21_needs_both_signatures) {
  for (auto [first, second] : {std::pair<uint16_t, uint16_t>{0x55AA, 0xAA55}, {0xAA55, 0x55AA}, {0, 0}}) {
    SCOPED_TRACE(testing::Message() << std::hex << first << " " << second);
    emulate_printer_21(first, second);
    detect_display_environment();
    expect_environment(no_system, 1);
  }
  emulate_printer_21(0x55AA, 0x55AA);
  detect_display_environment();
  expect_environment(printer_21_system, 1);
}

TEST_F(display_environment_test, printer_21_keeps_the_mode_byte_as_it_is) {
  emulate_printer_21(0x55AA, 0x55AA);
  resident.printer_mode_al = 0x37;
  EXPECT_EQ(detect_display_environment(), 0);
  // The byte is stored unchanged and not reduced to 1, so code that reads chinese_active has to
  // test for non-zero.
  EXPECT_EQ(display_env.chinese_active, 0x37);
  EXPECT_EQ(fetch_message(13).text, chinese_text(13));  // any non-zero value is Chinese
  resident.printer_mode_al = 0;
  refresh_chinese_mode();
  EXPECT_EQ(display_env.chinese_active, 0);
}

TEST_F(display_environment_test, the_first_probe_that_answers_wins) {
  // All seven systems are resident at once. Each round finds the first, checks it and removes it,
  // so the table below is the order of the probes.
  emulate_video_cc(3);
  emulate_vector_table();
  put_module(1);
  resident.vectors[0x10] = {12, module_segment};
  emulate_video_91(0x1500, 0x44);
  emulate_video_64(0x1203);
  emulate_keyboard_db(0x58);
  emulate_printer_21(0x55AA, 0x55AA);
  emulate_dbcs_dos(1);
  const struct {
    int kind;
    int code_type;
  } order[] = {
      {video_cc_system, 3},    {jump_table_system, 2}, {video_91_system, 6}, {video_64_system, 2},
      {keyboard_db_system, 5}, {printer_21_system, 1}, {dbcs_dos, 2},        {no_system, 1},
  };
  for (const auto& expected : order) {
    SCOPED_TRACE(expected.kind);
    detect_display_environment();
    expect_environment(expected.kind, expected.code_type);
    // Take the system just found away; the next one in line answers.
    switch (expected.kind) {
      case video_cc_system: chinese_system.query_cc_information = chinese_system_absent().query_cc_information; break;
      // The hook stays and the vectors go: with no vector to follow, the module in memory can no
      // longer be reached.
      case jump_table_system: resident.vectors.clear(); break;
      case video_91_system: chinese_system.query_91_presence = chinese_system_absent().query_91_presence; break;
      case video_64_system: chinese_system.query_59_presence = chinese_system_absent().query_59_presence; break;
      case keyboard_db_system: chinese_system.query_db80 = chinese_system_absent().query_db80; break;
      case printer_21_system: chinese_system.query_4b82 = chinese_system_absent().query_4b82; break;
      case dbcs_dos: chinese_system.query_dbcs_table = chinese_system_absent().query_dbcs_table; break;
      default: break;
    }
  }
}

TEST_F(display_environment_test, switching_the_mode_between_fetches_switches_the_language) {
  emulate_video_91(0x1400, 0);
  resident.mode_dx = 0x8000;
  // The return value tells whether Chinese is active, not whether a system was found: this one is
  // present with its mode off, and the result is still -1.
  EXPECT_EQ(detect_display_environment(), -1);
  EXPECT_EQ(fetch_message(3).text, english_text(3));
  resident.mode_dx = 0;
  // No call to refresh_chinese_mode comes before this, because fetch_message asks the mode itself.
  EXPECT_EQ(fetch_message(3).text, chinese_text(3));
  resident.mode_dx = 0x8000;
  EXPECT_EQ(fetch_message(3).text, english_text(3));
  resident.mode_dx = 0;
  EXPECT_EQ(fetch_message(3).text, chinese_text(3));
  // If both tables held the same text for this number, the comparisons above would pass without
  // any switch.
  ASSERT_NE(chinese_text(3), english_text(3));
}

TEST_F(display_environment_test, a_resident_system_that_stops_answering_means_english) {
  emulate_keyboard_db(0x58);
  detect_display_environment();
  EXPECT_EQ(display_env.chinese_active, 1);
  chinese_system.query_db80 = chinese_system_absent().query_db80;
  // The mode query fails now, and a failure counts as English instead of keeping the last known
  // mode.
  EXPECT_EQ(fetch_message(3).text, english_text(3));
  EXPECT_EQ(display_env.system_kind, keyboard_db_system);  // detection is not redone
}

// ---- The user's terminal as the resident system.

// The environment the terminal's detection reads, by name.
std::map<std::string, std::string> terminal_environment;

// Like getenv, gives null for a variable that is not set and an empty string for one set to
// nothing. The pointer is into the map, so it holds until that entry is changed or removed.
const char* terminal_variable(const char* name) {
  auto found = terminal_environment.find(name);
  return found == terminal_environment.end() ? nullptr : found->second.c_str();
}

// chinese_system_use_terminal with the variables of terminal_environment.
bool use_terminal_with_test_variables() {
  const saved_global keep_environment(system_environment);
  // Replaces just the variable lookup, and must come after the guard above has saved the real one.
  system_environment.variable = terminal_variable;
  return chinese_system_use_terminal();
}

struct terminal_environment_case {
  std::map<std::string, std::string> variables;
  bool present;
};

TEST_F(display_environment_test, the_terminal_shows_chinese_for_a_traditional_chinese_or_big5_locale) {
  // The codeset and the language are judged apart, and either is enough: zh_CN.BIG5 passes by its
  // codeset, zh_TW.UTF-8 by its language. LC_CTYPE counts for the codeset alone. QJ7_CHINESE comes
  // before both, but just with 0 or 1; a value such as "yes" is ignored and the locale decides.
  const terminal_environment_case cases[] = {
      {{}, false},
      {{{"LANG", "zh_TW.UTF-8"}}, true},
      {{{"LANG", "zh_HK.UTF-8"}}, true},
      {{{"LANG", "zh_MO"}}, true},
      {{{"LANG", "zh_TW.Big5"}}, true},
      {{{"LANG", "zh_TW@radical"}}, true},
      {{{"LANG", "zh_CN.UTF-8"}}, false},          // Simplified Chinese is not Big5
      {{{"LANG", "zh_TWX.UTF-8"}}, false},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      // The codeset alone: Big5 or Big5-HKSCS, however it is spelt.
      {{{"LANG", "zh_CN.BIG5"}}, true},
      {{{"LANG", "en_US.big5hkscs"}}, true},
      {{{"LC_CTYPE", "zh_HK.BIG5-HKSCS"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"LANG", "en_US.big5x"}}, false},
      // The first of LC_ALL, LC_MESSAGES, LANG that is set decides the
      // language; an empty one counts as unset.
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_TW.UTF-8"}}, false},
      {{{"LC_MESSAGES", "C"}, {"LANG", "zh_TW.UTF-8"}}, false},
      {{{"LC_MESSAGES", "zh_TW.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LANG", "zh_TW.UTF-8"}}, true},
      // LC_CTYPE is no language.
      {{{"LC_CTYPE", "zh_TW.UTF-8"}, {"LANG", "en_US.UTF-8"}}, false},
      // QJ7_CHINESE forces it either way.
      {{{"QJ7_CHINESE", "1"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"QJ7_CHINESE", "1"}}, true},
      {{{"QJ7_CHINESE", "0"}, {"LANG", "zh_TW.UTF-8"}}, false},
      {{{"QJ7_CHINESE", "0"}, {"LANG", "zh_TW.BIG5"}}, false},
      {{{"QJ7_CHINESE", "yes"}, {"LANG", "en_US.UTF-8"}}, false},
      {{{"QJ7_CHINESE", "yes"}, {"LANG", "zh_TW.UTF-8"}}, true},
  };
  const saved_global keep_variables(terminal_environment);
  for (const terminal_environment_case& c : cases) {
    terminal_environment = c.variables;
    std::string shown;
    // Spells out the row's variables for the failure message, since the rows have no names.
    for (const auto& [name, value] : c.variables) shown += name + "=" + value + " ";
    SCOPED_TRACE(shown);
    // Asks for the decision alone. No hooks are installed, so the rows cannot affect each other.
    EXPECT_EQ(chinese_system_terminal_wanted(terminal_variable), c.present);
  }
}

TEST_F(display_environment_test, the_terminal_is_a_video_cc_system_of_code_type_1_that_starts_in_chinese) {
  const saved_global keep_variables(terminal_environment);
  terminal_environment = {{"LANG", "zh_TW.UTF-8"}};
  const bool used = use_terminal_with_test_variables();
  ASSERT_TRUE(used);
  EXPECT_TRUE(chinese_system_terminal_in_use());
  EXPECT_EQ(detect_display_environment(), 0);
  expect_environment(video_cc_system, 1);
  EXPECT_EQ(display_env.chinese_active, 1);
  EXPECT_EQ(fetch_message(13).text, chinese_text(13));
  // The user switches the terminal to English: the next text is English,
  // and a second switch brings Chinese back.
  chinese_system_terminal_switch();
  // The fetch has to come before the check of chinese_active, because it is the fetch that asks
  // the terminal's mode afresh and updates the field.
  EXPECT_EQ(fetch_message(13).text, english_text(13));
  EXPECT_EQ(display_env.chinese_active, 0);
  chinese_system_terminal_switch();
  EXPECT_EQ(fetch_message(13).text, chinese_text(13));
  // Switching changes the mode and leaves the code type that detection found.
  EXPECT_EQ(display_env.code_type, 1);
}

TEST_F(display_environment_test, an_english_locale_leaves_the_terminal_out) {
  const saved_global keep_variables(terminal_environment);
  terminal_environment = {{"LANG", "en_US.UTF-8"}};
  const bool used = use_terminal_with_test_variables();
  EXPECT_FALSE(used);
  EXPECT_FALSE(chinese_system_terminal_in_use());
  // A refused terminal must leave no hook behind, so detection ends as on a machine with nothing
  // resident.
  EXPECT_EQ(detect_display_environment(), -1);
  expect_environment(no_system, 1);
  EXPECT_EQ(fetch_message(13).text, english_text(13));
}

}  // namespace

