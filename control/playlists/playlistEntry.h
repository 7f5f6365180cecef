#pragma once
// One playlist item: a file path, or a whole "#!" command line, with the tags,
// audio size and playing time that load fills in.
// Threading: no lock; a value type that each thread copies for itself.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <cstdio>

class decoderFactory;

class playlistEntry
{
public:
    playlistEntry() = default;
    explicit playlistEntry(const uniString::utf8& path) : m_path(path) {}

    const uniString::utf8& path() const { return m_path; }
    bool loaded() const { return m_loaded; }
    metadata& getMetadata() { return m_metadata; }
    const metadata& getMetadata() const { return m_metadata; }
    int64_t audioBytes() const { return m_audioBytes; }
    double duration() const { return m_duration; }

    // Reads the tags, audio size and duration through the decoder for the
    // path's extension, once. With a stream given, a duplicate of its
    // descriptor is read and the caller's stream stays open. Throws
    // std::runtime_error and leaves the entry unchanged on failure.
    void load(std::FILE* file = nullptr);
    void load(std::FILE* file, const decoderFactory& decoders);

    // Forgets what load read; the path stays.
    void reset();
    // Resets and empties the path.
    void clear();

private:
    uniString::utf8 m_path;
    bool m_loaded = false;
    metadata m_metadata;
    int64_t m_audioBytes = 0;
    double m_duration = 0.0;
};
