#pragma once
// Ogg Vorbis fixtures made at test time with libvorbisenc, and the readers
// that check what the editor wrote: pages, packets, decoded samples and
// comments.

#include <cstdint>
#include <string>
#include <vector>

namespace oggTest
{

struct vorbisFixture
{
    std::vector<std::string> comments;
    int serial = 1234;
    int frames = 44100 / 2;
    int channels = 2;
    int rate = 44100;
    // 0 leaves the paging of the audio to libogg; N closes a page after every
    // N audio packets.
    int packetsPerPage = 0;
};

// A complete Ogg Vorbis stream of a deterministic test signal.
std::string encodeVorbis(const vorbisFixture& fixture);

struct page
{
    std::string bytes;
    int serial = 0;
    bool beginning = false;
    bool end = false;
    std::int64_t granule = 0;
};

// Every page of the bytes, in order.
std::vector<page> pagesOf(const std::string& bytes);
std::string joinPages(const std::vector<page>& pages);

struct packet
{
    std::string bytes;
    std::int64_t granule = 0;
};

// The packets of one logical stream, in order.
std::vector<packet> packetsOf(const std::string& bytes, int serial);

// A logical stream of another codec: a beginning page, then one page per
// packet; every packet is the text "frame" and its number.
std::vector<page> foreignStream(int serial, int packets);

struct decoded
{
    std::vector<std::string> comments;
    std::string vendor;
    std::vector<float> samples;
};

// Decodes the first link of the file with vorbisfile; fails the test when it
// cannot be opened.
decoded decodeVorbis(const std::string& path);

} // namespace oggTest
