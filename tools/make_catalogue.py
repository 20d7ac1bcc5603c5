#!/usr/bin/env python3
"""Generates the two message tables of src/env/message_catalogue.cpp.

Each message is written once below as Unicode text, in English and in
Chinese.  The English table is encoded in code page 437, the Chinese one in
Big5; each text is followed by its NUL, back to back in message order.  The
result is printed as two C++ array definitions with each message's number
and English text as a comment.

    python3 tools/make_catalogue.py            print the tables
    python3 tools/make_catalogue.py --write F  replace the tables in F
                                               (between the marker lines)
    python3 tools/make_catalogue.py --check F  exit 1 when F differs

Before anything is written the script checks every text's byte count and
the exact bytes of the frame pieces and the separator line, so that a
change of codec or a slip in editing a text cannot go unnoticed.
"""

import sys

BEGIN_MARK = "// ---- generated message tables: begin (tools/make_catalogue.py) ----"
END_MARK = "// ---- generated message tables: end ----"

# (English text, its byte count, Chinese text, its byte count), by number.
TEXTS = [
    ('        WB INFORMATION CORPORATION', 34, '           雲杉電腦股份有限公司', 31),  # 0
    (' QJ7 MEMOFILE MAINTAIN PROGRAM   VER 1.10', 41, '        QJ7 筆記檔維護程式 1.10 版', 34),  # 1
    ("├" + "─" * 44 + "┤", 46, "├" + "─" * 21 + "┤", 46),  # 2
    (' Open MemoFile ', 15, ' 開啟筆記檔 ', 12),  # 3
    (' Display MemoFile Information ', 30, ' 查詢筆記檔訊息 ', 16),  # 4
    (' Condense MemoFile ', 19, ' 壓縮筆記檔資料 ', 16),  # 5
    (' Delete Memo Record ', 20, ' 刪除筆記檔記錄 ', 16),  # 6
    (' Transfer MemoFile To DOS File ', 31, ' 逐一轉換筆記檔記錄成 DOS 檔', 28),  # 7
    (' Transfer MemoFile To DOS File ( Batch ) ', 41, ' 批次轉換筆記檔記錄成 DOS 檔', 28),  # 8
    (' Transfer DOS File To MemoFile ', 31, ' 逐一轉換 DOS 檔成筆記檔記錄', 28),  # 9
    (' Transfer DOS File To MemoFile ( Batch ) ', 41, ' 批次轉換 DOS 檔成筆記檔記錄', 28),  # 10
    (" Print Record's Name & Mark Contents ", 37, ' 列印筆記檔記錄名稱及註記內容 ', 30),  # 11
    (' Exit', 5, ' 結束', 5),  # 12
    ('< Press any key to continue >', 29, '《請按任意鍵繼續》', 18),  # 13
    ('This file is not QJ7 memo file !', 32, '此檔不是 QJ7 的筆記檔 !', 23),  # 14
    ('Do you want to open this file ? (Y/N)', 37, '新檔 -- 是否真的要開啟此筆記檔 ? (Y/N)', 38),  # 15
    ('Memory not enough or disk full !', 32, '記憶體不夠或磁碟容量不足 !', 26),  # 16
    ('Run short of memory', 19, '主機記憶體不足', 14),  # 17
    ('Disk read error.', 16, '磁碟讀取錯誤 !', 14),  # 18
    ('┌─', 2, '┌', 2),  # 19
    ('─┐', 2, '┐', 2),  # 20
    ('└─', 2, '└', 2),  # 21
    ('─┘', 2, '┘', 2),  # 22
    ('│ ', 2, '│', 2),  # 23
    (' │', 2, '│', 2),  # 24
    ('──', 2, '─', 2),  # 25
    ('Printer not ready -- Continue ? (Y/N)', 37, '印表機沒準備好 -- 是否繼續? (Y/N)', 33),  # 26
    ('Record  Name                      Remark', 40, '記 錄 名 稱                 註              記', 46),  # 27
    ('No Record', 9, '沒有記錄', 8),  # 28
    ('<  Enter   >', 12, '《 確  定 》', 12),  # 29
    ('<  Cancel  >', 12, '《 取  消 》', 12),  # 30
    ('<   View   >', 12, '《 觀  看 》', 12),  # 31
    ('QJ7 Memo file not open.', 23, 'QJ7 的筆記檔沒有開啟。', 22),  # 32
    ('File can not open.', 18, '檔案無法開啟。', 14),  # 33
    ('Disk read error.', 16, '磁碟機讀寫錯誤。', 16),  # 34
    ('Working !', 9, '工作中 !', 8),  # 35
    ('MemoFile:', 9, '筆記檔名：', 10),  # 36
    ('Record  :', 9, '記 錄 名：', 10),  # 37
    ('Remark  :', 9, '註    記：', 10),  # 38
    ('FileName:', 9, 'DOS 檔名：', 10),  # 39
    ('Delete Remark', 13, '刪除註記內容', 12),  # 40
    ('Preserve Remark', 15, '保留註記內容', 12),  # 41
    ('File existing -- Recover save ? (Y/N)', 37, '檔案已存在，是否要覆蓋寫入 ? (Y/N)', 34),  # 42
    (' Up:Prev  Down:Next  Esc:Exit ', 30, ' Up:上筆  Down:下筆  Esc:結束 ', 30),  # 43
    ('File Not Found', 14, '檔案不存在', 10),  # 44
    ('BatchFileName:', 14, '批次檔名：', 10),  # 45
    ('Record existing -- Recover save ? (Y/N)', 39, '記錄已存在，是否要覆蓋寫入 ? (Y/N)', 34),  # 46
    ('Set Output Data to:', 19, '選擇資料輸出介面 ：', 19),  # 47
    ('Disk', 4, '磁碟機', 6),  # 48
    ('Printer', 7, '印表機', 6),  # 49
    ('Set Data Sort Mode:', 19, '選擇資料排序模式 ：', 19),  # 50
    ('Ascending', 9, '升冪', 4),  # 51
    ('Descending', 10, '降冪', 4),  # 52
    (' Up/Down/Left/Right/PgUp/PgDn ', 30, ' 上/下鍵/左鍵/右鍵 /上頁/下頁 ', 30),  # 53
    ('MemoFile Name:', 14, '筆 記 檔 名 ：', 14),  # 54
    ('Building Date:', 14, '建 檔 日 期 ：', 14),  # 55
    ('Record Amount:', 14, '記 錄 總 數 ：', 14),  # 56
    ('Sort  Method :', 14, '排 序 方 式 ：', 14),  # 57
    ('Use DiskSpace:', 14, '所佔磁碟空間：', 14),  # 58
    ('Efficiency   :', 14, '資料之有效率：', 14),  # 59
    ('Current Path :', 14, '目前所在路徑：', 14),  # 60
    ('FreeDiskSpace:', 14, '磁碟剩餘空間：', 14),  # 61
    ('Record Name  :', 14, '記 錄 名 稱 ：', 14),  # 62
    ('RemarkContent:', 14, '註 記 內 容 ：', 14),  # 63
    ('Use MemoSpace:', 14, '所 佔 空 間 ：', 14),  # 64
    ('Record Not Found.', 17, '記錄不存在', 10),  # 65
    (' Output Data ', 13, ' 寫出資料 ', 10),  # 66
    ('%3ld of %3ld .. Compress Record %s', 34, '%3ld of %3ld .. 壓縮記錄 %s', 27),  # 67
    ('SetParam:', 9, '選擇參數：', 10),  # 68
    ('Parameter Error !', 17, '參數錯誤 !', 10),  # 69
    (' F1 List File & Path ', 21, ' F1  列示檔名及路徑 ', 20),  # 70
    ('File Type Error !', 17, '檔案格式錯鋘 !', 14),  # 71
    ('Transfer %s ', 12, '轉換 %s 中', 10),  # 72
    ('', 0, '', 0),  # 73
]

# Frame pieces 19 to 25 and the separator line 2 are fixed byte pairs of the
# box-drawing characters of each code; their roles name them in comments.
FIXED_BYTES = {
    2: (bytes([0xC3]) + bytes([0xC4]) * 44 + bytes([0xB4]),
        bytes([0xA2, 0x75]) + bytes([0xA2, 0x77]) * 21 + bytes([0xA2, 0x74])),
    19: (bytes([0xDA, 0xC4]), bytes([0xA2, 0x7A])),
    20: (bytes([0xC4, 0xBF]), bytes([0xA2, 0x7B])),
    21: (bytes([0xC0, 0xC4]), bytes([0xA2, 0x7C])),
    22: (bytes([0xC4, 0xD9]), bytes([0xA2, 0x7D])),
    23: (bytes([0xB3, 0x20]), bytes([0xA2, 0x78])),
    24: (bytes([0x20, 0xB3]), bytes([0xA2, 0x78])),
    25: (bytes([0xC4, 0xC4]), bytes([0xA2, 0x77])),
}
ROLES = {
    2: "separator line",
    19: "frame: top-left corner",
    20: "frame: top-right corner",
    21: "frame: bottom-left corner",
    22: "frame: bottom-right corner",
    23: "frame: left side",
    24: "frame: right side",
    25: "frame: horizontal line",
}

ENGLISH_TABLE_SIZE = 1422
CHINESE_TABLE_SIZE = 1257
BYTES_PER_LINE = 12


def encode_all():
    """The encoded texts of both languages, checked; exits on a mismatch."""
    if len(TEXTS) != 74:
        sys.exit("expected 74 messages, have %d" % len(TEXTS))
    english, chinese = [], []
    for number, (e_text, e_count, c_text, c_count) in enumerate(TEXTS):
        e_bytes = e_text.encode("cp437")
        c_bytes = c_text.encode("big5")
        if len(e_bytes) != e_count or len(c_bytes) != c_count:
            sys.exit("message %d: %d/%d bytes, expected %d/%d"
                     % (number, len(e_bytes), len(c_bytes), e_count, c_count))
        if number in FIXED_BYTES and (e_bytes, c_bytes) != FIXED_BYTES[number]:
            sys.exit("message %d: codec gave %s / %s"
                     % (number, e_bytes.hex(" "), c_bytes.hex(" ")))
        english.append(e_bytes)
        chinese.append(c_bytes)
    if english[73] or chinese[73]:
        sys.exit("message 73 must be empty")
    return english, chinese


def label(number):
    if number in ROLES:
        return ROLES[number]
    if number == 73:
        return "(empty: closes the table)"
    text = TEXTS[number][0]
    assert text.isascii()
    return '"%s"' % text


def array_lines(name, texts, total):
    out = ["// %d bytes: 74 NUL-terminated texts back to back." % total,
           "const unsigned char %s[] = {" % name]
    for number, data in enumerate(texts):
        out.append("    // %d %s" % (number, label(number)))
        row = list(data) + [0]
        for start in range(0, len(row), BYTES_PER_LINE):
            piece = row[start:start + BYTES_PER_LINE]
            out.append("    " + " ".join("0x%02X," % b for b in piece))
    out.append("};")
    return out


def generate():
    english, chinese = encode_all()
    e_total = sum(len(t) + 1 for t in english)
    c_total = sum(len(t) + 1 for t in chinese)
    if e_total != ENGLISH_TABLE_SIZE or c_total != CHINESE_TABLE_SIZE:
        sys.exit("table sizes %d/%d, expected %d/%d"
                 % (e_total, c_total, ENGLISH_TABLE_SIZE, CHINESE_TABLE_SIZE))
    lines = [BEGIN_MARK, "", "// English, code page 437."]
    lines += array_lines("message_table_english", english, e_total)
    lines += ["", "// Chinese, Big5 (comments give the English text of the same number)."]
    lines += array_lines("message_table_chinese", chinese, c_total)
    lines += ["", END_MARK]
    return "\n".join(lines) + "\n"


def spliced(path, block):
    with open(path, encoding="ascii") as f:
        source = f.read()
    begin = source.find(BEGIN_MARK)
    end = source.find(END_MARK)
    if begin < 0 or end < begin:
        sys.exit("%s: marker lines not found" % path)
    end += len(END_MARK) + 1
    return source, source[:begin] + block + source[end:]


def main(argv):
    block = generate()
    if len(argv) == 1:
        sys.stdout.write(block)
        return 0
    if len(argv) == 3 and argv[1] in ("--write", "--check"):
        old, new = spliced(argv[2], block)
        if argv[1] == "--check":
            return 0 if old == new else 1
        with open(argv[2], "w", encoding="ascii") as f:
            f.write(new)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
