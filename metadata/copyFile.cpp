/*
 * Copies a file by handing both paths to copyFileBytes.
 */
#include "metadata/copyFile.h"

#include "metadata/tagFileRewrite.h"

void copyFile(const uniString::utf8& source, const uniString::utf8& destination)
{
    copyFileBytes("copyFile", source, destination, 0);
}
