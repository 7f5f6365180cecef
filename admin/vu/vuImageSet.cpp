#include "admin/vu/vuImageSet.h"

#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

std::string vuImageSet::imagePath(const std::string& directory, const std::string& suffix, unsigned n)
{
    return directory + "vuimage_" + std::to_string(n) + "." + suffix;
}

vuImageSet::vuImageSet(const std::string& directory, const std::string& suffix)
{
    for (unsigned n = 0;; ++n)
    {
        const std::string path = imagePath(directory, suffix, n);
        errno = 0;
        fileUtil::cFile file = fileUtil::fopen(uniString::utf8(path), "rb");
        if (!file)
        {
            if (errno != ENOENT)
            {
                processLog(makeWarningMessage("[VUPUSH] Bad file " + path));
            }
            return;
        }
        std::string image;
        bool whole = false;
        struct stat info{};
        const bool regular = ::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode);
        if (regular && std::fseek(file.get(), 0, SEEK_END) == 0)
        {
            const long size = std::ftell(file.get());
            std::rewind(file.get());
            if (size >= 0)
            {
                image.resize(static_cast<std::size_t>(size));
                whole = std::fread(image.data(), 1, image.size(), file.get()) == image.size();
            }
        }
        if (!whole)
        {
            processLog(makeWarningMessage("[VUPUSH] Bad file " + path));
            return;
        }
        if (image.size() > m_largest)
        {
            m_largest = image.size();
        }
        m_images.push_back(std::move(image));
    }
}

const std::string& vuImageSet::forLevel(int level) const
{
    if (level < 0)
    {
        level = 0;
    }
    const auto index = static_cast<std::size_t>(level);
    return index < m_images.size() ? m_images[index] : m_images.back();
}
