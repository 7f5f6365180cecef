/*
 * Fills a playlist entry with what a decoder reads from its file. load obtains a stream of its
 * own, picks the decoder by the path's extension and stores the results only once everything has
 * succeeded. After that the entry counts as loaded, and further calls return at once until reset.
 */
#include "control/playlists/playlistEntry.h"

#include "runtime/files/fileUtil.h"
#include "sources/decoders/abstractDecoder.h"

#include <stdexcept>

#include <unistd.h>

namespace
{

// The stream load reads from: a duplicate of the caller's descriptor, so that
// closing it leaves the caller's stream open, or the path opened afresh.
fileUtil::cFile openForLoad(std::FILE* file, const uniString::utf8& path)
{
    if (file == nullptr)
    {
        std::string refusal;
        fileUtil::cFile opened = fileUtil::fopenRegularFile(path, refusal);
        if (!opened)
        {
            throw std::runtime_error("could not open file " + path.toStdString() + ": " + refusal);
        }
        return opened;
    }
    // The duplicate shares its file offset with the caller's descriptor, so reading through it
    // moves the caller's position in the file as well.
    const int copy = ::dup(::fileno(file));
    if (copy == -1)
    {
        throw std::runtime_error("load dup() failed for file " + path.toStdString());
    }
    fileUtil::cFile opened(::fdopen(copy, "rb"));
    if (!opened)
    {
        ::close(copy);
        throw std::runtime_error("load fdopen() failed for file " + path.toStdString());
    }
    return opened;
}

} // namespace

void playlistEntry::load(std::FILE* file)
{
    load(file, decoderFactory());
}

void playlistEntry::load(std::FILE* file, const decoderFactory& decoders)
{
    // A stream passed to an entry already loaded is not looked at.
    if (m_loaded)
    {
        return;
    }
    fileUtil::cFile stream = openForLoad(file, m_path);
    std::unique_ptr<abstractDecoder> decoder = decoders.make(fileExtension(m_path));
    if (!decoder)
    {
        throw std::runtime_error("There is no decoder registered for " + m_path.toStdString());
    }
    // Collected in locals, because calculateFileLength may throw after filling some of them and
    // the entry must then stay unchanged.
    metadata tags;
    int64_t audioBytes = 0;
    double duration = 0.0;
    const bool decoderKeepsStream = decoder->ownsFile();
    if (decoderKeepsStream)
    {
        // The decoder closes the stream itself, also when it fails.
        std::FILE* handedOver = stream.release();
        // Ownership is given up before the call; otherwise stream would close the same file a
        // second time on return or on a throw.
        decoder->calculateFileLength(m_path, handedOver, tags, audioBytes, duration);
    }
    else
    {
        decoder->calculateFileLength(m_path, stream.get(), tags, audioBytes, duration);
    }
    m_metadata = tags;
    m_audioBytes = audioBytes;
    m_duration = duration;
    m_loaded = true;
}

void playlistEntry::reset()
{
    m_metadata.clear();
    m_loaded = false;
    m_audioBytes = 0;
    m_duration = 0.0;
}

void playlistEntry::clear()
{
    reset();
    m_path.clear();
}
