#pragma once
// The genre list of "TCON": each entry is a reference that stood in
// parentheses (an ID3v1 genre number or any text) and the text after it.
// Threading: plain values; every function is reentrant.

#include "metadata/model/id3v2Values.h"

#include <vector>

namespace ID3V2
{

struct genreEntry
{
    uniString::utf8 reference;
    uniString::utf8 text;
};

using genreList = std::vector<genreEntry>;

// Replaces value with the entries of every text in turn, for example
// "(17)Rock" or "Rock (live)". Throws std::runtime_error for a text that
// ends inside a reference.
void fromStringList(const fieldList& fields, genreList& value);
// The first non-empty reference; empty when there is none.
uniString::utf8 toString(const genreList& value);
// One name element per entry, its reference in the "v1" attribute.
uniString::utf8 toXMLBody(const genreList& value, const uniString::utf8& name);

} // namespace ID3V2
