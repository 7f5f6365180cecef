/*
 * Turns text of uncertain encoding into UTF-8 and cuts names and paths into pieces. Input that
 * passes the UTF-8 check keeps its multi-byte sequences; otherwise each byte is read as one
 * Latin-1 character.
 */
#include "metadata/model/metadataText.h"

#include "runtime/text/utf8Check.h"

namespace
{

bool keptControl(unsigned char byte)
{
    return byte == '\t' || byte == '\n' || byte == '\r';
}

} // namespace

uniString::utf8 latin1ToUtf8(const std::string& text)
{
    uniString::utf8 result;
    result.reserve(text.size());
    for (char c : text)
    {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the
        // comparisons below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xC0)
        {
            result += static_cast<unsigned char>(0xC3);
            // 0xE9 becomes 0xC3 0xA9: the low six bits, 0x29, with the continuation bit 0x80
            // added.
            result += static_cast<unsigned char>((byte & 0x3F) | 0x80);
        }
        else if (byte >= 0x80)
        {
            result += static_cast<unsigned char>(0xC2);
            result += byte;
        }
        else if (byte >= 0x20 || keptControl(byte))
            result += byte;
    }
    return result;
}

uniString::utf8 utf8OrLatin1(const std::string& text)
{
    // The check covers the whole text, so one bad byte has all of it converted as Latin-1.
    if (!isWellFormedUTF8(text))
    {
        return latin1ToUtf8(text);
    }
    uniString::utf8 result;
    result.reserve(text.size());
    for (char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 || keptControl(byte))
            result += byte;
    }
    return result;
}

uniString::utf8 xmlDocumentUtf8OrLatin1(const std::string& document)
{
    if (isWellFormedUTF8(document))
    {
        return document;
    }
    // The parser honours a declared encoding itself.
    const std::size_t prologEnd = document.rfind("<?xml", 0) == 0 ? document.find("?>") : std::string::npos;
    // Only the declaration before "?>" is searched, so the word "encoding" further down does not
    // count.
    if (prologEnd != std::string::npos && document.substr(0, prologEnd).find("encoding") != std::string::npos)
    {
        return document;
    }
    return latin1ToUtf8(document);
}

uniString::utf8 sanitizeMetadataText(const uniString::utf8& text)
{
    uniString::utf8 filtered;
    filtered.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char byte = text[i];
        // These three bytes encode U+FFFF, which is dropped whole; the length test comes first so
        // that the lookups stay inside the text.
        if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == 0xBF && text[i + 2] == 0xBF)
        {
            i += 2;
            continue;
        }
        if (byte > 0x1F || keptControl(byte))
            filtered += byte;
    }
    return latin1ToUtf8(uniString::toANSI(filtered, true));
}

uniString::utf8 stripExtension(const uniString::utf8& name)
{
    return textBeforeLast(name, ".");
}

uniString::utf8 textBeforeLast(const uniString::utf8& text, const uniString::utf8& part)
{
    // "a.b.mp3" cut at "." gives "a.b", and a match at the very start gives an empty text.
    const auto position = text.rfind(part);
    return position == uniString::utf8::npos ? text : text.substr(0, position);
}

uniString::utf8 textAfterLastOf(const uniString::utf8& text, const uniString::utf8& characters)
{
    // Matches any single one of the characters, not the whole sequence as textBeforeLast does. A
    // match at the end gives an empty text.
    const auto position = text.find_last_of(characters);
    return position == uniString::utf8::npos ? text : text.substr(position + 1);
}

uniString::utf8 xmlNodeTextAt(const xmlNode* root, const std::string& path, const uniString::utf8& fallback)
{
    if (root == nullptr)
        return fallback;
    const xmlNode* node = root->findPath(path);
    // A node that exists but has no text gives empty text, not the fallback.
    return node == nullptr ? fallback : uniString::utf8(node->text());
}

uniString::utf8 titleFromFileName(const uniString::utf8& fileName)
{
    // "C:\music\Song.mp3" loses ".mp3" first, then all up to the last backslash, leaving "Song".
    // The ":" step matters for names like "C:Song.mp3".
    return textAfterLastOf(textAfterLastOf(textAfterLastOf(stripExtension(fileName), "/"), "\\"), ":");
}
