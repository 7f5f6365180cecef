#pragma once
// Threading: reentrant.

#include "runtime/uniString.h"

// True when the file opens for reading; it is closed again at once.
bool fileIsReadable(const uniString::utf8& path);
