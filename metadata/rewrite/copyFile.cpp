/*
 * Runs the scratch file's copyOver with "copyFile" as error prefix.
 */
#include "metadata/rewrite/copyFile.h"

void copyFile(tagTempFile& source, tagFile& destination)
{
    source.copyOver("copyFile", destination);
}
