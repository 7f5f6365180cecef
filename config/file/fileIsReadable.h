#pragma once
// Threading: reentrant.

#include "runtime/text/uniString.h"

// True when the file opens for reading; it is closed again at once.
bool fileIsReadable(const uniString::utf8& path);
