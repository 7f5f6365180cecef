/*
 * Chooses the source of each XML form by testing the record in one fixed order: delivered XML,
 * plain title, file name, then tags. Both builders keep the same order, so a record with several
 * flags set draws both forms from the same source. XML already in the wanted form passes through
 * unchanged, and only the other form goes through the guarded conversion.
 */
#include "broadcast/kessabar/kbarMetadataForms.h"

#include "config/access/config.h"
#include "metadata/model/metadataXmlForms.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/urlUtil.h"

#include <exception>
#include <string>

namespace
{
// Stands in for the configured metadatapattern when the text is a title, so the operator's file
// name pattern is not applied to it.
const char* const wholeTextIsTitle = "%N";

// Runs one converter over the raw XML and turns any exception into a log line and an empty result,
// so bad XML never throws into the caller. The from text names the delivered form, not the one
// wanted.
template <class Convert>
std::optional<uniString::utf8> converted(const metadataRecord& record, Convert convert, const char* from,
                                         logFloodGuard* lines)
{
    // Kept apart from the full message because it stays the same for every failure of one form,
    // while the exception text varies.
    const std::string refusal = std::string("[KBAR2] Could not parse ") + from + " metadata";
    const auto log = [&](const std::string& text)
    {
        if (lines != nullptr)
        {
            lines->log(makeErrorMessage(text), refusal, "");
            return;
        }
        processLog(makeErrorMessage(text));
    };
    try
    {
        return convert(record.rawMetadata);
    }
    catch (const std::exception& e)
    {
        log(refusal + " " + e.what());
    }
    catch (...)
    {
        log(refusal + " due to unknown exception");
    }
    return std::nullopt;
}

// With usemetadata off, even a complete set of tags is passed over for the file name.
bool fromFileName(const metadataRecord& record)
{
    return record.tags.titleMissing() || !gConfig.usemetadata();
}
} // namespace

std::optional<uniString::utf8> build3901Metadata(const metadataRecord& record, logFloodGuard* lines)
{
    if (record.metadataXml)
    {
        return record.rawMetadata;
    }
    if (record.newMetadataXml)
    {
        return converted(record, convert3902To3901Xml, "3902", lines);
    }
    if (record.plainTitle)
    {
        // Only a plain title is URL-unescaped; the file name branch below passes its text as it
        // stands.
        return filenameTo3901Xml(urlUtil::unescapeLenient(record.text.toStdString()), wholeTextIsTitle);
    }
    if (fromFileName(record))
    {
        return filenameTo3901Xml(record.text, gConfig.metadatapattern());
    }
    return record.tags.to3901Xml();
}

std::optional<uniString::utf8> build3902Metadata(const metadataRecord& record, logFloodGuard* lines)
{
    if (record.metadataXml)
    {
        return converted(record, convert3901To3902Xml, "3901", lines);
    }
    if (record.newMetadataXml)
    {
        return record.rawMetadata;
    }
    if (record.plainTitle)
    {
        // The extension is left empty for a plain title, whereas the file name and tag branches
        // pass the record's own.
        return filenameTo3902Xml(urlUtil::unescapeLenient(record.text.toStdString()), wholeTextIsTitle, "");
    }
    if (fromFileName(record))
    {
        return filenameTo3902Xml(record.text, gConfig.metadatapattern(), record.extension);
    }
    return record.tags.to3902Xml(record.extension);
}
