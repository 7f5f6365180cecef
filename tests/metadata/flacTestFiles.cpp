/*
 * Writes FLAC files from a fixture and reads them back as samples, block types and comments.
 * Encoding builds the metadata blocks, feeds a generated signal to libFLAC and, on request,
 * deletes the comment block from the finished file. Decoding lets libFLAC's callbacks gather
 * everything in one decodeState that lives on the caller's stack. Failures while writing throw,
 * whereas trouble in the decoded stream only clears the complete flag.
 */
#include "tests/metadata/flacTestFiles.h"

#include "metadata/vorbis/flacHandles.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace flacTest
{

namespace
{

struct encoderDeleter
{
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

struct decoderDeleter
{
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// Works on the finished file because libFLAC's encoder adds a comment block of its own when it is
// given none.
void removeCommentBlock(const std::string& path)
{
    flacMetadataChain chain;
    require(FLAC__metadata_chain_read(chain.get(), path.c_str()), "chain read");
    flacMetadataIterator iterator;
    FLAC__metadata_iterator_init(iterator.get(), chain.get());
    do
    {
        // Deleting moves the iterator back to the previous block, so the next step reaches the
        // block after the deleted one and skips nothing. The false asks for real removal instead
        // of padding in its place.
        if (FLAC__metadata_iterator_get_block_type(iterator.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            require(FLAC__metadata_iterator_delete_block(iterator.get(), false), "delete block");
    } while (FLAC__metadata_iterator_next(iterator.get()));
    // The first false keeps libFLAC from using the padding to absorb the size change, so the
    // fixture's padding keeps its length.
    require(FLAC__metadata_chain_write(chain.get(), false, false), "chain write");
}

struct decodeState
{
    decoded result;
    metadataHandler handler;
};

// libFLAC delivers one array per channel. They are interleaved here, left 0, right 0, left 1,
// right 1 for stereo, which is the order testSignal uses, so the two vectors compare directly.
FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* data)
{
    auto& state = *static_cast<decodeState*>(data);
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        for (unsigned c = 0; c < frame->header.channels; ++c)
            state.result.samples.push_back(buffer[c][i]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The block belongs to the decoder and is valid only during this call, so its contents are copied,
// and a handler must not keep the pointer. Entries are copied by their stored length, which
// preserves embedded zero bytes.
void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
{
    auto& state = *static_cast<decodeState*>(data);
    state.result.blockTypes.push_back(block->type);
    if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
    {
        const auto& comments = block->data.vorbis_comment;
        commentBlock copy;
        copy.vendor.assign(reinterpret_cast<const char*>(comments.vendor_string.entry),
                           comments.vendor_string.length);
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            copy.comments.emplace_back(reinterpret_cast<const char*>(comments.comments[i].entry),
                                       comments.comments[i].length);
        state.result.commentBlocks.push_back(copy);
    }
    if (state.handler)
        state.handler(*block);
}

// The decoder may carry on after an error, so the flag is what records it.
void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    static_cast<decodeState*>(data)->result.complete = false;
}

} // namespace

// The same fixture gives the same samples on every call, so a test can recompute what a file
// should hold. The noise starts from a fixed seed and relies on unsigned wraparound. Channel 0
// carries 330 Hz and channel 1 400 Hz, so swapped channels are noticed. Samples stay within -12256
// to 12255, well inside the 16 bits the encoder is set to.
std::vector<FLAC__int32> testSignal(const flacFixture& fixture)
{
    std::vector<FLAC__int32> samples;
    std::uint32_t noise = 12345;
    for (unsigned i = 0; i < fixture.frames; ++i)
        for (unsigned c = 0; c < fixture.channels; ++c)
        {
            noise = noise * 1103515245u + 12345u;
            const double tone = 12000.0 * std::sin(2 * M_PI * (330.0 + 70.0 * c) * i / 44100.0);
            samples.push_back(static_cast<FLAC__int32>(tone) + static_cast<FLAC__int32>((noise >> 16) % 512) -
                              256);
        }
    return samples;
}

void encodeFlac(const std::string& path, const flacFixture& fixture)
{
    std::unique_ptr<FLAC__StreamEncoder, encoderDeleter> encoder(FLAC__stream_encoder_new());
    require(encoder != nullptr, "encoder allocation");
    FLAC__stream_encoder_set_channels(encoder.get(), fixture.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), 16);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), 44100);
    FLAC__stream_encoder_set_compression_level(encoder.get(), 5);

    // The encoder keeps pointers to these blocks and does not own them, so they must stay alive
    // until finish.
    std::vector<flacStreamMetadata> owned;
    owned.emplace_back(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const std::string& comment : fixture.comments)
    {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        entry.length = static_cast<FLAC__uint32>(comment.size());
        entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(comment.c_str()));
        // The true makes libFLAC copy the entry, so it may point into the fixture's string for the
        // length of the call.
        require(FLAC__metadata_object_vorbiscomment_append_comment(owned.back().get(), entry, true),
                "comment");
    }
    for (const picture& p : fixture.pictures)
    {
        owned.emplace_back(FLAC__METADATA_TYPE_PICTURE);
        FLAC__StreamMetadata* block = owned.back().get();
        block->data.picture.type = p.type;
        // The setters take non-const pointers, hence the local strings; true makes libFLAC copy
        // them before they go out of scope.
        std::string mime = p.mimeType;
        std::string description = p.description;
        std::string data = p.data;
        require(FLAC__metadata_object_picture_set_mime_type(block, mime.data(), true) &&
                    FLAC__metadata_object_picture_set_description(
                        block, reinterpret_cast<FLAC__byte*>(description.data()), true) &&
                    FLAC__metadata_object_picture_set_data(block, reinterpret_cast<FLAC__byte*>(data.data()),
                                                           static_cast<FLAC__uint32>(data.size()), true),
                "picture");
    }
    if (fixture.padding > 0)
    {
        owned.emplace_back(FLAC__METADATA_TYPE_PADDING);
        // A padding block carries no data, so setting its length is enough.
        owned.back().get()->length = fixture.padding;
    }
    std::vector<FLAC__StreamMetadata*> blocks;
    for (const auto& block : owned)
        blocks.push_back(block.get());
    require(
        FLAC__stream_encoder_set_metadata(encoder.get(), blocks.data(), static_cast<unsigned>(blocks.size())),
        "set metadata");
    require(FLAC__stream_encoder_init_file(encoder.get(), path.c_str(), nullptr, nullptr) ==
                FLAC__STREAM_ENCODER_INIT_STATUS_OK,
            "encoder init");
    const std::vector<FLAC__int32> samples = testSignal(fixture);
    // The count is in samples per channel: 1000 stereo frames mean 2000 values in the vector.
    require(FLAC__stream_encoder_process_interleaved(encoder.get(), samples.data(), fixture.frames),
            "encode");
    // Finishing flushes the last frames, completes the stream header and closes the file; only
    // then may removeCommentBlock open it again.
    require(FLAC__stream_encoder_finish(encoder.get()), "finish");
    if (!fixture.commentBlock)
        removeCommentBlock(path);
}

decoded decodeFlac(const std::string& path, const metadataHandler& handler)
{
    std::unique_ptr<FLAC__StreamDecoder, decoderDeleter> decoder(FLAC__stream_decoder_new());
    require(decoder != nullptr, "decoder allocation");
    // With this on, the finish call below returns false when the decoded audio does not match the
    // stored checksum.
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    // By default libFLAC reports only the STREAMINFO block.
    FLAC__stream_decoder_set_metadata_respond_all(decoder.get());
    decodeState state{{}, handler};
    if (FLAC__stream_decoder_init_file(decoder.get(), path.c_str(), onWrite, onMetadata, onError, &state) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return state.result;
    // Set before decoding starts, so that onError and the two checks below can only clear it.
    state.result.complete = true;
    if (!FLAC__stream_decoder_process_until_end_of_stream(decoder.get()))
        state.result.complete = false;
    if (!FLAC__stream_decoder_finish(decoder.get()))
        state.result.complete = false;
    return state.result;
}

} // namespace flacTest
