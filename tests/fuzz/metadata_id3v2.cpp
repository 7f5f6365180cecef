// Reads arbitrary bytes as an MP3 file's tags, and prints what was read.
#include "metadata/id3/id3Tags.h"
#include "metadata/id3/id3v2Reader.h"
#include "tests/fuzz/quietLogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Passes the bytes through readID3Tags as an in-memory file, then copies the tags and runs the XML
// and replay-gain output on the copy.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzSupport::startQuietLogger();
    if (size == 0)
        return 0;
    // fmemopen takes a writable buffer while data is const; the copy has to outlive the stream.
    std::vector<std::uint8_t> copy(data, data + size);
    std::FILE* stream = ::fmemopen(copy.data(), copy.size(), "rb");
    if (stream == nullptr)
        return 0;
    metadata tags;
    int length = 0;
    int offset = 0;
    readID3Tags("fuzz.mp3", stream, length, offset, tags);
    const metadata copied(tags);
    copied.to3901Xml();
    copied.to3902Xml("");
    double gain = 0;
    copied.replayGain(gain);
    std::fclose(stream);
    return 0;
}
