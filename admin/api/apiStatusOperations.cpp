/*
 * Two handlers report on the running program: one returns log messages from the API logger, the
 * other the active source and the running endpoints. The status facts come through the
 * apiStatusSource passed in, except for the capture settings, which are read from gConfig. Small
 * helpers turn each value into XML text that is appended piece by piece.
 */
#include "admin/api/apiLogger_element.h"
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/xmlText.h"
#include "config/access/config.h"

#include <deque>
#include <optional>
#include <string>

namespace
{

std::string element(const char* name, const uniString::utf8& text)
{
    return xmlTag(name, text) + "\n";
}

std::string element(const char* name, int number)
{
    return xmlTag(name, number) + "\n";
}

// Writes the time and type as attributes and each field as a "key:value" line. Fields with an
// empty key are left out, and the one-character type is made into a string so that it can be
// escaped like the rest.
std::string logEntry(const Zelk_logger::message& m)
{
    std::string entry = "<entry date=\"" + xmlEscapeToStdString(m.timeStamp()) + "\" type=\"" +
                        xmlEscapeToStdString(uniString::utf8(std::string(1, m.type()))) + "\">\n";
    for (const auto& [key, value] : m.fields())
    {
        if (!key.empty())
        {
            entry += xmlEscapeToStdString(key) + ":" + xmlEscapeToStdString(value) + "\n";
        }
    }
    return entry + "</entry>";
}

// Which members of the status are meaningful depends on its kind, so only those are written.
// Capture takes nothing else from the status and reads the configuration instead. The playlist
// case leaves the switch and shares the final return with any unlisted value, matching kindName; a
// new kind needs a case in both.
std::string sourceElements(const activeSourceStatus& s)
{
    switch (s.kind)
    {
    case activeSourceStatus::capture:
        return element("device", gConfig.capturedevice()) + element("input", gConfig.captureinput()) +
               element("samplerate", gConfig.capturesamplerate()) +
               element("channels", gConfig.capturechannels());
    case activeSourceStatus::dj:
        return element("name", s.djName) + element("ip", s.address) + element("port", s.port) +
               element("sourcetype", s.sourceType);
    case activeSourceStatus::relay:
        return element("url", s.url) + element("sourcetype", s.sourceType) + element("bitrate", s.bitrate);
    case activeSourceStatus::playlist:
        break;
    }
    return element("nexttrack", s.nextTrack) + element("currenttrack", s.currentTrack) +
           element("name", s.playlistName) + element("file", s.playlistFile);
}

const char* kindName(activeSourceStatus::kindCode kind)
{
    switch (kind)
    {
    case activeSourceStatus::capture:
        return "capture";
    case activeSourceStatus::dj:
        return "dj";
    case activeSourceStatus::relay:
        return "relay";
    case activeSourceStatus::playlist:
        break;
    }
    return "playlist";
}

} // namespace

bool API_logdata(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("logdata", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    std::deque<Zelk_logger::message> messages;
    // Without a logger the queue stays empty and is treated like a logger with no messages.
    if (apiLogger_element* sink = currentApiLogger())
    {
        sink->takeMessages(messages);
    }
    // With nothing to report, the data element is left out entirely instead of being sent empty.
    if (!messages.empty())
    {
        reply->append("<data>\n<logdata>\n");
        for (const auto& m : messages)
        {
            reply->append(logEntry(m));
        }
        reply->append("</logdata>\n</data>\n");
    }
    reply->send(request);
    return false;
}

bool API_getstatus(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource& status)
{
    std::optional<apiReply> reply = beginOperation("getstatus", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    reply->append("<data>\n<status>\n");
    // The source is fetched once, so the attribute and the elements below describe the same moment
    // even if the source changes meanwhile.
    const activeSourceStatus source = status.activeSource();
    reply->append(std::string("<activesource source=\"") + kindName(source.kind) + "\">\n" +
                  sourceElements(source) + "</activesource>\n");
    reply->append("<endpointlist>\n");
    for (const endpointStatus& e : status.runningEndpoints())
    {
        // The byte count calls xmlTag directly because the number overload of element takes an
        // int, which could not hold counts above 2147483647.
        reply->append("<endpoint>\n" + element("name", e.name) + xmlTag("bytessent", e.bytesSent) + "\n" +
                      element("status", e.status) + "</endpoint>\n");
    }
    reply->append("</endpointlist>\n</status>\n</data>\n");
    reply->send(request);
    return false;
}
