/*
 * Takes a title from a file name by a pattern and falls back to titleFromFileName when that yields
 * none.
 */
#include "metadata/model/metadata.h"

#include "metadata/filename/filenameMetadata.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/metadataText.h"
#include "runtime/logging/processLogger.h"

uniString::utf8 metadata::fromFilename(const uniString::utf8& fileName, const uniString::utf8& pattern)
{
    uniString::utf8 title;
    try
    {
        filenameMetadata names;
        names.setPattern(pattern);
        names.parse(fileName);
        const auto& tokens = names.getTokens();
        if (const auto found = tokens.find(ID3V2::TIT2()); found != tokens.end())
            title = found->second;
    }
    catch (const std::exception& e)
    {
        // A bad pattern or a name that does not match is logged, not passed on; title is still
        // empty, so the fallback applies.
        processLog(makeErrorMessage(uniString::utf8("Failure converting filename to metadata ") + e.what()));
    }
    return title.empty() ? titleFromFileName(fileName) : title;
}
