/*
 * Reads the tags of an MP3 file into a metadata container, trying ID3v2 first and the fixed
 * 128-byte ID3v1 record second. Values pass through store, which has createMetaValue build them
 * from a field list. The container is cleared before each attempt and after the last failure, so
 * values from two tags never mix.
 */
#include "metadata/id3/id3Tags.h"

#include "metadata/model/frameFactory.h"
#include "metadata/model/frameIds.h"
#include "metadata/id3/id3v2Reader.h"
#include "runtime/text/stringUtil.h"

#include <cstring>

namespace
{

constexpr long id3v1Size = 128;

// The id is held as a function, so the table can be constexpr and the string is fetched when a tag
// is read.
struct id3v1Field
{
    const std::string& (*key)();
    std::size_t offset;
    std::size_t length;
};

// The fields lie back to back after the three bytes "TAG": 3 + 30 = 33, then 63, 93 and 97 for the
// comment, whose 30 bytes end at the genre byte 127.
constexpr id3v1Field textFields[] = {
    {ID3V2::TIT2, 3, 30},
    {ID3V2::TPE1, 33, 30},
    {ID3V2::TALB, 63, 30},
    {ID3V2::TYER, 93, 4},
};
constexpr std::size_t commentOffset = 97;
constexpr std::size_t commentLength = 30;
constexpr std::size_t genreOffset = 127;

// The bytes up to the first zero byte, or all of them.
uniString::utf8 fieldText(const unsigned char* tag, std::size_t offset, std::size_t length)
{
    const unsigned char* start = tag + offset;
    const void* zero = std::memchr(start, 0, length);
    return uniString::utf8(start, zero ? static_cast<const unsigned char*>(zero) : start + length);
}

void store(metadata& tags, const std::string& key, const ID3V2::fieldList& fields)
{
    tags.set(key, createMetaValue(frameFactoryMap, key, fields));
}

bool readV1(std::FILE* stream, int& tagLength, int& tagOffset, metadata& tags)
{
    // The outputs are written before the tag is confirmed, so they describe a tag only when the
    // result is true.
    tagLength = static_cast<int>(id3v1Size);
    if (std::fseek(stream, -id3v1Size, SEEK_END) != 0)
        return false;
    tagOffset = static_cast<int>(std::ftell(stream));
    unsigned char tag[id3v1Size];
    if (std::fread(tag, 1, sizeof tag, stream) != sizeof tag || std::memcmp(tag, "TAG", 3) != 0)
        return false;
    for (const id3v1Field& field : textFields)
        store(tags, field.key(), {fieldText(tag, field.offset, field.length)});
    // Language and description are passed as empty fields to keep the comment text third, the
    // order in which a decoded COMM frame has it.
    store(tags, ID3V2::COMM(), {"", "", fieldText(tag, commentOffset, commentLength)});
    if (tag[genreOffset] != 0)
        store(tags, ID3V2::TCON(), {"(" + tos(unsigned(tag[genreOffset])) + ")"});
    return true;
}

} // namespace

bool readID3V1(const uniString::utf8&, std::FILE* stream, int& tagLength, int& tagOffset,
               metadata& tags) noexcept
{
    try
    {
        return readV1(stream, tagLength, tagOffset, tags);
    }
    catch (...)
    {
        // Only running out of memory can get here; the tag counts as absent.
        return false;
    }
}

bool readID3Tags(const uniString::utf8& fileName, std::FILE* stream, int& tagLength, int& tagOffset,
                 metadata& tags) noexcept
{
    tags.clear();
    if (readID3V2(fileName, stream, tagLength, tagOffset, tags))
        return true;
    // Drops anything a failed ID3v2 read may have stored.
    tags.clear();
    if (readID3V1(fileName, stream, tagLength, tagOffset, tags))
        return true;
    tags.clear();
    return false;
}
