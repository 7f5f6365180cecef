/*
 * Moves bytes between a scratch file and the file being rewritten, using stdio streams laid over
 * descriptors that others own. A writer fills the scratch stream first; copyOver then rewinds it,
 * copies it over the destination in blocks and cuts the destination to the new length. Failures
 * become exceptions that carry the caller's context and the file's name.
 */
#include "metadata/rewrite/tagFileRewrite.h"

#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr std::size_t blockSize = 4096;

void writeOrThrow(const std::string& context, std::FILE* destination, const uniString::utf8& destinationName,
                  const void* bytes, std::size_t count)
{
    if (count != 0 && std::fwrite(bytes, 1, count, destination) != count)
        throw std::runtime_error(context + " I/O error writing file " + destinationName.toStdString());
}

// A stream of its own over descriptor (a duplicate, so that closing the
// stream leaves the owner's descriptor open); null on failure.
fileUtil::cFile streamOver(int descriptor)
{
    // The duplicate shares its file position with the original descriptor, which is why
    // tagFile::stream seeks to the start before handing the stream out.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    fileUtil::cFile stream(::fdopen(copy, "r+b"));
    // Without a stream nothing owns the duplicate, so it must be closed here.
    if (!stream)
        ::close(copy);
    return stream;
}

bool openForReadingAndWriting(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == O_RDWR;
}

} // namespace

tagFile::tagFile(int descriptor, const uniString::utf8& name, const tagScratchFolder& scratch)
    : m_descriptor(descriptor), m_name(name), m_scratch(scratch)
{
}

std::FILE* tagFile::stream(const std::string& context)
{
    // The stream is made on the first call and reused later. A descriptor with another access mode
    // leaves it null and ends in the throw below.
    if (!m_stream && openForReadingAndWriting(m_descriptor))
        m_stream = streamOver(m_descriptor);
    if (!m_stream || ::fseeko(m_stream.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error(context + " Could not open file " + m_name.toStdString());
    return m_stream.get();
}

bool tagFile::flush()
{
    return !m_stream || std::fflush(m_stream.get()) == 0;
}

// The initialisers rely on the member order: m_file must exist before its name and descriptor are
// read. On destruction the stream closes before the scratch file goes.
tagTempFile::tagTempFile(const std::string& context, const tagFile& file)
    : m_file(file.scratchFolder().makeScratchFile(context)), m_name(m_file->name()),
      m_stream(streamOver(m_file->descriptor()))
{
    if (!m_stream)
        throw std::runtime_error(context + " could not create temporary file " + m_name.toStdString());
}

void tagTempFile::copyOver(const std::string& context, tagFile& destination)
{
    // Flushed on its own so that a failed write to the scratch file is reported as a write error,
    // not as a read error of the seek.
    if (std::fflush(m_stream.get()) != 0)
        throw std::runtime_error(context + " I/O error writing file " + m_name.toStdString());
    if (::fseeko(m_stream.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error(context + " I/O error reading file " + m_name.toStdString());
    std::FILE* out = destination.stream(context);
    copyStreamBytes(context, m_stream.get(), m_name, out, destination.name(), 0);
    // The position after the copy is the new length: 9000 bytes copied over a file of 10000 cut it
    // to 9000. The flush comes first, so a failed write prevents the cut.
    const off_t end = ::ftello(out);
    if (!destination.flush() || end < 0 || ::ftruncate(::fileno(out), end) != 0)
        throw std::runtime_error(context + " I/O error writing file " + destination.name().toStdString());
}

void copyStreamBytes(const std::string& context, std::FILE* source, const uniString::utf8& sourceName,
                     std::FILE* destination, const uniString::utf8& destinationName, long long offset)
{
    std::vector<unsigned char> block(blockSize, 0);
    // The block holds zeros only until the first fread, so the padding has to come first. An
    // offset of 10000 is written as 4096, 4096 and 1808 bytes; zero or less writes none.
    for (long long left = offset; left > 0;)
    {
        const std::size_t count =
            left < static_cast<long long>(blockSize) ? static_cast<std::size_t>(left) : blockSize;
        writeOrThrow(context, destination, destinationName, block.data(), count);
        left -= static_cast<long long>(count);
    }
    while (!std::feof(source))
    {
        // A short count is normal at the end of the file, so the error flag decides. A source of
        // exactly 8192 bytes needs a third read, of 0 bytes, to set the end flag.
        const std::size_t count = std::fread(block.data(), 1, blockSize, source);
        if (count < blockSize && std::ferror(source))
            throw std::runtime_error(context + " I/O error reading file " + sourceName.toStdString());
        writeOrThrow(context, destination, destinationName, block.data(), count);
    }
}
