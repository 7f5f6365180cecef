#pragma once
// Building blocks of the XML that metadata values print: elements with
// escaped content and optional attributes, written without white space.
// Threading: reentrant; the shared bracket texts are guarded statics.

#include "runtime/text/uniString.h"

#include <initializer_list>

namespace xmlElements
{

// Written only when value is not empty.
struct attribute
{
    const char* name;
    const uniString::utf8& value;
};

const uniString::utf8& openBracket();  // "<"
const uniString::utf8& closeBracket(); // ">"
const uniString::utf8& endBracket();   // "</"

// "<" name attributes ">" escaped content "</" name ">"; the name is
// inserted as it stands.
uniString::utf8 element(const uniString::utf8& name, const uniString::utf8& content,
                        std::initializer_list<attribute> attributes = {});
// The same with content that is already XML and is not escaped again.
uniString::utf8 elementWithMarkup(const uniString::utf8& name, const uniString::utf8& markup);

} // namespace xmlElements
