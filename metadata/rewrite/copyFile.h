#pragma once
// Copies the bytes of one file over another in place, so the destination
// keeps its directory entry, owner and mode.
// Threading: reentrant.

#include "runtime/text/uniString.h"

// Throws std::runtime_error "copyFile could not open file " + name,
// "copyFile I/O error reading file " + source or
// "copyFile I/O error writing file " + destination.
void copyFile(const uniString::utf8& source, const uniString::utf8& destination);
