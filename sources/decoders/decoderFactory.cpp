/*
 * Turns a type name into a new decoder owned by the caller, and cuts the extension off a path. An
 * unknown name and a constructor that throws both end as a null pointer, so callers test the
 * result; only the exception is logged.
 */
#include "sources/decoders/abstractDecoder.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/decoders/decaac.h"
#include "sources/decoders/decflac.h"
#include "sources/decoders/decmp3.h"
#include "sources/decoders/decogg.h"
#include "sources/decoders/decwav.h"

#include <exception>

namespace
{

std::unique_ptr<abstractDecoder> build(const std::string& name)
{
    if (name == "mp3" || name == "mpeg")
    {
        return std::make_unique<decmp3>();
    }
    if (name == "wav")
    {
        return std::make_unique<decwav>();
    }
    if (name == "flac")
    {
        return std::make_unique<decflac>();
    }
    if (name == "ogg")
    {
        return std::make_unique<decogg>();
    }
    if (name == "aac" || name == "aacp")
    {
        return std::make_unique<decaac>();
    }
    return nullptr;
}

} // namespace

std::unique_ptr<abstractDecoder> decoderFactory::make(const uniString::utf8& type) const
{
    try
    {
        // Lower-casing comes first because build compares exactly: "FLAC" becomes "flac" and
        // matches.
        return build(toLower(type.toStdString()));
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

uniString::utf8 fileExtension(const uniString::utf8& path)
{
    const auto dot = path.rfind('.');
    if (dot == uniString::utf8::npos)
    {
        return {};
    }
    // Only the text after the last dot counts: "a.tar.gz" gives "gz", and "song." gives an empty
    // string, as does a path with no dot.
    return path.substr(dot + 1);
}
