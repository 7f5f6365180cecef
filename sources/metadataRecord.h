#pragma once
// One metadata item on its way from a source to the endpoints' metadata
// sinks. A value type; copies are member-wise.

#include "metadata/metadata.h"
#include "runtime/uniString.h"

class metadataRecord
{
public:
    metadataRecord() = default;
    metadataRecord(const uniString::utf8& text, const metadata& tags, int number)
        : m_text(text), m_tags(tags), m_number(number)
    {
    }

    // A plain title, or the file path of a playlist track.
    uniString::utf8 m_text;
    // Metadata XML as a framed source delivered it.
    uniString::utf8 m_rawMetadata;
    metadata m_tags;
    // The playlist's look-ahead text of the coming tracks.
    uniString::utf8 m_extension;
    // Set by the source-and-endpoint manager: the second (since the epoch)
    // at which an endpoint presents the record; 0 before.
    int m_number = 0;
    bool m_plainTitle = false;
    // The raw metadata is of the older (0x3901) or newer (0x3902) kind.
    bool m_metadataXML = false;
    bool m_metadataXMLNew = false;

    bool& titleTextFlag() { return m_plainTitle; }
};
