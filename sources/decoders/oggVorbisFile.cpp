/*
 * Lets vorbisfile read a caller's FILE through callbacks that answer a null file with a failure or
 * zero bytes. open ties the state to the file and records success in m_opened, which decides
 * whether the destructor has a state to clear.
 */
#include "sources/decoders/oggVorbisFile.h"

#include <sys/types.h>

namespace
{

std::size_t readCallback(void* destination, std::size_t size, std::size_t count, void* file) noexcept
{
    return file == nullptr ? 0 : std::fread(destination, size, count, static_cast<FILE*>(file));
}

long tellCallback(void* file) noexcept
{
    return file == nullptr ? -1 : static_cast<long>(ftello(static_cast<FILE*>(file)));
}

} // namespace

oggVorbisFile::oggVorbisFile() : m_state(std::make_unique<OggVorbis_File>()) {}

oggVorbisFile::~oggVorbisFile()
{
    // With close_func null, ov_clear frees the decoder state and leaves the caller's FILE open.
    if (m_opened)
    {
        ov_clear(m_state.get());
    }
}

int oggVorbisFile::open(FILE* file)
{
    // A second open would overwrite a live state and lose what it owns. After a failed open
    // m_opened stays false, so another attempt is allowed.
    if (m_opened)
    {
        return OV_EFAULT;
    }
    ov_callbacks callbacks{};
    callbacks.read_func = &readCallback;
    callbacks.seek_func = &fseekCallback;
    callbacks.close_func = nullptr;
    callbacks.tell_func = &tellCallback;
    const int result = ov_open_callbacks(file, m_state.get(), nullptr, 0, callbacks);
    m_opened = result == 0;
    return result;
}

int oggVorbisFile::fseekCallback(void* file, ogg_int64_t offset, int whence) noexcept
{
    if (file == nullptr)
    {
        return -1;
    }
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence);
}

std::string oggVorbisFile::errorText(int code)
{
    switch (code)
    {
    case OV_EREAD:
        return "A read from media returned an error.";
    case OV_EFAULT:
        return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case OV_ENOTVORBIS:
        return "Bitstream does not contain any Vorbis data.";
    case OV_EBADHEADER:
        return "Invalid Vorbis bitstream header.";
    case OV_EVERSION:
        return "Vorbis version mismatch.";
    default:
        return {};
    }
}
