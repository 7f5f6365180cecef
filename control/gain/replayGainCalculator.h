#pragma once
// The replay-gain calculator thread: while calculatereplaygain is on, it
// takes the files of the playlist manager's replay-gain feed one at a time,
// skips those that carry a track gain already, measures the others and
// writes the gain into their tags through a copy that replaces the file
// (gainFileReplacement). Only files inside the playlist folders are ever
// rewritten. It sets the playback head start whenever it has nothing to do
// and when it ends, so playback never waits for a calculator that does not
// run.
// Threading: the body runs on its own thread; the playlist manager is the
// cycle's (thePlaylistManager), which outlives the thread.

#include "runtime/text/uniString.h"
#include "sources/decoders/abstractDecoder.h"

class playlistManager;

class replayGainCalculator
{
public:
    replayGainCalculator() = default;
    // Decodes with decoders (which must outlive it) instead of its own.
    explicit replayGainCalculator(const decoderFactory& decoders) : m_decoders(&decoders) {}
    virtual ~replayGainCalculator() = default;
    replayGainCalculator(const replayGainCalculator&) = delete;
    replayGainCalculator& operator=(const replayGainCalculator&) = delete;

    // The thread body; returns 0 once the process quits.
    int operator()();

    // One file of the feed.
    void processNextFile();
    // True when the file's tags hold a track gain. Failures (no decoder, the
    // file cannot be opened or read) throw when throwOnError, else answer
    // false.
    static bool hasGain(const uniString::utf8& path, bool throwOnError);
    // Measures the file and, unless replaygaindontwrite is on or its type has
    // no tag writer, replaces it by a tagged copy. Throws on every failure;
    // the file then stays as it was.
    void calcFileGain(const uniString::utf8& path);

private:
    playlistManager& playlists() const;
    decoderFactory m_ownDecoders;
    const decoderFactory* m_decoders = &m_ownDecoders;
};
