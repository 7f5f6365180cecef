#include "metadata/rewrite/copyFile.h"

#include "metadata/rewrite/tagFileRewrite.h"

void copyFile(const uniString::utf8& source, const uniString::utf8& destination)
{
    copyFileBytes("copyFile", source, destination, 0);
}
