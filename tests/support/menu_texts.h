// The main menu's ten entries as the English screen shows them: what the
// menu tests expect to read, each in its own row.
#pragma once

inline constexpr const char* menu_entry_texts[10] = {
    " Open MemoFile ",
    " Display MemoFile Information ",
    " Condense MemoFile ",
    " Delete Memo Record ",
    " Transfer MemoFile To DOS File ",
    " Transfer MemoFile To DOS File ( Batch ) ",
    " Transfer DOS File To MemoFile ",
    " Transfer DOS File To MemoFile ( Batch ) ",
    " Print Record's Name & Mark Contents ",
    " Exit",
};
