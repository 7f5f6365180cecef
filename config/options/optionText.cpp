/*
 * Turns option values into text and back. Every whole-number type is read through leadingInt, and
 * each specialisation then narrows or casts the clamped result itself. In the other direction the
 * numbers go through streamText, so both directions agree on one plain number format whatever the
 * global C++ locale is.
 */
#include "config/options/optionText.h"

#include <climits>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

std::int32_t leadingInt(const uniString::utf8& text)
{
    const std::string s = text.toStdString();
    const long long value = std::strtoll(s.c_str(), nullptr, 10);
    // strtoll stops at the limits of long long when the digits overflow it, so a number of any
    // length still ends at these clamps: "99999999999" gives 2147483647.
    if (value > INT32_MAX)
    {
        return INT32_MAX;
    }
    if (value < INT32_MIN)
    {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

double leadingDouble(const uniString::utf8& text)
{
    // strtod follows the C locale's decimal point; the process never changes
    // it, and the stream below is imbued explicitly for the other direction.
    const std::string s = text.toStdString();
    return std::strtod(s.c_str(), nullptr);
}

template <> optText optionFromText<optText>(const uniString::utf8& text)
{
    return text;
}

template <> bool optionFromText<bool>(const uniString::utf8& text)
{
    // The clamp comes before the comparison, so "4294967296" is true instead of wrapping to 0.
    return leadingInt(text) != 0;
}

template <> int optionFromText<int>(const uniString::utf8& text)
{
    return leadingInt(text);
}

template <> double optionFromText<double>(const uniString::utf8& text)
{
    return leadingDouble(text);
}

template <> std::uint16_t optionFromText<std::uint16_t>(const uniString::utf8& text)
{
    // Keeps the low 16 bits without a range check: "70000" becomes 4464 and "-1" becomes 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(leadingInt(text)) & 0xFFFFu);
}

template <> std::uint32_t optionFromText<std::uint32_t>(const uniString::utf8& text)
{
    return static_cast<std::uint32_t>(leadingInt(text));
}

template <> outProtocol optionFromText<outProtocol>(const uniString::utf8& text)
{
    return static_cast<outProtocol>(leadingInt(text));
}

namespace
{

template <typename T> uniString::utf8 streamText(const T& value)
{
    std::ostringstream out;
    // With a grouping global locale 8000 could be written as "8,000", which leadingInt would read
    // back as 8.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

} // namespace

uniString::utf8 optionToText(const optText& value)
{
    return value;
}

uniString::utf8 optionToText(bool value)
{
    return value ? "1" : "0";
}

uniString::utf8 optionToText(int value)
{
    return streamText(value);
}

uniString::utf8 optionToText(double value)
{
    return streamText(value);
}

uniString::utf8 optionToText(std::uint16_t value)
{
    return streamText(static_cast<unsigned>(value));
}

uniString::utf8 optionToText(std::uint32_t value)
{
    return streamText(value);
}

uniString::utf8 optionToText(outProtocol value)
{
    return streamText(static_cast<std::int32_t>(value));
}

int mapGetInt(const std::map<uniString::utf8, uniString::utf8>& values, const uniString::utf8& key,
              int defaultValue)
{
    const auto found = values.find(key);
    // A key that is present with empty text gives 0, not defaultValue.
    return found == values.end() ? defaultValue : leadingInt(found->second);
}
