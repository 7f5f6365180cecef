/*
 * Splits each comment at its "=", looks the upper-cased key up in the table and lets the row's
 * converter store the value; keys without a row become user text. The Ogg and FLAC entry points
 * only differ in how they find the bytes, and both end in parseVorbisCommentLine. FLAC pictures go
 * straight to storeCoverArt, without the pairing in the extras.
 */
#include "metadata/vorbis/vorbisCommentReader.h"

#include "metadata/model/frameIds.h"
#include "metadata/model/id3v2Values.h"
#include "metadata/model/metaValue.h"
#include "metadata/vorbis/vorbisCommentMap.h"
#include "metadata/vorbis/unmappedKeyLog.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

// libvorbis and libFLAC end every comment with a zero byte; a comment with
// a zero byte inside ends there as well.
uniString::utf8 commentText(const void* bytes, std::size_t length)
{
    const auto* first = static_cast<const unsigned char*>(bytes);
    // A null pointer gives empty text before any pointer arithmetic or search is done on it.
    if (first == nullptr)
        return {};
    // Without a zero byte the search returns the end, so the whole length is taken.
    const auto* last = std::find(first, first + length, 0);
    return uniString::utf8(first, last);
}

} // namespace

uniString::utf8 toUpper(const uniString::utf8& text)
{
    uniString::utf8 upper = text;
    for (unsigned char& c : upper)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
    }
    return upper;
}

void parseVorbisCommentLine(vorbisCommentExtras& extras, const uniString::utf8& line, metadata& target,
                            const std::string& logTag)
{
    // The first "=" splits the line and later ones belong to the value: "TITLE=a=b" gives key
    // TITLE and value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == uniString::utf8::npos)
    {
        processLog(makeWarningMessage("[FLAC] Bad metadata line in FLAC file " + line));
        return;
    }
    const std::string key = toUpper(line.substr(0, equals)).toStdString();
    const uniString::utf8 value = line.substr(equals + 1);

    const vorbisCommentMap& keys = vorbisCommentKeys();
    // The row is passed along because the converter takes the frame id from it.
    if (const auto row = keys.find(key); row != keys.end())
    {
        (extras.*(row->second.converter))(key, value, row->second, target);
        return;
    }
    // This key only skips the warning; it is still stored as user text below.
    const bool logged = key != "REPLAYGAIN_TRACK_GAIN";
    if (logged && (extras.file.empty() || processUnmappedKeys().firstTime(extras.file, key)))
        processLog(
            makeWarningMessage(logTag + " Metadata key=" + key + " value=" + value + " cannot be mapped"));
    // The key goes in with the value, since TXXX alone would not tell which comment it was.
    target.set(ID3V2::TXXX(), std::make_unique<metadata::metaValue<ID3V2::userText_t>>(
                                  std::vector<uniString::utf8>{uniString::utf8(key), value}));
}

bool readOggComments(vorbisCommentExtras& extras, const vorbis_comment* comments, metadata& target)
{
    if (comments == nullptr || comments->comments <= 0 || comments->user_comments == nullptr)
        return false;
    for (int i = 0; i < comments->comments; ++i)
    {
        // Without a length array the text comes out empty, has no "=", and is logged and dropped.
        const int length = comments->comment_lengths != nullptr ? comments->comment_lengths[i] : 0;
        const char* text = comments->user_comments[i];
        // A negative length is raised to 0 before the cast, which would otherwise make it a huge
        // size.
        parseVorbisCommentLine(
            extras, commentText(text, text != nullptr ? static_cast<std::size_t>(std::max(length, 0)) : 0),
            target, "[OGG]");
    }
    return true;
}

void readFLACComments(vorbisCommentExtras& extras, const FLAC__StreamMetadata_VorbisComment_Entry& entry,
                      metadata& target)
{
    parseVorbisCommentLine(extras, commentText(entry.entry, entry.length), target, "[FLAC]");
}

void readFLACPicture(const FLAC__StreamMetadata_Picture& picture, metadata& target)
{
    const uniString::utf8 mimeType = picture.mime_type != nullptr ? uniString::utf8(picture.mime_type) : "";
    const uniString::utf8 description =
        picture.description != nullptr ? uniString::utf8(reinterpret_cast<const char*>(picture.description))
                                       : "";
    // The range constructor takes the length from the picture, so zero bytes inside the data do
    // not end it.
    const uniString::utf8 data = picture.data != nullptr
                                     ? uniString::utf8(picture.data, picture.data + picture.data_length)
                                     : uniString::utf8();
    storeCoverArt(target, mimeType, static_cast<int>(picture.type), description, data, true);
}
