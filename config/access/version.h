#pragma once
// The program's version and name texts.
// Threading: safe from any thread (built once on first use).

#include "runtime/text/uniString.h"

// "2.0.0.51"
uniString::utf8 getVersionString();
// "mirolane"
const uniString::utf8& getProgramName();
// An extra banner line; empty.
uniString::utf8 getBannerExtra();
