// Feeds arbitrary bytes to the Vorbis-comment readers (as comment lines, as
// one FLAC comment entry and as a FLAC picture) and to the Ogg comment
// editor, which opens them as a stream, adds a comment and writes it out.
#include "metadata/vorbis/commentEditor.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/metaValue.h"
#include "metadata/vorbis/vorbisCommentMap.h"
#include "metadata/vorbis/vorbisCommentReader.h"
#include "runtime/logging/processLogger.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{

// Read cursor over bytes it does not own; position stays at most size, so the subtraction in
// readMemory cannot wrap.
struct memoryInput
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

// Follows fread: with 10 bytes left, size 4 and count 3, it copies 10 bytes, moves to the end and
// returns 2 whole items. The size must not be zero, as it is the divisor.
std::size_t readMemory(void* buffer, std::size_t size, std::size_t count, void* handle)
{
    auto& input = *static_cast<memoryInput*>(handle);
    const std::size_t bytes = std::min(size * count, input.size - input.position);
    if (bytes != 0)
        std::memcpy(buffer, input.data + input.position, bytes);
    input.position += bytes;
    return bytes / size;
}

// Claims the full count as written, so the editor's output succeeds and goes nowhere.
std::size_t discard(const void*, std::size_t, std::size_t count, void*)
{
    return count;
}

void stopLogger()
{
    // The thread has to take the stop message and end before reset() destroys its object.
    processLogger->log(makeLoggerStopMessage());
    processLogger->join();
    processLogger.reset();
}

void readComments(const std::uint8_t* data, std::size_t size)
{
    metadata tags;
    vorbisCommentExtras extras;
    const uniString::utf8 all(data, data + size);
    std::size_t start = 0;
    while (start <= all.size())
    {
        // A missing newline gives npos, clamped to the size, which ends the loop after the last
        // piece. "a\nb" yields "a" and "b"; empty input still yields one empty line.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        parseVorbisCommentLine(extras, all.substr(start, end - start), tags, "[OGG]");
        start = end + 1;
    }
    FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(size),
                                                   const_cast<FLAC__byte*>(data)};
    readFLACComments(extras, entry, tags);
    extras.storeInto(tags);

    FLAC__StreamMetadata_Picture picture{};
    // Keeps the type in 0 to 20, the picture types FLAC defines: 25 bytes give type 4.
    picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(size % 21);
    char mime[] = "image/png";
    FLAC__byte description[] = "cover";
    picture.mime_type = mime;
    picture.description = description;
    picture.data_length = static_cast<FLAC__uint32>(size);
    picture.data = const_cast<FLAC__byte*>(data);
    readFLACPicture(picture, tags);
    const metadata copy(tags);
    for (const std::string* key :
         {&ID3V2::APIC(), &ID3V2::TRCK(), &ID3V2::TPOS(), &ID3V2::POPM(), &ID3V2::TXXX()})
        for (const metadata::metaValue_base* value : copy.findValues(*key))
            metaValueXmlBody(*key, value);
    copy.to3901Xml();
    double gain;
    copy.replayGain(gain);
}

void editStream(const std::uint8_t* data, std::size_t size)
{
    commentEditorHandle state = vcedit_createState();
    memoryInput input{data, size, 0};
    if (vcedit_openWithCallbacks(*state, &input, readMemory, discard) != 0)
        return;
    vorbis_comment_add_tag(vcedit_getComments(*state), "REPLAYGAIN_TRACK_GAIN", "-1 db");
    vcedit_write(*state, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A logger without sinks keeps the warnings of malformed comments off
    // the fuzzer's output.
    initVorbisCommentMap();
    // The logger has to run before the first input, and the atexit handler stops it when the
    // process exits normally.
    processLogger = std::make_unique<loggerThread>();
    processLogger->start();
    std::atexit(stopLogger);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        readComments(data, size);
    }
    catch (const std::runtime_error&)
    {
    }
    // Runs on the same bytes even when readComments ended early with a runtime_error, since that
    // is caught above.
    editStream(data, size);
    return 0;
}
