/*
 * Tries a binary open; the temporary handle closes before the function returns.
 */
#include "config/file/fileIsReadable.h"

#include "runtime/files/fileUtil.h"

bool fileIsReadable(const uniString::utf8& path)
{
    return fileUtil::fopen(path, "rb") != nullptr;
}
