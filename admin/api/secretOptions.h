#pragma once
// The options whose values the admin interface never shows or logs.
// Threading: reentrant.

#include "runtime/text/uniString.h"

// adminpassword, djpassword, djcipher and the endpoint options password and
// kbarauth.
bool isSecretOption(const uniString::utf8& name);
