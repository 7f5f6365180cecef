#include "metadata/rewrite/tagFileRewrite.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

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

} // namespace

tagTempFile::tagTempFile(const std::string& context, const uniString::utf8& prefix)
{
    const std::string pattern = prefix.toStdString() + "XXXXXX";
    std::string name = pattern;
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0)
        throw std::runtime_error(context + " could not create temporary file " + pattern);
    m_path = uniString::utf8(name);
    m_stream.reset(::fdopen(descriptor, "w+b"));
    if (!m_stream)
    {
        ::close(descriptor);
        ::unlink(name.c_str());
        throw std::runtime_error(context + " could not create temporary file " + pattern);
    }
}

tagTempFile::~tagTempFile()
{
    close();
    if (!m_keep)
        fileUtil::unlink(m_path);
}

bool tagTempFile::close()
{
    if (!m_stream)
        return true;
    return std::fclose(m_stream.release()) == 0;
}

void tagTempFile::copyOver(const std::string& context, const uniString::utf8& destination)
{
    if (!close())
        throw std::runtime_error(context + " I/O error writing file " + m_path.toStdString());
    try
    {
        copyFileBytes(context, m_path, destination, 0);
    }
    catch (...)
    {
        keep();
        throw;
    }
}

void copyStreamBytes(const std::string& context, std::FILE* source, const uniString::utf8& sourceName,
                     std::FILE* destination, const uniString::utf8& destinationName, long long offset)
{
    std::vector<unsigned char> block(blockSize, 0);
    for (long long left = offset; left > 0;)
    {
        const std::size_t count =
            left < static_cast<long long>(blockSize) ? static_cast<std::size_t>(left) : blockSize;
        writeOrThrow(context, destination, destinationName, block.data(), count);
        left -= static_cast<long long>(count);
    }
    while (!std::feof(source))
    {
        const std::size_t count = std::fread(block.data(), 1, blockSize, source);
        if (count < blockSize && std::ferror(source))
            throw std::runtime_error(context + " I/O error reading file " + sourceName.toStdString());
        writeOrThrow(context, destination, destinationName, block.data(), count);
    }
}

void copyFileBytes(const std::string& context, const uniString::utf8& source,
                   const uniString::utf8& destination, long long offset)
{
    fileUtil::cFile in = fileUtil::fopen(source, "rb");
    if (!in)
        throw std::runtime_error(context + " could not open file " + source.toStdString());
    fileUtil::cFile out = fileUtil::fopen(destination, "wb");
    if (!out)
        throw std::runtime_error(context + " could not open file " + destination.toStdString());
    copyStreamBytes(context, in.get(), source, out.get(), destination, offset);
    if (std::fclose(out.release()) != 0)
        throw std::runtime_error(context + " I/O error writing file " + destination.toStdString());
}
