/*
 * Appends the path to an error text unless it is empty or already there.
 */
#include "sources/decoders/fileErrorText.h"

std::string namingFile(const std::string& what, const uniString::utf8& path)
{
    const std::string file = path.toStdString();
    if (file.empty() || what.find(file) != std::string::npos)
    {
        return what;
    }
    return what + " (" + file + ")";
}
