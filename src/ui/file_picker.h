// The file and directory picker offered by F1 in file-name fields.
#pragma once

// Let the user choose a file: on a choice buffer receives its name (base
// name, dot, extension); on Esc it keeps its text.  Mode 1 offers only memo
// files, mode 0 everything but memo files.
void pick_file(char* buffer, int mode);
