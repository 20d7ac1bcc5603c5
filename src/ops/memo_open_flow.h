// Opening a memo file the way the user asks for it: the checks, the
// question for a new file and the notice while the directory loads.
#pragma once

// The whole " Open MemoFile " flow for `path` (at most 100 bytes; longer
// shows error box message_cannot_open and changes nothing):
//  - a name that exists but is not a memo file (shorter than 4 bytes, wrong
//    tag, or a directory, FIFO or device) shows error box message_not_memo_file; nothing changes;
//  - a name that exists but cannot be read shows error box message_cannot_open; nothing changes;
//  - a missing name asks question message_open_new_file; No changes nothing; Yes creates the
//    file (memo_create, which never empties or replaces a file: one that another copy made
//    under the name meanwhile is opened as it is) and opens it;
//  - "Working !" stands while memo_open runs; on success memo.path = path.
// After a failure memo.fd is as memo_open leaves it (see there).
void memo_open_or_create(const char* path);
