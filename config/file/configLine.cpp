/*
 * Takes a line of config text apart into a configLine, and tests whether a name and value can be
 * written as such a line. Parsing goes left to right: skip blanks, rule out comments and section
 * heads, find the separator, then split the name into its base and instance. Both functions work
 * on their arguments alone and share no state.
 */
#include "config/file/configLine.h"

#include "config/file/configLineReader.h"
#include "config/options/optionText.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <vector>

namespace
{

const unsigned char byteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool startsWithByteOrderMark(const uniString::utf8& text)
{
    return text.size() > 2 && text[0] == byteOrderMark[0] && text[1] == byteOrderMark[1] &&
           text[2] == byteOrderMark[2];
}

} // namespace

configLine parseConfigLine(const uniString::utf8& line)
{
    configLine result;
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
    {
        ++start;
    }
    if (start == line.size() || line[start] == '#' || line[start] == ';' || line[start] == '[')
    {
        return result;
    }

    std::size_t separator = start;
    // A CR ends the name just as "=" does, so a CR inside a line also makes it an entry, with the
    // rest as its value.
    while (separator < line.size() && line[separator] != '=' && line[separator] != '\r')
    {
        ++separator;
    }
    if (separator == line.size())
    {
        result.what = configLine::kind::noSeparator;
        return result;
    }

    result.what = configLine::kind::entry;
    result.nameText = line.substr(start, separator - start);
    // With the mark left in place, the first name of a file saved with one would match no option.
    if (startsWithByteOrderMark(result.nameText))
    {
        result.nameText.erase(0, 3);
    }
    result.firstPiece = result.nameText;
    result.instance = 1;
    // "PortBase_2 = 8000" gives firstPiece "PortBase", instance 2, name "portbase" and value
    // "8000".
    if (result.nameText.find('_') != uniString::utf8::npos)
    {
        const std::vector<uniString::utf8> pieces =
            tokenize(result.nameText, static_cast<unsigned char>('_'));
        result.firstPiece = pieces.empty() ? uniString::utf8() : pieces[0];
        result.instance = pieces.size() < 2 ? 0 : leadingInt(stripWhitespace(pieces[1]));
    }
    result.name = toLower(stripWhitespace(result.firstPiece));
    result.value = stripWhitespace(line.substr(separator + 1));
    return result;
}

// An 8-byte name leaves room for a value of 4085 bytes: 8 + 4085 + 2 is 4095.
bool fitsOnConfigLine(const uniString::utf8& name, const uniString::utf8& value)
{
    const bool breaksLine = std::any_of(value.begin(), value.end(),
                                        [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
    // name, "=", value and the line feed must come back as one piece.
    return !breaksLine && name.size() + value.size() + 2 <= configLineReader::maxPieceBytes;
}
