/*
 * Ties the lifetime of an expat parser to one owning object.
 */
#include "runtime/xml/expatParser.h"

#include <new>
#include <utility>

expatParser::expatParser() : m_parser(XML_ParserCreate(nullptr))
{
    if (m_parser == nullptr)
        throw std::bad_alloc();
}

expatParser::~expatParser()
{
    if (m_parser != nullptr)
        XML_ParserFree(m_parser);
}

// The source is left with a null parser, so its destructor frees nothing.
expatParser::expatParser(expatParser&& other) noexcept : m_parser(std::exchange(other.m_parser, nullptr)) {}

expatParser& expatParser::operator=(expatParser&& other) noexcept
{
    if (this != &other)
    {
        // The parser held so far must be freed before its pointer is overwritten.
        if (m_parser != nullptr)
            XML_ParserFree(m_parser);
        m_parser = std::exchange(other.m_parser, nullptr);
    }
    return *this;
}
