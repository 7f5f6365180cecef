#pragma once
// The URL-encoded form of an API request body, decoded into its parameters.
// Threading: reentrant.

#include "runtime/text/uniString.h"

#include <map>
#include <string>

// Parameter name to value, ordered byte-wise.
using apiParameters = std::map<uniString::utf8, uniString::utf8>;

// Splits the body at "&" and each piece at "=" (empty pieces and parts are
// dropped; a name alone gets an empty value), percent-decodes both sides
// ("+" is a blank). False at the first piece that has more than two parts,
// none at all, a bad escape or a NUL byte (%00) in its name or value
// (badPiece then holds it), or whose decoded name came before (badPiece is
// then "repeated parameter " + the name); parameters holds the pieces
// before it.
bool parseApiForm(const std::string& body, apiParameters& parameters, std::string& badPiece);

// The value, or an empty text when the name is absent; the map is unchanged.
uniString::utf8 getParam(const apiParameters& parameters, const uniString::utf8& name);
