#pragma once
// What each option of the option table does, in a sentence or two for the
// operator's reference (docs/options.md). Threading: immutable.

#include "runtime/text/uniString.h"

// Empty for a name the table of descriptions lacks.
const char* optionDescription(const uniString::utf8& name);
