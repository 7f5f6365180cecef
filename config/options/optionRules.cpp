/*
 * Decides whether a text may become an option's value, in a strict and a lenient way. valueProblem
 * is the strict check and returns a reason or an empty string; storedValueProblem runs it first
 * and then asks whether the value survives a trip through a config line. leadingValue is the
 * fallback for config-file texts the strict check turned down: it cuts out the number at the front
 * and holds it to the same rules. The functions share no state of their own, and the options'
 * limits reach them only through optionRules.
 */
#include "config/options/optionRules.h"

#include "config/file/configLine.h"
#include "runtime/text/utf8Check.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

// An optional sign and decimal digits, nothing else.
bool readWholeNumber(const std::string& text, std::int64_t& value)
{
    // A sign is skipped only when something follows it, so a lone "-" stays in the text and fails
    // the digit test below.
    std::size_t i = (text.size() > 1 && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Eighteen digits always fit in an int64_t, whose largest value has nineteen, so strtoll
    // cannot overflow here. Leading zeros count too: nineteen characters of "0...01" are refused
    // although the number is 1.
    if (i == text.size() || text.size() - i > 18)
    {
        return false;
    }
    for (std::size_t j = i; j < text.size(); ++j)
    {
        if (text[j] < '0' || text[j] > '9')
        {
            return false;
        }
    }
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Accepts the text only if strtod consumes all of it. The decimal point strtod expects comes from
// the C locale in force, so "1.5" passes only where that is a point.
bool isFiniteNumber(const std::string& text)
{
    // strtod would skip leading white space by itself, so " 5" has to be refused here. The cast
    // matters because isspace is undefined for negative values, which bytes of non-ASCII text can
    // be where char is signed.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old error would otherwise be
    // taken for one of this call.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end test refuses trailing text such as "5dB" and an embedded NUL, errno refuses "1e999",
    // and isfinite refuses "inf" and "nan", which strtod itself accepts.
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

// Where the leading number of text ends (text.size() when it runs to the end),
// or npos when the text does not begin with one; `fraction` reads a fraction
// and an exponent too.
std::size_t leadingNumberEnd(const std::string& text, bool fraction, std::size_t& start)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    {
        ++i;
    }
    // Set before the sign, so that the caller's substring keeps it. In " -12.5e3dB" start becomes
    // 1 and the function returns 8, which cuts out "-12.5e3".
    start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    {
        ++i;
    }
    const auto digitsFrom = [&text](std::size_t at)
    {
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        {
            ++at;
        }
        return at;
    };
    const std::size_t integerStart = i;
    i = digitsFrom(i);
    std::size_t digits = i - integerStart;
    if (fraction && i < text.size() && text[i] == '.')
    {
        const std::size_t afterPoint = digitsFrom(i + 1);
        // Digits on both sides of the point are counted together, so ".5" and "2." are numbers,
        // while "." and "-." leave the count at 0 and give npos.
        digits += afterPoint - (i + 1);
        i = afterPoint;
    }
    if (digits == 0)
    {
        return std::string::npos;
    }
    if (fraction && i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '-' || text[e] == '+'))
        {
            ++e;
        }
        const std::size_t afterExponent = digitsFrom(e);
        // An exponent counts only if it has digits. For "2e" or "3em", i stays before the "e" and
        // the number read is 2 or 3.
        if (afterExponent > e)
        {
            i = afterExponent;
        }
    }
    return i;
}

} // namespace

std::optional<uniString::utf8> leadingValue(const optionRules& rules, const uniString::utf8& value)
{
    // A text option has no number to fall back on. Badly formed UTF-8 is refused before the flag
    // branch, which would otherwise turn any bytes into "1" or "0".
    if (rules.kind == optionKind::text || !isWellFormedUTF8(value))
    {
        return std::nullopt;
    }
    if (rules.kind == optionKind::flag)
    {
        // Every text is a switch: on when it begins with a whole number
        // other than 0, so yes, true and on read as off.
        return uniString::utf8(leadingInt(value) != 0 ? "1" : "0");
    }
    const std::string text = value.toStdString();
    std::size_t start = 0;
    // Only a real option reads past the point: "2.9" gives 2 for an integer option, cut off and
    // not rounded.
    const std::size_t end = leadingNumberEnd(text, rules.kind == optionKind::real, start);
    if (end == std::string::npos)
    {
        return std::nullopt;
    }
    const std::string number = text.substr(start, end - start);
    if (rules.kind == optionKind::real)
    {
        if (!isFiniteNumber(number))
        {
            return std::nullopt;
        }
        // The number is kept as it was spelled, so "6.5dB" is stored as "6.5" and no digits are
        // lost to reformatting.
        return uniString::utf8(number);
    }
    std::int64_t whole = 0;
    // A number outside the range is refused and not clamped: "70000" for an optPort row gives no
    // value instead of 65535. The comparison is made in 64 bits, before anything narrows the
    // number to the stored type.
    if (!readWholeNumber(number, whole) || whole < rules.minimum || whole > rules.maximum)
    {
        return std::nullopt;
    }
    // Writing the number afresh drops a plus sign and leading zeros, so "+08 kHz" becomes "8".
    return uniString::utf8(std::to_string(whole));
}

std::string valueProblem(const optionRules& rules, const uniString::utf8& value)
{
    // Checked first because the messages below quote the text, and a message built from broken
    // bytes would itself be invalid UTF-8.
    if (!isWellFormedUTF8(value))
    {
        return "it is not valid UTF-8";
    }
    const std::string text = value.toStdString();
    std::int64_t number = 0;
    // There is no default branch, so an optionKind added without a case here would fall through to
    // the empty string and count as fitting.
    switch (rules.kind)
    {
    // Any well-formed text fits, and no message for this kind quotes the value, which keeps
    // passwords, stored as optText, out of the reasons returned.
    case optionKind::text:
        break;
    case optionKind::flag:
        // Compared as text, so "01", "+1" and "true" are refused although leadingValue would turn
        // each into a switch setting.
        if (text != "0" && text != "1")
        {
            return "it must be 1 or 0, not \"" + text + "\"";
        }
        break;
    case optionKind::real:
        if (!isFiniteNumber(text))
        {
            return "it must be a number, not \"" + text + "\"";
        }
        break;
    case optionKind::integer:
        if (!readWholeNumber(text, number))
        {
            return "it must be a whole number, not \"" + text + "\"";
        }
        if (number < rules.minimum || number > rules.maximum)
        {
            return "it must lie between " + std::to_string(rules.minimum) + " and " +
                   std::to_string(rules.maximum) + ", not " + text;
        }
        break;
    }
    return std::string();
}

std::string storedValueProblem(const uniString::utf8& lineName, const optionRules& rules,
                               const uniString::utf8& value)
{
    // The rules come first, so their more exact reason wins, and the line test sees only values
    // that already fit. The name is passed along because it shares the line with the value: the
    // longer the name with its instance, the less room is left.
    const std::string problem = valueProblem(rules, value);
    if (problem.empty() && !fitsOnConfigLine(lineName, value))
    {
        return "it holds a line break or NUL byte, or is longer than a config line";
    }
    return problem;
}
