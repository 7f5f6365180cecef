#pragma once
// Which playlist files never run a "#!" line by what they are, whoever
// named them: a file named as audio (a DJ's recording is an MP3 or AAC file
// whose bytes came from the network) and any file inside the DJ recordings
// folder (option djbroadcasts). The check looks at the file as opened, so a
// link, a relative name or a move elsewhere under an audio name changes
// nothing.
// Threading: reentrant (reads the configuration).

#include "runtime/text/uniString.h"

#include <cstdio>
#include <string>

// Why the file never runs a "#!" line; empty when it may. path is the name
// it was opened by, file the open stream (null: path alone is looked at).
std::string commandFreeReason(const uniString::utf8& path, std::FILE* file);

// True when the path, with every link resolved, lies in the DJ recordings
// folder or one of its subfolders.
bool insideRecordingsFolder(const std::string& path);
