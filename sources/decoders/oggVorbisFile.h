#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <memory>
#include <string>

// Owner of one vorbisfile state read through callbacks on a caller's FILE:
// the FILE is never closed here, the state is cleared when opened.
// Threading: one thread at a time.
class oggVorbisFile
{
public:
    oggVorbisFile();
    ~oggVorbisFile();
    oggVorbisFile(const oggVorbisFile&) = delete;
    oggVorbisFile& operator=(const oggVorbisFile&) = delete;

    // ov_open_callbacks with read = fread, seek = fseeko, tell = ftello and
    // no close; answers vorbisfile's result (0 on success).
    int open(FILE* file);
    bool opened() const { return m_opened; }
    OggVorbis_File* get() const { return m_state.get(); }

    // The seek callback: -1 without a file, else the result of the seek.
    static int fseekCallback(void* file, ogg_int64_t offset, int whence) noexcept;

    // The text of a vorbisfile open failure; empty for codes without one.
    static std::string errorText(int code);

private:
    std::unique_ptr<OggVorbis_File> m_state;
    bool m_opened = false;
};
