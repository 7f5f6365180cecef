#pragma once
// ID3 tags written byte by byte, and MP3 audio encoded with LAME, for the
// reader and writer tests.

#include "metadata/model/metadata.h"
#include "runtime/files/fileUtil.h"

#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace id3Fixtures
{

inline std::string bigEndian32(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

inline std::string synchsafe32(std::uint32_t value)
{
    return {char((value >> 21) & 0x7F), char((value >> 14) & 0x7F), char((value >> 7) & 0x7F),
            char(value & 0x7F)};
}

// A frame with the size coded as the version codes it.
inline std::string frame(const std::string& id, const std::string& body, int version,
                         const std::string& flags = std::string(2, '\0'))
{
    const auto size = static_cast<std::uint32_t>(body.size());
    return id + (version == 4 ? synchsafe32(size) : bigEndian32(size)) + flags + body;
}

// A text frame in Latin-1.
inline std::string textFrame(const std::string& id, const std::string& text, int version)
{
    return frame(id, std::string(1, '\0') + text, version);
}

// Header, extended header bytes, frames and padding; the size counts all
// but the header.
inline std::string tag(int version, const std::string& frames, std::size_t padding = 0,
                       std::uint8_t flags = 0, const std::string& extended = "")
{
    const auto size = static_cast<std::uint32_t>(extended.size() + frames.size() + padding);
    return std::string("ID3") + char(version) + '\0' + char(flags) + synchsafe32(size) + extended + frames +
           std::string(padding, '\0');
}

inline std::string field(const std::string& text, std::size_t length)
{
    std::string bytes = text.substr(0, length);
    bytes.resize(length, '\0');
    return bytes;
}

inline std::string id3v1(const std::string& title, const std::string& artist, const std::string& album,
                         const std::string& year, const std::string& comment, std::uint8_t genre)
{
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
           field(comment, 30) + char(genre);
}

// A few hundred milliseconds of a sine tone as MP3 frames.
inline std::string mp3Audio()
{
    lame_t encoder = lame_init();
    lame_set_in_samplerate(encoder, 44100);
    lame_set_num_channels(encoder, 1);
    lame_set_mode(encoder, MONO);
    lame_set_brate(encoder, 64);
    lame_set_bWriteVbrTag(encoder, 0);
    lame_set_write_id3tag_automatic(encoder, 0);
    EXPECT_GE(lame_init_params(encoder), 0);
    std::vector<short> pcm(11025);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(8000 * std::sin(i * 2 * M_PI * 440 / 44100));
    std::vector<unsigned char> out(pcm.size() * 5 / 4 + 7200 + 7200);
    int written = lame_encode_buffer(encoder, pcm.data(), nullptr, static_cast<int>(pcm.size()), out.data(),
                                     static_cast<int>(out.size()));
    EXPECT_GE(written, 0);
    written += lame_encode_flush(encoder, out.data() + written, static_cast<int>(out.size()) - written);
    lame_close(encoder);
    EXPECT_GT(written, 0);
    return std::string(out.begin(), out.begin() + written);
}

inline fileUtil::cFile openForReading(const std::string& path)
{
    fileUtil::cFile file = fileUtil::fopen(uniString::utf8(path), "rb");
    EXPECT_TRUE(file) << path;
    return file;
}

// What a tag reader made of a file, with the lines it logged.
struct readResult
{
    bool ok = false;
    int length = -7;
    int offset = -7;
    metadata tags;
    std::vector<std::string> log;
};

// Writes bytes to path and reads them back with readTags.
template <typename Reader>
readResult readFile(const std::string& path, const std::string& bytes, Reader readTags)
{
    testSupport::writeFile(path, bytes);
    readResult result;
    testSupport::logCapture capture;
    const auto file = openForReading(path);
    result.ok = readTags(uniString::utf8(path), file.get(), result.length, result.offset, result.tags);
    result.log = capture.lines();
    return result;
}

} // namespace id3Fixtures
