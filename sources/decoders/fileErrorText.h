#pragma once

#include "runtime/text/uniString.h"

#include <string>

// The text of a failure to read the file at path, with the file named after
// it in parentheses unless the text names it already: the operator learns
// which playlist entry it was, and the decoder's own words stay as they are.
std::string namingFile(const std::string& what, const uniString::utf8& path);
