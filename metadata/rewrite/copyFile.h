#pragma once
// Copies a scratch file's bytes over the file a tag writer rewrites, in
// place, so the file keeps its inode, owner and mode.
// Threading: reentrant.

#include "metadata/rewrite/tagFileRewrite.h"

// Throws std::runtime_error "copyFile I/O error reading file " + the scratch
// file's name or "copyFile I/O error writing file " + destination's.
void copyFile(tagTempFile& source, tagFile& destination);
