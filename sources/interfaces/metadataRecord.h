#pragma once

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"

#include <cstdint>

// One metadata item on its way from a source to the metadata sinks: the title
// text (a playlist file's path), the tags, the raw framed-protocol XML when a
// source delivered it, and the look-ahead text of the coming songs.
// Threading: a value; copies cross threads.
struct metadataRecord
{
    metadataRecord() = default;
    metadataRecord(const uniString::utf8& text, const metadata& tags, int number)
        : text(text), tags(tags), number(number)
    {
    }

    bool& titleTextFlag() { return plainTitle; }

    uniString::utf8 text;
    uniString::utf8 rawMetadata;
    metadata tags;
    uniString::utf8 extension;
    // The due time in whole seconds (what the framed broadcaster waits for)
    // and, when the fan-out set it, in milliseconds since the epoch.
    int number = 0;
    std::int64_t dueMilliseconds = 0;
    bool plainTitle = false;
    bool metadataXml = false;
    bool newMetadataXml = false;
};
