#pragma once
// One line of a config file taken apart: comment or blank, a statement
// without a separator, or a name (with its instance) and a value.
// Threading: reentrant.

#include "runtime/text/uniString.h"

struct configLine
{
    enum class kind
    {
        ignored,
        noSeparator,
        entry
    };

    kind what = kind::ignored;
    // The name as written up to the separator, byte-order mark dropped.
    uniString::utf8 nameText;
    // The part of the name before the first "_", as written.
    uniString::utf8 firstPiece;
    // Trimmed and lower-cased.
    uniString::utf8 name;
    // 1 without "_"; 0 when the suffix is missing or not a number.
    long instance = 1;
    // Trimmed; may be empty.
    uniString::utf8 value;
};

// The line comes without its line end.
configLine parseConfigLine(const uniString::utf8& line);

// True when name=value, written as one line, reads back as the same line: no
// CR, LF or NUL in the value, and short enough for one piece of the reader.
bool fitsOnConfigLine(const uniString::utf8& name, const uniString::utf8& value);
