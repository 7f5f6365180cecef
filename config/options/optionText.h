#pragma once
// Text forms of option values and their conversion back: text unchanged,
// bool "1"/"0", integers in decimal, doubles with 6 significant digits.
// Conversion never fails: numbers are read as far as they go, anything else
// reads as 0. Threading: reentrant.

#include "runtime/text/uniString.h"

#include <cstdint>
#include <map>

// The text type of text options.
using optText = uniString::utf8;

// The output protocol of an endpoint. Any number read from a config file is
// kept, so values outside the three named ones occur.
enum class outProtocol : std::int32_t
{
    calyxtone1 = 1,
    kbar20 = 2,
    kbar21 = 3
};

// Leading white space skipped, then an optional sign and digits; the result
// is clamped to the 32-bit signed range.
std::int32_t leadingInt(const uniString::utf8& text);
// As strtod in the C locale; 0 when the text does not begin with a number.
double leadingDouble(const uniString::utf8& text);

template <typename T> T optionFromText(const uniString::utf8& text);
template <> optText optionFromText<optText>(const uniString::utf8& text);
template <> bool optionFromText<bool>(const uniString::utf8& text);
template <> int optionFromText<int>(const uniString::utf8& text);
template <> double optionFromText<double>(const uniString::utf8& text);
template <> std::uint16_t optionFromText<std::uint16_t>(const uniString::utf8& text);
template <> std::uint32_t optionFromText<std::uint32_t>(const uniString::utf8& text);
template <> outProtocol optionFromText<outProtocol>(const uniString::utf8& text);

uniString::utf8 optionToText(const optText& value);
uniString::utf8 optionToText(bool value);
uniString::utf8 optionToText(int value);
uniString::utf8 optionToText(double value);
uniString::utf8 optionToText(std::uint16_t value);
uniString::utf8 optionToText(std::uint32_t value);
uniString::utf8 optionToText(outProtocol value);

// The conversions of a config value, for callers that read option-like text
// (the admin interface's endpoint operation).
template <typename T> T stringToValue(const uniString::utf8& text)
{
    return optionFromText<T>(text);
}

// The key's value read as a number, or the default when the key is absent.
int mapGetInt(const std::map<uniString::utf8, uniString::utf8>& values, const uniString::utf8& key,
              int defaultValue);
