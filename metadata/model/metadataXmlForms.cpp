/*
 * Builds and converts two XML layouts for metadata as plain text, line by line. Container values,
 * tokens cut from a file name, or a parsed document of the other layout supply the content. Each
 * builder fills its own local string in the order opening, elements, closing, so the order of the
 * appends is the order of the output. The file-name builders catch failures and fall back to a
 * title, while the converters let the parser's exception through.
 */
#include "metadata/model/metadataXmlForms.h"

#include "metadata/filename/filenameMetadata.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/metaValue.h"
#include "metadata/model/metadata.h"
#include "metadata/model/metadataText.h"
#include "metadata/model/xmlElements.h"
#include "runtime/logging/processLogger.h"
#include "runtime/xml/xmlNode.h"

#include <string>

namespace
{

const uniString::utf8 doubleIndent("\t\t");
const uniString::utf8 lineEnd("\n");
const uniString::utf8 declaration("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
const uniString::utf8 openMetadata("<metadata>");
const uniString::utf8 closeMetadata("</metadata>");
// Brings its own indentation and line ends, so it is appended directly and not through addLine.
// The length it states is always 0.
const uniString::utf8 open3901Song("<metadata>\n\t<length>0</length>\n\t<song>\n");
const uniString::utf8 close3901Song("\t</song>\n</metadata>\n");

void addLine(uniString::utf8& document, const uniString::utf8& line)
{
    document += line;
    document += lineEnd;
}

void logFilenameFailure(const std::exception& e)
{
    processLog(makeErrorMessage(uniString::utf8("Failure converting filename to metadata ") + e.what()));
}

// The parser is local, so the tokens leave by value. What it throws passes to the two callers,
// whose catch blocks supply the fallback title.
filenameMetadata::tokenMap filenameTokens(const uniString::utf8& fileName, const uniString::utf8& pattern)
{
    filenameMetadata names;
    names.setPattern(pattern);
    names.parse(fileName);
    return names.getTokens();
}

// Holds the function that returns a frame id and not the id itself: a function's address is a
// constant, which lets the tables below be constexpr.
struct songElement
{
    const std::string& (*key)();
    const char* name;
};

} // namespace

// Appends one line per table entry, in table order, without checking whether findValue found
// anything. No XML declaration is written, unlike in convert3902To3901Xml.
uniString::utf8 metadata::to3901Xml() const
{
    static constexpr songElement lines[] = {
        {ID3V2::TIT2, "name"},    {ID3V2::TPE1, "artist"}, {ID3V2::TALB, "album"},
        {ID3V2::COMM, "comment"}, {ID3V2::TCON, "genre"},  {ID3V2::TYER, "year"},
    };
    uniString::utf8 document = open3901Song;
    for (const songElement& line : lines)
        addLine(document, doubleIndent + metaValueXml(line.name, findValue(line.key())));
    return document + close3901Song;
}

// Elements follow the iteration order of m_values, with pictures left out. extra goes in
// unescaped, so it must already be XML and bring its own line end, or the closing tag lands on its
// last line.
uniString::utf8 metadata::to3902Xml(const uniString::utf8& extra) const
{
    uniString::utf8 document;
    addLine(document, declaration);
    addLine(document, openMetadata);
    for (const auto& [key, value] : m_values)
    {
        if (key == ID3V2::APIC())
            continue;
        const uniString::utf8 body = metaValueXmlBody(key, value.get());
        // An empty body would otherwise leave a blank line in the document.
        if (!body.empty())
            addLine(document, body);
    }
    document += extra;
    addLine(document, closeMetadata);
    return document;
}

uniString::utf8 filenameTo3901Xml(const uniString::utf8& fileName, const uniString::utf8& pattern)
{
    static constexpr songElement lines[] = {
        {ID3V2::TIT2, "name"},  {ID3V2::TPE1, "artist"}, {ID3V2::TALB, "album"},
        {ID3V2::TCON, "genre"}, {ID3V2::TYER, "year"},
    };
    uniString::utf8 document = open3901Song;
    try
    {
        // Parsing is finished before the first element is appended, so a pattern that fails leaves
        // just the opening text and the fallback title becomes the only child of the song.
        const filenameMetadata::tokenMap tokens = filenameTokens(fileName, pattern);
        for (const songElement& line : lines)
        {
            const auto token = tokens.find(line.key());
            if (token != tokens.end() && !token->second.empty())
                addLine(document, doubleIndent + xmlElements::element(line.name, token->second));
        }
    }
    catch (const std::exception& e)
    {
        logFilenameFailure(e);
        document += xmlElements::element("name", titleFromFileName(fileName));
    }
    return document + close3901Song;
}

uniString::utf8 filenameTo3902Xml(const uniString::utf8& fileName, const uniString::utf8& pattern,
                                  const uniString::utf8& extra)
{
    uniString::utf8 document;
    addLine(document, declaration);
    addLine(document, openMetadata);
    try
    {
        // Token keys become element names as they stand, and empty values are written too, unlike
        // in filenameTo3901Xml.
        for (const auto& [key, value] : filenameTokens(fileName, pattern))
            addLine(document, xmlElements::element(key, value));
    }
    catch (const std::exception& e)
    {
        logFilenameFailure(e);
        addLine(document, xmlElements::element(ID3V2::TIT2(), titleFromFileName(fileName)));
    }
    document += extra;
    addLine(document, closeMetadata);
    return document;
}

uniString::utf8 convert3902To3901Xml(const uniString::utf8& xml)
{
    // Malformed input throws here, before any output exists. The fallback "" makes a missing
    // element and an empty one look the same, and both are left out: with TPE1 "A", TIT2 "B" and
    // no TALB, the song holds artist "A" and then name "B".
    const auto root = xmlNode::parse(xml);
    const uniString::utf8 artist = xmlNodeTextAt(root.get(), "/metadata/" + ID3V2::TPE1(), "");
    const uniString::utf8 album = xmlNodeTextAt(root.get(), "/metadata/" + ID3V2::TALB(), "");
    const uniString::utf8 title = xmlNodeTextAt(root.get(), "/metadata/" + ID3V2::TIT2(), "");
    uniString::utf8 document;
    addLine(document, declaration);
    addLine(document, openMetadata);
    addLine(document, "<song>");
    if (!album.empty())
        addLine(document, doubleIndent + xmlElements::element("album", album));
    if (!artist.empty())
        addLine(document, doubleIndent + xmlElements::element("artist", artist));
    if (!title.empty())
        addLine(document, doubleIndent + xmlElements::element("name", title));
    addLine(document, "</song>");
    addLine(document, closeMetadata);
    return document;
}

uniString::utf8 convert3901To3902Xml(const uniString::utf8& xml)
{
    const auto root = xmlNode::parse(xml);
    // The 3901 layout nests its fields one level deeper, under the song, whereas the output puts
    // them directly under the metadata element.
    const uniString::utf8 artist = xmlNodeTextAt(root.get(), "/metadata/song/artist", "");
    const uniString::utf8 album = xmlNodeTextAt(root.get(), "/metadata/song/album", "");
    const uniString::utf8 title = xmlNodeTextAt(root.get(), "/metadata/song/name", "");
    uniString::utf8 document;
    addLine(document, declaration);
    addLine(document, openMetadata);
    if (!album.empty())
        addLine(document, doubleIndent + xmlElements::element(ID3V2::TALB(), album));
    if (!artist.empty())
        addLine(document, doubleIndent + xmlElements::element(ID3V2::TPE1(), artist));
    if (!title.empty())
        addLine(document, doubleIndent + xmlElements::element(ID3V2::TIT2(), title));
    addLine(document, closeMetadata);
    return document;
}
