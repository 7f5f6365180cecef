/*
 * Cuts the extension off a path, and turns exceptions raised inside make into a log line and a
 * null result.
 */
#include "sources/abstractDecoder.h"

#include "runtime/message.h"
#include "runtime/processLogger.h"
#include "runtime/stringUtil.h"

#include <exception>

std::unique_ptr<abstractDecoder> decoderFactory::make(const uniString::utf8& type) const
{
    try
    {
        const uniString::utf8 name = toLower(type);
        (void)name;
        return nullptr;
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(uniString::utf8("make ") + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage("make Unknown exception"));
    }
    return nullptr;
}

// Uses the last dot and keeps the case: "a.tar.GZ" gives "GZ", while "name" and "name." both give
// an empty text.
uniString::utf8 fileExtension(const uniString::utf8& path)
{
    const auto dot = path.rfind('.');
    if (dot == uniString::utf8::npos)
    {
        return {};
    }
    return path.substr(dot + 1);
}
