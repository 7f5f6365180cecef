#include "control/gain/replayGainCalculator.h"

#include "config/access/config.h"
#include "control/gain/gainFileAnalysis.h"
#include "control/gain/gainFileReplacement.h"
#include "control/playlists/playlistManagerInstance.h"
#include "metadata/vorbis/flacReplayGain.h"
#include "metadata/model/metadata.h"
#include "metadata/id3/mp3ReplayGain.h"
#include "metadata/vorbis/oggReplayGain.h"
#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"
#include "runtime/text/stringUtil.h"

#include <exception>
#include <stdexcept>

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage("[RGCALC] " + text));
}

void debug(const uniString::utf8& text)
{
    if (gConfig.rgcalcdebug())
    {
        processLog(makeDebugMessage("[RGCALC] " + text));
    }
}

// The text after the last "." of the path, as written.
uniString::utf8 typeOf(const uniString::utf8& path)
{
    const auto dot = path.rfind('.');
    return dot == uniString::utf8::npos ? uniString::utf8() : path.substr(dot + 1);
}

// The decoders and the analysis often name no file at all; the operator
// looks for the music file, so each error names it.
std::string namingTheFile(const std::string& error, const std::string& file)
{
    return error.find(file) == std::string::npos ? error + " (" + file + ")" : error;
}

// A failure after the copy was taken, while it was measured or tagged: the
// file stays as it was. The analysis and the tag writers call the copy by the
// file's name; a reason that names it is led by the file, any other (a quit's
// "analyzeFile killed") keeps its own text first.
std::string notTagged(const std::string& error, const std::string& file)
{
    if (error.find(file) == std::string::npos)
    {
        return namingTheFile(error, file);
    }
    return "calcFileGain " + file + " not tagged, the file is unchanged: " + error;
}

using tagWriter = void (*)(tagFile&, const std::string&);

// The writer for the type, or null for the types that carry no tag (WAV,
// "mpeg").
tagWriter writerFor(const uniString::utf8& type)
{
    const std::string lower = toLower(type.toStdString());
    if (lower == "flac")
    {
        return &FLAC_addReplayGain;
    }
    if (lower == "ogg")
    {
        return &OGG_addReplayGain;
    }
    if (lower == "mp3" || lower == "aac" || lower == "aacp")
    {
        return &addReplayGain;
    }
    return nullptr;
}

} // namespace

int replayGainCalculator::operator()()
{
    info("Thread running");
    while (!quitRequested())
    {
        try
        {
            if (!gConfig.calculatereplaygain())
            {
                playlists().replayGainHeadStartDone();
                safeSleep(5);
                continue;
            }
            processNextFile();
            safeSleep(1);
        }
        catch (const std::exception& e)
        {
            processLog(makeErrorMessage(uniString::utf8("[RGCALC] ") + e.what()));
        }
        catch (...)
        {
            processLog(makeErrorMessage("[RGCALC] Unknown exception"));
        }
    }
    info("Thread exiting");
    playlists().replayGainHeadStartDone();
    return 0;
}

playlistManager& replayGainCalculator::playlists() const
{
    return thePlaylistManager.require();
}

void replayGainCalculator::processNextFile()
{
    const playlistEntry entry = playlists().nextReplayGainFile();
    const uniString::utf8& path = entry.path();
    if (path.empty())
    {
        playlists().replayGainHeadStartDone();
        debug("No file");
        safeSleep(5);
        return;
    }
    debug("Looking at file " + path);
    try
    {
        if (hasGain(path, true))
        {
            return;
        }
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(namingTheFile(e.what(), path.toStdString()));
    }
    info("Calculating replay gain for " + path);
    calcFileGain(path);
}

bool replayGainCalculator::hasGain(const uniString::utf8& path, bool throwOnError)
{
    try
    {
        std::unique_ptr<abstractDecoder> decoder = decoderFactory().make(fileExtension(path));
        if (!decoder)
        {
            throw std::runtime_error("No decoder found for " + path.toStdString());
        }
        std::string refusal;
        fileUtil::cFile file = fileUtil::fopenRegularFile(path, refusal);
        if (!file)
        {
            throw std::runtime_error("Error opening " + path.toStdString() + " skipped: " + refusal);
        }
        metadata tags;
        int64_t streamSize = 0;
        double seconds = 0.0;
        if (decoder->ownsFile())
        {
            decoder->calculateFileLength(path, file.release(), tags, streamSize, seconds);
        }
        else
        {
            decoder->calculateFileLength(path, file.get(), tags, streamSize, seconds);
        }
        double gain = 0.0;
        return tags.replayGain(gain);
    }
    catch (...)
    {
        if (throwOnError)
        {
            throw;
        }
        return false;
    }
}

void replayGainCalculator::calcFileGain(const uniString::utf8& path)
{
    const uniString::utf8 target = playlists().insidePlaylistFolders(path);
    if (target.empty())
    {
        throw std::runtime_error("calcFileGain " + path.toStdString() +
                                 " is not inside the playlist folders; it is never rewritten");
    }
    const uniString::utf8 type = typeOf(path);
    const tagWriter writer = writerFor(type);
    if (gConfig.replaygaindontwrite() || writer == nullptr)
    {
        // Nothing will be written: measure the file itself, read only.
        debug("Analyzing " + target);
        gainMeasurement measured;
        try
        {
            measured = measureFileGain(target, type, *m_decoders);
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(namingTheFile(e.what(), target.toStdString()));
        }
        debug("Result is " + gainText(measured.gain) + " updating metadata");
        if (gConfig.replaygaindontwrite())
        {
            info("DO NOT WRITE set. File not updated");
        }
        debug("Done");
        return;
    }
    gainFileReplacement copy(target.toStdString());
    debug("Temp file is " + copy.copyPath());
    debug("Analyzing " + copy.copyPath());
    try
    {
        // The copy is read and written through its descriptor; what the
        // decoders and the writers say names the music file.
        const gainMeasurement measured = measureFileGain(copy.readCopy(), target, type, *m_decoders);
        const std::string text = gainText(measured.gain);
        debug("Result is " + text + " updating metadata");
        writer(copy.copy(), text);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(notTagged(e.what(), target.toStdString()));
    }
    copy.replaceTarget();
    debug("Done");
}
