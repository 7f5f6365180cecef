#pragma once
// Owns one expat parser.
// Threading: one thread at a time per parser.

#include <expat.h>

class expatParser
{
public:
    // Lets expat take the document's own encoding; throws std::bad_alloc
    // when no parser can be made.
    expatParser();
    ~expatParser();
    expatParser(expatParser&& other) noexcept;
    expatParser& operator=(expatParser&& other) noexcept;
    expatParser(const expatParser&) = delete;
    expatParser& operator=(const expatParser&) = delete;

    XML_Parser get() const noexcept { return m_parser; }

private:
    XML_Parser m_parser;
};
