/*
 * Runs the loop that decodes playlist files and live sources until a quit is requested. The live
 * steps go through runLiveStep, each with a decoder slot that outlasts the cycle. diskDecode gets
 * a track from nextFile, which opens it with openTrack and installs it with adoptTrack, and then
 * decodes until the track ends or the source changes. A decoder left in m_fileDecoder marks a
 * track to resume. A standard exception while decoding a file costs only that track, while one
 * that leaves nextFile requests a quit.
 */
#include "sources/programme/decode.h"

#include "config/access/config.h"
#include "metadata/model/metadata.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"
#include "sources/capture/captureStep.h"
#include "sources/pcm/decodedData.h"
#include "sources/dj/djStep.h"
#include "sources/pcm/dspChains.h"
#include "sources/programme/liveStep.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/pcm/pcmCallbacks.h"
#include "sources/interfaces/playlistInterface.h"
#include "sources/relay/relayStep.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/interfaces/stallManagerInterface.h"

#include <exception>
#include <stdexcept>

namespace
{
// More consecutive failures than this end the process.
constexpr int maxConsecutiveFailures = 99;
constexpr int emptyPlaylistPauseSeconds = 2;
// A cycle in which no step found its source current waits this long.
constexpr long idleCycleMicroseconds = 10000;

void logError(const uniString::utf8& text)
{
    processLog(makeErrorMessage(text));
}
} // namespace

decode::decode(std::unique_ptr<decoderFactory> factory) : m_factory(std::move(factory)) {}

decode::~decode()
{
    endTrack();
}

int decode::operator()()
{
    try
    {
        processLog(makeInfoMessage("[DECODE] Giving replay gain calculator a head start"));
        thePlaylist.require().waitForReplayGainHeadStart();
        processLog(makeInfoMessage("[DECODE] Begin decoding"));
        while (!quitRequested())
        {
            bool played = diskDecode();
            // The call stands left of the || so that it runs even when an earlier step played; the
            // other way round, short-circuiting would skip it.
            played = djDecode() || played;
            played = captureDecode() || played;
            played = relayDecode() || played;
            if (!played)
            {
                selectSleep(0, idleCycleMicroseconds);
            }
        }
    }
    catch (const std::exception& e)
    {
        stopOnFailure(uniString::utf8("[DECODE] ") + e.what());
    }
    catch (...)
    {
        stopOnFailure("[DECODE] Unknown exception caught!");
    }
    // Reached after a normal end and after a caught failure alike, so the decoders are destroyed
    // on this thread and not later with the object.
    m_fileDecoder.reset();
    m_djDecoder.reset();
    m_captureDecoder.reset();
    m_relayDecoder.reset();
    processLog(makeInfoMessage("[DECODE] Exiting decoder thread"));
    endTrack();
    return 0;
}

void decode::stopOnFailure(const uniString::utf8& text)
{
    logError(text);
    // What ends the programme after a stop was asked for is no failure of
    // its own ("Playlist has run dry").
    if (!quitRequested())
    {
        m_endedOnFailure = true;
    }
    // Must follow the test above, which would otherwise find a quit requested every time and never
    // record the failure.
    setQuitRequested(true);
}

void decode::endTrack() noexcept
{
    // The decoder goes first because it may still use the file. m_previousTrackLength stays as it
    // is, since adoptTrack compares the ended track's length with the next one's.
    m_fileDecoder.reset();
    m_currentFile.reset();
}

bool decode::openTrack(abstractDecoder& decoder, fileUtil::cFile& file, const uniString::utf8& path,
                       metadata& tags, fileInfo& info)
{
    try
    {
        info = decoder.getFileInfo(file.get(), path, tags, filePcmCallback);
        if (decoder.ownsFile())
        {
            // The decoder is now responsible for the FILE, so the handle gives it up without
            // closing it.
            static_cast<void>(file.release());
        }
        double gain = 0.0;
        const bool found = tags.replayGain(gain);
        theDspChains.require().fileReplayGain(found, gain);
        return true;
    }
    catch (const std::exception& e)
    {
        logError(uniString::utf8("[DECODE] ") + e.what());
        // The exception may have come after the decoder took the FILE over, so ownership is asked
        // again on this path.
        if (decoder.ownsFile())
        {
            static_cast<void>(file.release());
        }
        return false;
    }
}

bool decode::adoptTrack(std::unique_ptr<abstractDecoder> decoder, fileUtil::cFile file,
                        const uniString::utf8& path, const fileInfo& info)
{
    const double threshold = gConfig.xfadethreshold();
    // Both neighbours must reach the threshold. With a threshold of 10 seconds, a 5-second jingle
    // between two songs prevents the crossfade into it and also the one out of it. The stored
    // length starts at 0, so the first track does not crossfade under a positive threshold.
    const bool crossfade = theDecodedData.require().crossfadeEnabled() &&
                           m_previousTrackLength >= threshold && info.lengthSeconds >= threshold;
    m_previousTrackLength = info.lengthSeconds;
    // Ends any earlier track before the moves below, because assigning the new file alone would
    // close the old one while its decoder still existed.
    endTrack();
    m_currentFile = std::move(file);
    m_currentFileName = path;
    m_fileDecoder = std::move(decoder);
    return crossfade;
}

bool decode::diskDecode()
{
    if (currentSource().kind != sourceDescriptor::file)
    {
        return false;
    }
    // A decoder still open on entry belongs to a track that an earlier call left waiting for the
    // playlist's return.
    bool resumed = true;
    if (!m_fileDecoder)
    {
        resumed = false;
        try
        {
            nextFile();
        }
        catch (const std::exception& e)
        {
            stopOnFailure(uniString::utf8("[DECODE] ") + e.what());
        }
        catch (...)
        {
            stopOnFailure("[DECODE] diskDecode Unknown exception");
        }
    }
    // Either no track was opened or a live source went on air meanwhile. In the second case an
    // opened track stays in m_fileDecoder, and a later call treats it as resumed. The answer is
    // still true, as the playlist was current on entry.
    if (!m_fileDecoder || currentSource().kind != sourceDescriptor::file)
    {
        return true;
    }
    try
    {
        bool first = true;
        for (;;)
        {
            const sourceDescriptor source = currentSource();
            if (source.kind == sourceDescriptor::none)
            {
                // With no source at all the track is ended below, unlike a change to another
                // source, which keeps it open.
                break;
            }
            if (source.kind != sourceDescriptor::file)
            {
                // Another source took over: the track waits, open, for the
                // playlist's return.
                handOverTrackAudio();
                // Returning here bypasses endTrack, which is what keeps the decoder and its
                // position for later.
                return true;
            }
            if (first)
            {
                first = false;
                theStallManager.require().setTimedContent(false);
                // A new track had its metadata set, and any crossfade started, in nextFile; a
                // resumed one needs both here, once per call.
                if (resumed)
                {
                    theSourceManager.require().refreshSourceMetadata(sourceDescriptor_file(), true, false);
                    theDecodedData.require().startCrossfade();
                }
            }
            // Reads and clears the request in one step, so that one request skips one track.
            if (nextTrackFlag.exchange(0) != 0)
            {
                break;
            }
            const bool more = m_fileDecoder->diskDecode();
            theDecodedData.require().waitDrained();
            if (!more)
            {
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        // The error ends only this track: control goes on to the handover and endTrack, and the
        // next cycle asks for another file.
        logError(uniString::utf8("[DECODE] ") + e.what());
    }
    catch (...)
    {
        logError("[DECODE] Unknown exception caught!");
    }
    handOverTrackAudio();
    endTrack();
    return true;
}

void decode::handOverTrackAudio()
{
    // The next title is timed by what the endpoints hold: the track's last
    // batch goes to them before anything else happens.
    try
    {
        decodedData& data = theDecodedData.require();
        data.handOverGathered();
        data.waitDrained();
    }
    catch (const std::exception& e)
    {
        // Logged and not passed on, so that diskDecode still reaches endTrack, or its return when
        // the track is to wait.
        logError(uniString::utf8("[DECODE] ") + e.what());
    }
}

bool decode::djDecode()
{
    // The step object lives for one call; what must last between cycles is the decoder in
    // m_djDecoder.
    djStep step;
    return runLiveStep(step, *m_factory, m_djDecoder);
}

bool decode::captureDecode()
{
    captureStep step;
    return runLiveStep(step, *m_factory, m_captureDecoder);
}

bool decode::relayDecode()
{
    relayStep step;
    return runLiveStep(step, *m_factory, m_relayDecoder);
}

namespace
{
// What an operator needs to act on an empty playlist: the endpoints get no
// audio at all meanwhile, and the servers drop a stream that sends nothing.
uniString::utf8 emptyPlaylistAdvice()
{
    const uniString::utf8 file = gConfig.playlistfile();
    return " (no audio to send: the endpoints send nothing and the servers drop their streams until a file "
           "plays or a live source goes on air; " +
           (file.empty() ? uniString::utf8("playlistfile is not set")
                         : "check the playlist " + file + " of playlistfile: it must exist and name files that play") +
           ")";
}
} // namespace

void decode::nextFile()
{
    playlistInterface& playlist = thePlaylist.require();
    // Counts failures within this call only, so each track that opens starts the count afresh.
    int failures = 0;
    bool emptyAnnounced = false;
    for (;;)
    {
        const std::unique_ptr<playlistInterface::entryChoice> choice = playlist.nextEntry();
        // No choice and a choice with an empty path are treated alike, as an empty playlist.
        const uniString::utf8 path = choice ? choice->path() : uniString::utf8();
        if (path.empty())
        {
            // The pause comes before the quit and source checks, so that they see what changed
            // during it.
            safeSleep(emptyPlaylistPauseSeconds);
            if (!emptyAnnounced)
            {
                processLog(makeWarningMessage("[DECODE] Playlist is empty" + emptyPlaylistAdvice()));
                emptyAnnounced = true;
            }
            if (quitRequested())
            {
                throw std::runtime_error("Playlist has run dry");
            }
            // A DJ, the relay or the sound card that went on air meanwhile
            // plays now: the cycle's live steps run only once this returns.
            if (currentSource().kind != sourceDescriptor::file)
            {
                return;
            }
            continue;
        }

        processLog(makeInfoMessage("[DECODE] Next file is " + path));
        std::string refusal;
        // Declared outside the decoder's scope, so a decoder that fails to open the file is
        // destroyed before the file is closed.
        fileUtil::cFile file = fileUtil::fopenRegularFile(path, refusal);
        metadata tags;
        if (!file)
        {
            logError("[DECODE] Error opening " + path + ", skipped: " + refusal);
        }
        else if (std::unique_ptr<abstractDecoder> decoder = m_factory->make(fileExtension(path)); !decoder)
        {
            logError("[DECODE] Error. No decoder for " + path + ", skipped");
        }
        else if (fileInfo info; openTrack(*decoder, file, path, tags, info))
        {
            const bool crossfade = adoptTrack(std::move(decoder), std::move(file), path, info);
            metadataRecord record(path, tags, 0);
            record.extension = playlist.lookAheadXml(*choice);
            theSourceManager.require().setSourceMetadata(record, sourceDescriptor_file(), crossfade);
            if (crossfade)
            {
                theDecodedData.require().startCrossfade();
            }
            return;
        }
        // Unopenable files, missing decoders and failed headers all count: 99 failures in a row
        // are tolerated and the 100th throws.
        if (++failures > maxConsecutiveFailures)
        {
            throw std::runtime_error("Too many consecutive file errors, bailing out.");
        }
        // The playlist did name a file, so if it runs empty after this the warning is given again.
        emptyAnnounced = false;
    }
}
