#pragma once
// The XML documents of the framed metadata messages: class 0x3901 (one
// "song" element with plain children) and class 0x3902 (one element per
// frame id), built from a file name through a pattern, and converted from
// one class to the other. The builders from a container are members of
// metadata.
// Threading: reentrant.

#include "runtime/text/uniString.h"

// A pattern that fails is logged and the title taken from the file name.
uniString::utf8 filenameTo3901Xml(const uniString::utf8& fileName, const uniString::utf8& pattern);
uniString::utf8 filenameTo3902Xml(const uniString::utf8& fileName, const uniString::utf8& pattern,
                                  const uniString::utf8& extra);

// Carry title, artist and album only. Text that is not well-formed XML
// throws the std::runtime_error of the XML parser.
uniString::utf8 convert3902To3901Xml(const uniString::utf8& xml);
uniString::utf8 convert3901To3902Xml(const uniString::utf8& xml);
