/*
 * Parses a timestamp from left to right into its six parts and writes it back as text or XML. One
 * index, the state, selects the current part in both tables and moves on at each separator, so the
 * parts are filled without gaps. Digits are kept as text and checked for count, not for range.
 */
#include "metadata/model/id3v2Timestamp.h"

#include "metadata/model/xmlElements.h"

#include <stdexcept>
#include <string>

namespace ID3V2
{

namespace
{

struct timestampPart
{
    const char* name;        // in error texts and as the XML element
    const char* capitalised; // at the start of error texts
    std::size_t maxDigits;
    char separator; // ends this part and starts the next; 0 for the last
};

constexpr timestampPart parts[] = {
    {"year", "Year", 4, '-'}, {"month", "Month", 2, '-'},   {"day", "Day", 2, 'T'},
    {"hour", "Hour", 2, ':'}, {"minute", "Minute", 2, ':'}, {"second", "Second", 2, 0},
};
constexpr std::size_t partCount = sizeof(parts) / sizeof(parts[0]);

// Runs parallel to parts: the same index must name the same part in both. An entry added only to
// parts would leave a null member pointer here.
constexpr uniString::utf8 timestamp_t::*members[partCount] = {
    &timestamp_t::year, &timestamp_t::month,  &timestamp_t::day,
    &timestamp_t::hour, &timestamp_t::minute, &timestamp_t::second,
};

std::runtime_error partError(std::size_t state, const char* what)
{
    return std::runtime_error(std::string(parts[state].capitalised) + what);
}

// For "2011-07" the "-" stores 2011 as the year and moves to the month, which the end of the text
// stores as 07. Parts stored before an error stay in value.
void parseTimestamp(const uniString::utf8& text, timestamp_t& value)
{
    std::size_t state = 0;
    uniString::utf8 accumulator;
    for (unsigned char byte : text)
    {
        const timestampPart& part = parts[state];
        if (byte >= '0' && byte <= '9')
        {
            if (accumulator.size() == part.maxDigits)
                throw partError(state, " has too many digits");
            accumulator += byte;
            continue;
        }
        // The last part has no separator, so a non-digit after the seconds throws and state never
        // runs past the tables.
        if (part.separator == 0 || byte != static_cast<unsigned char>(part.separator))
            throw std::runtime_error(std::string("Unexpected character while processing ") + part.name);
        if (state == 0 && accumulator.size() != 4)
            throw std::runtime_error("Year has the wrong digit count");
        if (accumulator.empty())
            throw std::runtime_error(std::string("No digits for ") + part.name);
        value.*members[state] = accumulator;
        accumulator.clear();
        ++state;
    }
    // Covers an empty text, and also a trailing separator: "2011-" is accepted as the year alone.
    if (accumulator.empty())
        return;
    if (state == 0 && accumulator.size() != 4)
        throw std::runtime_error("Wrong digit count for year");
    value.*members[state] = accumulator;
}

} // namespace

uniString::utf8 timestamp_t::toString() const
{
    // Each lead equals the separator of the part before it in parts, so the two must change
    // together.
    static constexpr const char* leads[] = {"", "-", "-", "T", ":", ":"};
    uniString::utf8 text;
    for (std::size_t state = 0; state < partCount; ++state)
    {
        const uniString::utf8& field = this->*members[state];
        if (field.empty())
            break;
        text += leads[state];
        text += field;
    }
    return text;
}

uniString::utf8 timestamp_t::toXMLBody(const uniString::utf8& name) const
{
    if (year.empty())
        return {};
    uniString::utf8 markup;
    for (std::size_t state = 0; state < partCount; ++state)
    {
        const uniString::utf8& field = this->*members[state];
        // Unlike toString, this skips an empty part and goes on to later ones.
        if (!field.empty())
            markup += xmlElements::element(parts[state].name, field);
    }
    return xmlElements::elementWithMarkup(name, markup);
}

void fromStringList(const fieldList& fields, timestamp_t& value)
{
    if (!fields.empty())
        parseTimestamp(fields[0], value);
}

} // namespace ID3V2
