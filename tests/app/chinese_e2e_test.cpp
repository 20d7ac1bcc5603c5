// End to end in a terminal: the user's terminal as the resident Chinese
// system.  Under zh_TW.UTF-8 (which need not be installed) the screens are
// in Chinese with closed frames at the English frames' columns, Big5
// records read as Chinese characters, 中文 typed becomes its Big5 bytes,
// and Ctrl-Space switches between Chinese and English.  An English locale
// sees English unless QJ7_CHINESE=1.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_dir.h"
#include "support/tmux_session.h"

namespace {

// Columns a row of captured text takes: the CJK characters two, others one.
int display_width(const std::string& text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t code_point = lead;
    int length = 1;
    if (lead >= 0xF0) {
      code_point = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      code_point = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      code_point = lead & 0x1F;
      length = 2;
    }
    for (int k = 1; k < length && i + k < text.size(); ++k) code_point = code_point << 6 | (text[i + k] & 0x3F);
    width += (code_point >= 0x2E80 && code_point <= 0x9FFF) || (code_point >= 0xFF00 && code_point <= 0xFF60) ? 2 : 1;
    i += static_cast<size_t>(length);
  }
  return width;
}

std::string trimmed(const std::string& row) {
  const size_t end = row.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : row.substr(0, end + 1);
}

class chinese_e2e_test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_dir_enter(); }
  void TearDown() override {
    tmux_session_kill(&session_);
    test_dir_leave(&dir_);
  }

  void start(const std::string& lang, const std::vector<std::string>& environment = {}) {
    tmux_session_options options;
    options.command = {QJ7_BINARY};
    options.working_directory = dir_.path;
    options.lang = lang;
    options.environment = environment;
    std::string error;
    ASSERT_TRUE(tmux_session_start(&session_, options, &error)) << error;
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7")) << "the main screen never appeared";
  }
  void keys(const std::vector<std::string>& names) { ASSERT_TRUE(tmux_session_send_keys(&session_, names)); }
  void text(const std::string& typed) { ASSERT_TRUE(tmux_session_send_text(&session_, typed)); }
  std::string screen_dump() {
    std::string all;
    for (const std::string& row : tmux_session_capture(&session_)) all += trimmed(row) + "\n";
    return all;
  }

  // Opens (creates) book.qj7 through the Chinese open dialog.
  void open_book() {
    keys({"Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "筆記檔名：")) << screen_dump();
    text("book.qj7");
    keys({"Enter", "Enter"});
    ASSERT_TRUE(tmux_session_wait_for_text(&session_, "(Y/N)")) << screen_dump();
    text("y");
    ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "(Y/N)")) << screen_dump();
  }

  test_dir dir_;
  tmux_session session_;
};

TEST_F(chinese_e2e_test, the_main_screen_is_in_chinese_with_its_frame_closed_at_the_english_columns) {
  start("zh_TW.UTF-8");
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "雲杉電腦股份有限公司")) << screen_dump();
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "結束")) << screen_dump();
  const std::vector<std::string> screen = tmux_session_capture(&session_);
  // The title lines and the menu at their places.
  EXPECT_NE(screen[6].find("│            雲杉電腦股份有限公司            │"), std::string::npos) << screen[6];
  EXPECT_NE(screen[7].find("│         QJ7 筆記檔維護程式 1.10 版         │"), std::string::npos) << screen[7];
  EXPECT_NE(screen[9].find("│  開啟筆記檔"), std::string::npos) << screen[9];
  EXPECT_NE(screen[18].find("│  結束"), std::string::npos) << screen[18];
  // The frame: corners at columns 17 and 62, as in English; every side row
  // starts at column 17 and ends at column 62 whatever characters it holds.
  EXPECT_EQ(tmux_session_screen_text(screen, 5, 17, 1), "┌");
  std::string top_line;
  for (int i = 0; i < 44; ++i) top_line += "─";
  EXPECT_EQ(tmux_session_screen_text(screen, 5, 18, 44), top_line);
  EXPECT_EQ(tmux_session_screen_text(screen, 5, 62, 1), "┐");
  EXPECT_EQ(tmux_session_screen_text(screen, 8, 17, 1), "├");
  EXPECT_EQ(tmux_session_screen_text(screen, 8, 62, 1), "┤");
  EXPECT_EQ(tmux_session_screen_text(screen, 19, 17, 1), "└");
  EXPECT_EQ(tmux_session_screen_text(screen, 19, 62, 1), "┘");
  for (int row = 6; row <= 18; ++row) {
    if (row == 8) continue;
    const std::string shown = trimmed(screen[static_cast<size_t>(row)]);
    SCOPED_TRACE(shown);
    EXPECT_EQ(shown.substr(0, 17 + 3), std::string(17, ' ') + "│");
    EXPECT_EQ(shown.substr(shown.size() - 3), "│");
    EXPECT_EQ(display_width(shown), 63);
  }
}

TEST_F(chinese_e2e_test, a_big5_record_typed_and_read_in_chinese) {
  // Content in Big5: 中文內容, then an ASCII line.
  test_dir_write_file("big5.txt", "\xa4\xa4\xa4\xe5\xa4\xba\xae\x65\r\nline two\r\n");
  start("zh_TW.UTF-8");
  open_book();

  // 逐一轉換 DOS 檔成筆記檔記錄: the name and remark typed in Chinese.
  keys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "逐一轉換 DOS 檔成筆記檔記錄")) << screen_dump();
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "DOS 檔名：")) << screen_dump();
  text("big5.txt");
  keys({"Enter"});
  text("中文");
  keys({"Enter"});
  text("備註");
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "註    記：備註")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "記 錄 名：中文")) << screen_dump();
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "big5.txt")) << screen_dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "DOS 檔名：")) << screen_dump();

  // The record's name and remark are the Big5 bytes of what was typed.
  const std::string memo = test_dir_read_file("book.qj7");
  EXPECT_NE(memo.find("\xa4\xa4\xa4\xe5"), std::string::npos);
  EXPECT_NE(memo.find("\xb3\xc6\xb5\xf9"), std::string::npos);

  // The information screen shows them as Chinese characters.
  keys({"Up", "Up", "Up", "Up", "Up", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "記 錄 名 稱 ：中文")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "註 記 內 容 ：備註")) << screen_dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "記 錄 名 稱 ：")) << screen_dump();

  // The viewer of the delete card shows the content.
  keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "《 觀  看 》")) << screen_dump();
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "│ 中文內容")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "│ line two")) << screen_dump();
}

TEST_F(chinese_e2e_test, ctrl_space_switches_to_english_and_back) {
  start("zh_TW.UTF-8");
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "開啟筆記檔")) << screen_dump();
  ASSERT_TRUE(tmux_session_send_bytes(&session_, std::string(1, '\0')));
  // The screen's own bytes stay; shown in English mode they are code page
  // 437 symbols, and the next dialog is English.
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "開啟筆記檔")) << screen_dump();
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, " Open MemoFile ")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "MemoFile:")) << screen_dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "MemoFile:")) << screen_dump();
  ASSERT_TRUE(tmux_session_send_bytes(&session_, std::string(1, '\0')));
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "筆記檔名：")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "《 確  定 》")) << screen_dump();
}

TEST_F(chinese_e2e_test, an_english_locale_stays_english_unless_asked) {
  start("en_US.UTF-8");
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10")) << screen_dump();
  EXPECT_TRUE(tmux_session_wait_for_text(&session_, "Open MemoFile")) << screen_dump();
  // Ctrl-Space is no key here: the menu stays in English.
  ASSERT_TRUE(tmux_session_send_bytes(&session_, std::string(1, '\0')));
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "MemoFile:")) << screen_dump();
  tmux_session_kill(&session_);
  session_ = tmux_session{};

  start("en_US.UTF-8", {"QJ7_CHINESE=1"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "雲杉電腦股份有限公司")) << screen_dump();
  tmux_session_kill(&session_);
  session_ = tmux_session{};

  start("zh_TW.UTF-8", {"QJ7_CHINESE=0"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "QJ7 MEMOFILE MAINTAIN PROGRAM")) << screen_dump();
}

// A terminal whose locale is Big5 (zh_TW.BIG5, generated for the test into
// its own folder: no generated locale is needed beforehand).  What such a
// terminal shows is its bytes, which tmux does not read as Big5; the bytes
// the program writes are taken from tmux's copy of its output, and the
// keys are sent as the terminal sends them, Big5 bytes.
TEST_F(chinese_e2e_test, a_big5_terminal_gets_and_sends_the_stored_bytes) {
  const std::string locales = dir_.path + "/locales";
  std::filesystem::create_directory(locales);
  const tmux_session_process_result made =
      tmux_session_run_process({"localedef", "-i", "zh_TW", "-f", "BIG5", locales + "/zh_TW.BIG5"}, "", {});
  if (!made.finished || !std::filesystem::exists(locales + "/zh_TW.BIG5/LC_CTYPE")) {
    GTEST_SKIP() << "localedef cannot make the zh_TW.BIG5 locale here (Debian's locales package has its "
                    "sources): status "
                 << made.status << ": " << made.err;
  }
  test_dir_write_file("plain.txt", "line one\r\n");
  start("zh_TW.BIG5", {"LOCPATH=" + locales});

  // From here on tmux keeps a copy of every byte the program writes.
  const std::string output = tmux_session_path(&session_, "output.bin");
  ASSERT_TRUE(tmux_session_command(&session_, {"pipe-pane", "-O", "-t", "qj7", "cat > '" + output + "'"}));
  // Ctrl-Space twice: the whole screen is drawn again in English and then
  // in Chinese, which the copy holds.
  ASSERT_TRUE(tmux_session_send_bytes(&session_, std::string(1, '\0')));
  ASSERT_TRUE(tmux_session_send_bytes(&session_, std::string(1, '\0')));
  // The title lines, the menu and the frame's top line, as the catalogue
  // holds them: Big5, not converted to anything else.
  const char* const big5_texts[] = {
      "\xb6\xb3\xa7\xfc\xb9\x71\xb8\xa3\xaa\xd1\xa5\xf7\xa6\xb3\xad\xad\xa4\xbd\xa5\x71",  // 雲杉電腦股份有限公司
      "\xb5\xa7\xb0\x4f\xc0\xc9\xba\xfb\xc5\x40\xb5\x7b\xa6\xa1",                  // 筆記檔維護程式
      "\xb6\x7d\xb1\xd2\xb5\xa7\xb0\x4f\xc0\xc9",                                  // 開啟筆記檔
      "\xb5\xb2\xa7\xf4",                                                      // 結束
  };
  for (const char* text : big5_texts) {
    EXPECT_TRUE(tmux_session_wait_for_file_text(output, text)) << "not sent as its bytes: " << text;
  }
  std::string top_line = "\xa2\x7a";
  for (int i = 0; i < 21; ++i) top_line += "\xa2\x77";
  top_line += "\xa2\x7b";
  EXPECT_TRUE(tmux_session_wait_for_file_text(output, top_line)) << "the frame's top line";
  bool exists = false;
  const std::string sent = test_dir_read_file(output, &exists);
  ASSERT_TRUE(exists);
  EXPECT_EQ(sent.find("雲杉"), std::string::npos) << "UTF-8 sent to a Big5 terminal";

  // 中文 typed as the terminal sends it, A4 A4 A4 E5, into the record name
  // of an import: shown as those bytes and stored as them.
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "\xb5\xa7\xb0\x4f\xc0\xc9\xa6\x57\xa1\x47"));  // 筆記檔名：
  text("book.qj7");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_text(&session_, "(Y/N)")) << screen_dump();
  text("y");
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "(Y/N)")) << screen_dump();
  keys({"Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "DOS \xc0\xc9\xa6\x57\xa1\x47"));  // DOS 檔名：
  text("plain.txt");
  keys({"Enter"});
  ASSERT_TRUE(tmux_session_send_bytes(&session_, "\xa4\xa4\xa4\xe5"));
  // The field shows what was typed: the editor got two characters.
  ASSERT_TRUE(tmux_session_wait_for_file_text(output, "\xa4\xa4\xa4\xe5"));
  keys({"Enter"});
  text("x");
  keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "plain.txt")) << screen_dump();
  keys({"Escape"});
  ASSERT_TRUE(tmux_session_wait_for_no_text(&session_, "book.qj7")) << screen_dump();
  const std::string memo = test_dir_read_file("book.qj7");
  EXPECT_NE(memo.find("\xa4\xa4\xa4\xe5"), std::string::npos) << "the record name's bytes";
}

TEST_F(chinese_e2e_test, the_commands_speak_the_terminals_language_too) {
  struct command_case {
    std::vector<std::string> environment;
    std::string message;
  };
  const command_case cases[] = {
      {{"LANG=zh_TW.UTF-8"}, "qj7memo: missing.qj7: 檔案不存在"},
      {{"LANG=en_US.UTF-8"}, "qj7memo: missing.qj7: File Not Found"},
      {{"LANG=en_US.UTF-8", "QJ7_CHINESE=1"}, "qj7memo: missing.qj7: 檔案不存在"},
  };
  test_dir_write_file("stdin.txt", "");
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.environment.back());
    std::vector<std::string> environment = c.environment;
    environment.push_back("LC_ALL=");
    environment.push_back("LC_MESSAGES=");
    const tmux_session_process_result r =
        tmux_session_run_process({QJ7_BINARY, "info", "missing.qj7"}, "stdin.txt", environment);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
