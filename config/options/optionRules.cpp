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
    std::size_t i = (text.size() > 1 && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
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

bool isFiniteNumber(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

} // namespace

std::string valueProblem(const optionRules& rules, const uniString::utf8& value)
{
    if (!isWellFormedUTF8(value))
    {
        return "it is not valid UTF-8";
    }
    const std::string text = value.toStdString();
    std::int64_t number = 0;
    switch (rules.kind)
    {
    case optionKind::text:
        break;
    case optionKind::flag:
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
    const std::string problem = valueProblem(rules, value);
    if (problem.empty() && !fitsOnConfigLine(lineName, value))
    {
        return "it holds a line break or NUL byte, or is longer than a config line";
    }
    return problem;
}
