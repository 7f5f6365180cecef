#pragma once
// Collects, while the Vorbis comments of one file are read, the values that
// only make sense in pairs (track and disc numbers with their totals, cover
// art type with its data) and stores each pair once both halves are known,
// or what is left of it at the end.
// Threading: one per file being read; used by one thread.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"

#include <string>

struct vorbisCommentMapEntry;

class vorbisCommentExtras
{
public:
    // The table's converters; key is the upper-cased comment key, which they
    // do not use.
    using converter = void (vorbisCommentExtras::*)(const std::string& key, const uniString::utf8& value,
                                                    const vorbisCommentMapEntry& entry, metadata& target);

    void setText(const std::string& key, const uniString::utf8& value, const vorbisCommentMapEntry& entry,
                 metadata& target);
    void setRating(const std::string& key, const uniString::utf8& value, const vorbisCommentMapEntry& entry,
                   metadata& target);
    void setTrackNumber(const std::string& key, const uniString::utf8& value,
                        const vorbisCommentMapEntry& entry, metadata& target);
    void setTrackTotal(const std::string& key, const uniString::utf8& value,
                       const vorbisCommentMapEntry& entry, metadata& target);
    void setDiscNumber(const std::string& key, const uniString::utf8& value,
                       const vorbisCommentMapEntry& entry, metadata& target);
    void setDiscTotal(const std::string& key, const uniString::utf8& value,
                      const vorbisCommentMapEntry& entry, metadata& target);
    void setCoverArtMime(const std::string& key, const uniString::utf8& value,
                         const vorbisCommentMapEntry& entry, metadata& target);
    void setCoverArtData(const std::string& key, const uniString::utf8& value,
                         const vorbisCommentMapEntry& entry, metadata& target);

    // Stores a number without its total and cover art without its type.
    void storeInto(metadata& target);
    // Forgets every half seen, for the next file.
    void reset();

    bool trackNumberSeen = false;
    bool trackTotalSeen = false;
    bool discNumberSeen = false;
    bool discTotalSeen = false;
    bool coverArtMimeSeen = false;
    bool coverArtDataSeen = false;
    int trackNumber = 0;
    int trackTotal = 0;
    int discNumber = 0;
    int discTotal = 0;
    uniString::utf8 coverArtMime;
    // Base64 text, as the comment carries it.
    uniString::utf8 coverArtData;
    // The file these comments come from: a key of it that maps to no frame
    // is logged once while the process runs. Empty (comments of no file):
    // each time.
    std::string file;
};

// One row of the key table: where a comment goes and how.
struct vorbisCommentMapEntry
{
    std::string frameId;
    vorbisCommentExtras::converter converter;
};

// Stores "number/total" (or the number alone when total is null) as a part
// value under the frame id.
void storePartValue(metadata& target, const std::string& frameId, int number, const int* total);

// Stores a picture under APIC; data is taken as it is, or base64-encoded
// first when encode is set.
void storeCoverArt(metadata& target, const uniString::utf8& mimeType, int pictureType,
                   const uniString::utf8& description, const uniString::utf8& data, bool encode);
