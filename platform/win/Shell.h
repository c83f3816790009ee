// The shell's "open" of a document: the desktop's associated program shows the file.
#pragma once
#include <string>

#include "platform/win/WinTypes.h"

constexpr INT SW_HIDE = 0;
constexpr INT SW_SHOWNORMAL = 1;

// Results of 32 or below are errors.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// Opens AFile (relative to ADirectory when that is given and the name is relative) with xdg-open, found on
// PATH, started in ADirectory. Only the "open" verb (or none) is known; a document takes no parameters, so
// AParameters is not used. The file name reaches the program as one argument, never through a command
// interpreter. The owner window and the show command have no meaning here. Answers a value above 32 once
// the program has started; a lack of memory answers SE_ERR_OOM, and nothing raises.
intptr_t ShellExecuteW(void *AOwner, const std::string &AOperation, const std::string &AFile,
                       const std::string &AParameters, const std::string &ADirectory, INT AShowCmd);
