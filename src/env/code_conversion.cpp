#include "env/code_conversion.h"

#include <cassert>
#include <cstring>
#include <iterator>

#include "env/display_environment.h"
#include "platform/chinese_system.h"

// Table 1, Big5 index -> common code.
//   Big5 A140h-A3E0h  index     0-440    symbols
//        A3E1h-A3FEh          441-470    rest of row A3h
//        A440h-C67Eh          471-5871   frequently used characters
//        C6A1h-C8FEh         5872-6279   rows C6h (second half) to C8h
//        C940h-F9D5h         6280-13931  less frequently used characters
//        F9D6h-FEFEh        13932-14757  rows F9h (rest) to FEh
const code_range code_conversion_table1[] = {
    {0, 441, 0},         {441, 30, 33176},     {471, 5401, 765},
    {5872, 408, 32768},  {6280, 7652, 6166},   {13932, 826, 33206},
    {0xFFFF, 0xFFFF, 0xFFFF},
};
static_assert(std::size(code_conversion_table1) == 6 + 1);

// Table 2, common code -> position m in the type 2 code.
const code_range code_conversion_table2[] = {
    {0, 1, 0}, {1, 1, 3}, {2, 2, 1}, {4, 2, 4},
    {6, 1, 7}, {7, 1, 6}, {8, 2, 8}, {11, 2, 35},
    {16, 1, 1855}, {21, 2, 1794}, {25, 1, 1793}, {27, 2, 1796},
    {29, 2, 41}, {31, 2, 1798}, {33, 2, 47}, {35, 2, 1800},
    {37, 2, 43}, {39, 2, 1802}, {41, 2, 57}, {43, 2, 1790},
    {45, 2, 51}, {47, 2, 1804}, {49, 2, 49}, {51, 2, 1806},
    {53, 2, 53}, {55, 2, 1786}, {57, 2, 55}, {59, 2, 1788},
    {67, 4, 37}, {71, 1, 10}, {72, 1, 76}, {73, 1, 12},
    {74, 1, 75}, {75, 2, 83}, {77, 1, 1810}, {78, 1, 101},
    {79, 1, 87}, {80, 1, 1811}, {81, 2, 90}, {83, 2, 97},
    {85, 1, 92}, {86, 2, 88}, {88, 4, 93}, {92, 2, 99},
    {94, 2, 1812}, {96, 1, 16}, {98, 1, 17}, {100, 6, 1816},
    {106, 1, 1860}, {108, 1, 1822}, {109, 2, 59}, {111, 2, 62},
    {113, 1, 61}, {114, 1, 1823}, {115, 2, 66}, {117, 1, 64},
    {118, 2, 68}, {120, 1, 65}, {121, 1, 70}, {122, 2, 1824},
    {129, 1, 32}, {130, 10, 1826}, {140, 1, 1842}, {141, 1, 71},
    {142, 1, 73}, {143, 1, 72}, {144, 2, 1836}, {146, 2, 105},
    {148, 1, 104}, {149, 1, 103}, {150, 4, 1838}, {154, 2, 33},
    {156, 2, 30}, {158, 1, 1844}, {160, 1, 79}, {161, 1, 78},
    {163, 3, 80}, {166, 1, 86}, {167, 1, 77}, {168, 1, 1845},
    {172, 9, 1846}, {181, 1, 74}, {182, 9, 1867}, {191, 43, 1723},
    {234, 10, 203}, {254, 12, 1504}, {266, 26, 220}, {292, 26, 252},
    {318, 24, 470}, {342, 24, 502}, {366, 37, 1525}, {403, 1, 1524},
    {404, 4, 1520}, {411, 10, 1692}, {421, 10, 1708}, {431, 10, 1881},
    {504, 1, 11}, {505, 3, 13}, {508, 12, 18}, {520, 2, 45},
    {522, 1, 85}, {523, 1, 102}, {524, 1, 107}, {525, 83, 282},
    {608, 86, 376}, {694, 33, 564}, {727, 33, 612}, {760, 1, 1864},
    {761, 1, 1859}, {762, 1, 1860}, {763, 2, 1865}, {765, 5401, 2068},
    {6166, 7652, 7520}, {32768, 1264, 15228},
    {0xFFFF, 0xFFFF, 0xFFFF},
};
static_assert(std::size(code_conversion_table2) == 114 + 1);

// Table 3, common code -> position m in the grid of CNS 11643 planes 2 and
// 1: m = 0-8835 plane 2, 8836-17671 plane 1, each row-major in rows of 94.
const code_range code_conversion_table3[] = {
    {0, 148, 8836}, {148, 1, 8985}, {149, 1, 8984}, {150, 84, 8986},
    {234, 177, 9118}, {411, 30, 9306}, {441, 1, 9402}, {442, 1, 9403},
    {443, 1, 9405}, {444, 1, 9407}, {445, 1, 9409}, {446, 3, 9412},
    {449, 2, 9419}, {451, 1, 9422}, {452, 1, 9425}, {453, 1, 9427},
    {454, 1, 9429}, {455, 1, 9433}, {456, 1, 9438}, {457, 1, 9445},
    {458, 3, 9450}, {461, 2, 9456}, {463, 1, 9464}, {464, 1, 9469},
    {465, 1, 9488}, {466, 2, 9502}, {468, 1, 9538}, {469, 1, 9560},
    {470, 1, 9569}, {471, 33, 11938}, {765, 1412, 12126}, {2177, 1, 13962},
    {2178, 424, 13538}, {2602, 1876, 13963}, {4478, 387, 15840}, {4865, 1, 15839},
    {4866, 525, 16227}, {5391, 189, 16753}, {5580, 1, 16752}, {5581, 84, 16942},
    {5665, 54, 17027}, {5719, 1, 17082}, {5720, 1, 17081}, {5721, 90, 17083},
    {5811, 1, 17026}, {5812, 354, 17173}, {6166, 10, 0}, {6176, 1, 12159},
    {6177, 33, 10}, {6210, 48, 44}, {6258, 1, 43}, {6259, 46, 92},
    {6305, 167, 139}, {6472, 1, 138}, {6473, 1840, 306}, {8313, 1, 2792},
    {8314, 108, 2147}, {8422, 1, 2893}, {8423, 537, 2255}, {8960, 1, 2146},
    {8961, 100, 2793}, {9061, 399, 2894}, {9460, 1, 3093}, {9461, 1637, 3293},
    {11098, 146, 4931}, {11244, 287, 5078}, {11531, 116, 5366}, {11647, 1, 4930},
    {11648, 137, 5482}, {11785, 1, 5077}, {11786, 104, 5619}, {11890, 222, 5724},
    {12112, 1, 6312}, {12113, 198, 5946}, {12311, 1, 5723}, {12312, 82, 6144},
    {12394, 1, 5365}, {12395, 86, 6226}, {12481, 8, 6313}, {12489, 1, 6644},
    {12490, 153, 6321}, {12643, 1, 6787}, {12644, 56, 6474}, {12700, 113, 6531},
    {12813, 142, 6645}, {12955, 45, 6788}, {13000, 1, 6530}, {13001, 71, 6833},
    {13072, 194, 6905}, {13266, 1, 6904}, {13267, 490, 7099}, {13757, 43, 7590},
    {13800, 1, 7589}, {13801, 1, 7633}, {13802, 1, 7645}, {13803, 11, 7634},
    {13814, 4, 7646}, {32768, 1264, 9682},
    {0xFFFF, 0xFFFF, 0xFFFF},
};
static_assert(std::size(code_conversion_table3) == 98 + 1);

uint16_t code_conversion_lookup(const code_range* table, uint16_t value) {
  assert(table != nullptr);
  // FFFFh is no character and is never looked up; it is also the
  // sentinel's start, so the scan below always stops.
  if (value == no_character) return no_character;
  const code_range* found = nullptr;
  for (const code_range* record = table; record->start <= value; ++record) found = record;
  if (found == nullptr) return no_character;
  const uint16_t offset = static_cast<uint16_t>(value - found->start);
  if (offset >= found->count) return no_character;
  return static_cast<uint16_t>(found->target + offset);
}

// Big5 index: (lead - A1h) * 157 + t, with t = trail - 40h for trails
// 40h-7Eh and t = trail - 62h for trails A1h-FEh.
uint16_t big5_to_common(uint8_t lead, uint8_t trail) {
  if (lead < 0xA1 || lead == 0xFF) return no_character;
  int t = 0;
  if (trail >= 0x40 && trail <= 0x7E) {
    t = trail - 0x40;
  } else if (trail >= 0xA1 && trail <= 0xFE) {
    t = trail - 0x62;
  } else {
    return no_character;
  }
  const int index = (lead - 0xA1) * 157 + t;
  return code_conversion_lookup(code_conversion_table1, static_cast<uint16_t>(index));
}

// Type 2: lead 81h + m / 188, trail 40h + m % 188, skipping 7Fh.
uint16_t common_to_type2(uint16_t common) {
  const uint16_t m = code_conversion_lookup(code_conversion_table2, common);
  if (m == no_character) return no_character;
  const int lead = 0x81 + m / 188;
  int trail = 0x40 + m % 188;
  if (trail >= 0x7F) ++trail;
  return static_cast<uint16_t>(lead << 8 | trail);
}

// Type 3: grid row r, column c.  Rows 0-93 (plane 2): lead A1h + r, trail
// 21h + c.  Rows 94-187 (plane 1): lead A1h + r - 94, trail A1h + c.
uint16_t common_to_type3(uint16_t common) {
  const uint16_t m = code_conversion_lookup(code_conversion_table3, common);
  if (m == no_character) return no_character;
  const int row = m / 94;
  const int column = m % 94;
  if (row < 94) return static_cast<uint16_t>((0xA1 + row) << 8 | (0x21 + column));
  return static_cast<uint16_t>((0xA1 + row - 94) << 8 | (0xA1 + column));
}

// Type 5: the grid with plane 1 first, lead 81h + m' / 188, and the trail
// d = m' % 188 written as '0'-'9', 'A'-'Z', 'a'-'z', then 80h-FDh.
uint16_t common_to_type5(uint16_t common) {
  const uint16_t m = code_conversion_lookup(code_conversion_table3, common);
  if (m == no_character) return no_character;
  const int swapped = m >= 8836 ? m - 8836 : m + 8836;
  const int lead = 0x81 + swapped / 188;
  const int d = swapped % 188;
  int trail = 0;
  if (d < 10) {
    trail = '0' + d;
  } else if (d < 36) {
    trail = 'A' + (d - 10);
  } else if (d < 62) {
    trail = 'a' + (d - 36);
  } else {
    trail = 0x80 + (d - 62);
  }
  return static_cast<uint16_t>(lead << 8 | trail);
}

// One character for a video CC system: the resident service converts the
// common code into code type 6 or 8.  Unanswered, CX keeps the common code.
static uint16_t convert_through_cc(uint8_t target_type, uint16_t common) {
  if (common == no_character) return no_character;
  uint16_t converted = common;
  if (!chinese_system.cc_convert_character(target_type, common, &converted)) return common;
  return converted;
}

static uint16_t convert_character(uint16_t common) {
  switch (display_env.code_type) {
    case 2: return common_to_type2(common);
    case 3: return common_to_type3(common);
    case 5: return common_to_type5(common);
    case 6: return convert_through_cc(0x06, common);
    case 8: return convert_through_cc(0x08, common);
    default: return common;  // type 4: the common code itself
  }
}

static void copy_unchanged(const char* source, char* destination) {
  if (source != destination) std::memmove(destination, source, std::strlen(source) + 1);
}

void convert_for_display(const char* source, char* destination) {
  assert(source != nullptr);
  assert(destination != nullptr);
  assert(std::strlen(source) < conversion_buffer_size);
  const int16_t code_type = display_env.code_type;
  if (code_type == 1 || code_type == 7) {
    copy_unchanged(source, destination);
    return;
  }
  if (code_type > 5) {
    if (display_env.system_kind == video_91_system) {
      // The resident system converts the whole text itself.
      const uint8_t bh = code_type == 6 ? 4 : 3;
      if (!chinese_system.convert_string_91(bh, source, destination, conversion_buffer_size)) {
        copy_unchanged(source, destination);
      }
      // Whatever it wrote, the text ends inside the buffer.
      destination[conversion_buffer_size - 1] = '\0';
      return;
    }
    if (display_env.system_kind != video_cc_system) {
      copy_unchanged(source, destination);
      return;
    }
  }
  // Per character.  Both bytes of a pair are read before either is written,
  // so the destination may be the source.
  size_t i = 0;
  while (source[i] != '\0') {
    const uint8_t lead = static_cast<uint8_t>(source[i]);
    if (lead < 0x80) {
      destination[i] = source[i];
      ++i;
      continue;
    }
    const uint8_t trail = static_cast<uint8_t>(source[i + 1]);
    if (trail == 0) {
      // A lead byte with no trail byte: kept as it is, and the text ends.
      destination[i] = source[i];
      ++i;
      break;
    }
    const uint16_t code = convert_character(big5_to_common(lead, trail));
    destination[i] = static_cast<char>(code >> 8);
    destination[i + 1] = static_cast<char>(code & 0xFF);
    i += 2;
  }
  destination[i] = '\0';
}
