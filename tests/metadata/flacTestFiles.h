#pragma once
// FLAC fixtures made at test time with libFLAC's stream encoder, and a
// decoder that gives back the samples and the metadata blocks of a file.

#include <FLAC/format.h>

#include <functional>
#include <string>
#include <vector>

namespace flacTest
{

struct picture
{
    std::string mimeType;
    std::string description;
    FLAC__StreamMetadata_Picture_Type type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    std::string data;
};

struct flacFixture
{
    std::vector<std::string> comments = {};
    // False removes the comment block that the encoder always writes.
    bool commentBlock = true;
    // Length of a PADDING block after the others; 0 for none.
    unsigned padding = 0;
    std::vector<picture> pictures = {};
    unsigned frames = 44100 / 4;
    unsigned channels = 2;
};

// The interleaved 16-bit test signal that encodeFlac writes.
std::vector<FLAC__int32> testSignal(const flacFixture& fixture);

void encodeFlac(const std::string& path, const flacFixture& fixture);

struct commentBlock
{
    std::string vendor;
    std::vector<std::string> comments = {};
};

struct decoded
{
    std::vector<FLAC__int32> samples;
    std::vector<FLAC__MetadataType> blockTypes;
    std::vector<commentBlock> commentBlocks;
    bool complete = false;
};

using metadataHandler = std::function<void(const FLAC__StreamMetadata&)>;

// Decodes the whole file; every metadata block also goes to the handler.
decoded decodeFlac(const std::string& path, const metadataHandler& handler = nullptr);

} // namespace flacTest
