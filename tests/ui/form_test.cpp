#include "ui/form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/headless.h"
#include "support/ui_fixture.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

// The form under test: two fields with an option between them, then three
// buttons.  Each place has a row of its own, so the bar's row names it.
enum test_place : int {
  place_name = 0,
  place_option = 1,
  place_note = 2,
  place_ok = 3,
  place_check = 4,
  place_cancel = 5
};
constexpr int place_count = 6;
constexpr int place_rows[place_count] = {4, 6, 8, 10, 12, 14};
constexpr int place_widths[place_count] = {20, 12, 20, 12, 12, 12};
constexpr int field_column = 10;
constexpr int esc_result = 99;
constexpr int button_results[place_count] = {0, 0, 0, 30, 40, 50};

// What the callbacks saw, and what they answer.
struct test_context {
  std::vector<int> buttons;  // places of the on_button calls
  std::vector<int> options;  // places of the on_option calls
  std::vector<int> f1s;      // places of the on_f1 calls
  int refuse_place;          // on_button answers form_stay for this place (-1: none)
  int f1_place;              // on_f1 takes F1 only in this place and puts "PICKED" into its buffer
  char* f1_buffer;
};

int record_button(void* context, int place) {
  test_context* c = static_cast<test_context*>(context);
  c->buttons.push_back(place);
  return place == c->refuse_place ? form_stay : form_leave;
}

void record_option(void* context, int place) { static_cast<test_context*>(context)->options.push_back(place); }

int record_f1(void* context, int place) {
  test_context* c = static_cast<test_context*>(context);
  c->f1s.push_back(place);
  if (place != c->f1_place) return 0;
  std::strcpy(c->f1_buffer, "PICKED");
  return 1;
}

// A form over name and note (field_buffer_size bytes each) with the
// callbacks above; `callbacks` false leaves on_button and on_f1 out.
struct test_form {
  form_place places[place_count];
  test_context context;
  form f;
};

void test_form_init(test_form* t, char* name, char* note, int up_down_leave, bool callbacks) {
  for (int i = 0; i < place_count; ++i) {
    int kind = i == place_option ? form_option : i <= place_note ? form_field : form_button;
    char* buffer = i == place_name ? name : i == place_note ? note : nullptr;
    t->places[i] = {kind, place_rows[i], field_column, place_widths[i], buffer, button_results[i]};
  }
  t->context = {{}, {}, {}, place_check, place_name, name};
  t->f = {t->places,
          place_count,
          esc_result,
          up_down_leave,
          callbacks ? record_button : nullptr,
          record_option,
          callbacks ? record_f1 : nullptr,
          &t->context};
}

// The place whose row holds the highlight bar, checked to be the place's
// own cells; -1 when no place or more than one shows it.
int bar_place_of(const headless_snapshot& shot) {
  int found = -1;
  for (int i = 0; i < place_count; ++i) {
    bool lit = shot.attr_at(place_rows[i], field_column) == screen.attr_bar;
    if (!lit) continue;
    if (found != -1) return -1;
    for (int c = 0; c < 80; ++c) {
      bool inside = c >= field_column && c < field_column + place_widths[i];
      if ((shot.attr_at(place_rows[i], c) == screen.attr_bar) != inside) return -1;
    }
    found = i;
  }
  return found;
}

// The form run by headless_run_steps, which takes a plain function.
test_form* running = nullptr;
int run_result = 0;
void run_test_form() { run_result = form_run(&running->f); }

using form_test = ui_fixture;

TEST_F(form_test, tab_and_shift_tab_visit_the_places_in_order_and_wrap) {
  struct order_case {
    const char* name;
    std::vector<std::string> steps;  // each step is typed where the previous one left the focus
    std::vector<int> focus;          // the place lit before each step
  };
  const order_case cases[] = {
      {"forward", {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Esc"}, {0, 1, 2, 3, 4, 5, 0}},
      {"back", {"ShiftTab", "ShiftTab", "ShiftTab", "ShiftTab", "ShiftTab", "ShiftTab", "Esc"}, {0, 5, 4, 3, 2, 1, 0}},
      {"to and fro over the ends", {"ShiftTab", "Tab", "Tab", "ShiftTab", "Tab Tab Tab", "Esc"}, {0, 5, 0, 1, 0, 3}},
  };
  for (const order_case& c : cases) {
    headless_reset();
    char name[field_buffer_size] = "";
    char note[field_buffer_size] = "";
    test_form t;
    test_form_init(&t, name, note, 0, true);
    running = &t;
    std::vector<headless_snapshot> shots = headless_run_steps(c.steps, run_test_form);
    EXPECT_EQ(run_result, esc_result) << c.name;
    ASSERT_EQ(shots.size(), c.focus.size()) << c.name;
    for (size_t i = 0; i < shots.size(); ++i) EXPECT_EQ(bar_place_of(shots[i]), c.focus[i]) << c.name << ", stop " << i;
    EXPECT_EQ(headless_beeps(), 0) << c.name;
    EXPECT_TRUE(t.context.buttons.empty() && t.context.options.empty()) << c.name;
  }
}

// The cursor waits in the field that has the focus, and only there.
TEST_F(form_test, the_field_editor_runs_in_the_focused_field_only) {
  char name[field_buffer_size] = "";
  char note[field_buffer_size] = "";
  test_form t;
  test_form_init(&t, name, note, 0, true);
  running = &t;
  std::vector<headless_snapshot> shots = headless_run_steps({"\"ab\"", "Tab", "Tab", "Tab", "Esc"}, run_test_form);
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shots[0].cursor_row, place_rows[place_name]);
  EXPECT_EQ(shots[0].cursor_column, field_column);
  EXPECT_EQ(shots[1].cursor_column, field_column + 2);  // after "ab"
  EXPECT_EQ(shots[2].text_at(place_rows[place_name], field_column, 3), "ab ");
  EXPECT_EQ(shots[3].cursor_row, place_rows[place_note]);
  EXPECT_EQ(shots[3].cursor_column, field_column);
  EXPECT_STREQ(name, "ab");
}

TEST_F(form_test, keys_give_results_and_callbacks) {
  struct result_case {
    const char* script;
    int up_down_leave;
    bool callbacks;
    int result;
    const char* name;  // the fields afterwards
    const char* note;
    std::vector<int> buttons;  // on_button calls
    std::vector<int> options;  // on_option calls
    long beeps;
  };
  const result_case cases[] = {
      // Esc from each kind of place; in a field the first Esc after typing only undoes.
      {"Esc", 0, true, esc_result, "OLD", "", {}, {}, 0},
      {"Tab Esc", 0, true, esc_result, "OLD", "", {}, {}, 0},
      {"\"X\" Esc Esc", 0, true, esc_result, "OLD", "", {}, {}, 0},
      {"ShiftTab Esc", 0, true, esc_result, "OLD", "", {}, {}, 0},
      // Enter on each button.
      {"Tab*3 Enter", 0, true, 30, "OLD", "", {place_ok}, {}, 0},
      {"ShiftTab Enter", 0, true, 50, "OLD", "", {place_cancel}, {}, 0},
      {"Tab*4 Enter Enter ShiftTab Enter", 0, true, 30, "OLD", "", {place_check, place_check, place_ok}, {}, 0},
      {"Tab*4 Enter", 0, false, 40, "OLD", "", {}, {}, 0},  // no on_button: a button leaves at once
      // Enter in a field moves on as Tab; on the option it asks the caller and stays.
      {"End \"1\" Enter Enter Tab \"n\" Enter Enter", 0, true, 30, "OLD1", "n", {place_ok}, {place_option}, 0},
      {"Tab Enter Enter Tab Tab Enter", 0, true, 30, "OLD", "", {place_ok}, {place_option, place_option}, 0},
      // Up and Down leave from any place when handed back, beep otherwise.
      {"Up", 1, true, key_up, "OLD", "", {}, {}, 0},
      {"Tab*4 Down", 1, true, key_down, "OLD", "", {}, {}, 0},
      {"Tab Up", 1, true, key_up, "OLD", "", {}, {}, 0},
      {"Up Down Tab*3 Down Enter", 0, true, 30, "OLD", "", {place_ok}, {}, 3},
      // Other keys beep where nothing takes them.
      {"F2 Tab \"x\" Tab F2 \"y\" Tab Enter", 0, true, 30, "OLD", "y", {place_ok}, {}, 3},
  };
  for (const result_case& c : cases) {
    headless_reset();
    char name[field_buffer_size] = "OLD";
    char note[field_buffer_size] = "";
    test_form t;
    test_form_init(&t, name, note, c.up_down_leave, c.callbacks);
    headless_keys(c.script);
    EXPECT_EQ(form_run(&t.f), c.result) << c.script;
    EXPECT_STREQ(name, c.name) << c.script;
    EXPECT_STREQ(note, c.note) << c.script;
    EXPECT_EQ(t.context.buttons, c.buttons) << c.script;
    EXPECT_EQ(t.context.options, c.options) << c.script;
    EXPECT_EQ(headless_beeps(), c.beeps) << c.script;
    EXPECT_EQ(headless_keys_left(), 0) << c.script;
  }
}

// F1 goes to the caller only from a field; it beeps on the option and the
// buttons, in a field the caller does not take it in, and everywhere when
// the form has no F1 callback.
TEST_F(form_test, f1_is_offered_from_fields_only) {
  struct f1_case {
    const char* script;
    bool callbacks;
    std::vector<int> f1s;
    long beeps;
    const char* name;
  };
  const f1_case cases[] = {
      {"F1 Esc", true, {place_name}, 0, "PICKED"},
      {"Tab F1 Esc", true, {}, 1, "OLD"},
      {"Tab Tab F1 Esc", true, {place_note}, 1, "OLD"},
      {"Tab*3 F1 Tab F1 Tab F1 Esc", true, {}, 3, "OLD"},
      {"F1 Esc", false, {}, 1, "OLD"},
  };
  for (const f1_case& c : cases) {
    headless_reset();
    char name[field_buffer_size] = "OLD";
    char note[field_buffer_size] = "";
    test_form t;
    test_form_init(&t, name, note, 0, c.callbacks);
    headless_keys(c.script);
    EXPECT_EQ(form_run(&t.f), esc_result) << c.script;
    EXPECT_EQ(t.context.f1s, c.f1s) << c.script;
    EXPECT_EQ(headless_beeps(), c.beeps) << c.script;
    EXPECT_STREQ(name, c.name) << c.script;
    EXPECT_EQ(headless_keys_left(), 0) << c.script;
  }
}

// The field is edited again after F1, so the text the caller put into its
// buffer shows at once and is kept by the field.
TEST_F(form_test, a_text_put_in_by_f1_shows_in_the_field) {
  char name[field_buffer_size] = "OLD";
  char note[field_buffer_size] = "";
  test_form t;
  test_form_init(&t, name, note, 0, true);
  running = &t;
  std::vector<headless_snapshot> shots = headless_run_steps({"F1", "End \"2\" Tab Tab Tab Enter"}, run_test_form);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].text_at(place_rows[place_name], field_column, 7), "PICKED ");
  EXPECT_EQ(bar_place_of(shots[1]), place_name);
  EXPECT_EQ(run_result, 30);
  EXPECT_STREQ(name, "PICKED2");
}

}  // namespace
