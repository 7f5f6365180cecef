/*
 * Two handlers read and change the global options through the XML API. Each takes its reply from
 * beginOperation, fills it, sends it once and returns false. Reading asks gConfig for a fixed list
 * of names that has been filtered through isSecretOption, while writing hands the request's own
 * parameters to gConfig.setOption. Exceptions from gConfig become an error element, so the client
 * still gets a complete reply. The two place the restart marker at different points, and that
 * order matters.
 */
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/secretOptions.h"
#include "admin/api/xmlText.h"
#include "config/access/config.h"
#include "runtime/logging/processLogger.h"

#include <exception>
#include <optional>
#include <vector>

namespace
{

// The global options getoptions reports, in its order, secrets left out.
const std::vector<uniString::utf8>& reportedOptions()
{
    // The lambda runs once, on the first call, and the static vector lives until the program ends,
    // so callers may keep the returned reference. The secrets check is therefore made once per
    // name, not once per request.
    static const std::vector<uniString::utf8> names = []
    {
        // A name here is only a candidate, because the loop below drops those that isSecretOption
        // marks. An option missing from this array is not asked for by getoptions, even when it is
        // set.
        const char* const all[] = {"serverintrofile",
                                   "serverbackupfile",
                                   "log",
                                   "screenlog",
                                   "djdebug",
                                   "flashpolicyserverdebug",
                                   "fileconverterdebug",
                                   "flashpolicyserverport",
                                   "flashpolicyfile",
                                   "capturedebug",
                                   "shuffledebug",
                                   "calyxtonedebug",
                                   "kbardebug",
                                   "gaindebug",
                                   "playlistdebug",
                                   "mp3encdebug",
                                   "mp3decdebug",
                                   "resamplerdebug",
                                   "rgcalcdebug",
                                   "apidebug",
                                   "calendardebug",
                                   "sourcerelaydebug",
                                   "sourceandendpointmanagerdebug",
                                   "logfile",
                                   "streamtitle",
                                   "streamurl",
                                   "public",
                                   "genre",
                                   "aim",
                                   "irc",
                                   "icq",
                                   "shuffle",
                                   "autodumpsourcetime",
                                   "xfade",
                                   "xfadethreshold",
                                   "playlists",
                                   "archive",
                                   "djport",
                                   "djport2",
                                   "djcipher",
                                   "djbroadcasts",
                                   "djfilepattern",
                                   "adminport",
                                   "adminpassword",
                                   "adminuser",
                                   "capturedevice",
                                   "captureinput",
                                   "capturesamplerate",
                                   "capturechannels",
                                   "usemetadata",
                                   "metadatapattern",
                                   "applyreplaygain",
                                   "defaultreplaygain",
                                   "djreplaygain",
                                   "djcapture",
                                   "capturereplaygain",
                                   "calculatereplaygain",
                                   "replaygainrunahead",
                                   "replaygaintmpdir",
                                   "replaygaindontwrite",
                                   "enhancereplaygain",
                                   "kbarmetadatafudgefactor",
                                   "calyxtonemetadatafudgefactor",
                                   "vuimagedirectory",
                                   "vuimagesuffix",
                                   "vuimagemimetype",
                                   "configrewrite",
                                   "calendarfile",
                                   "calendarrewrite",
                                   "nextlookahead"};
        std::vector<uniString::utf8> shown;
        for (const char* name : all)
        {
            // Filtering happens before any value is looked up. The finished reply is also copied
            // to the debug log without redaction, so dropping this test would put secret values in
            // both places.
            if (!isSecretOption(name))
            {
                shown.emplace_back(name);
            }
        }
        return shown;
    }();
    return names;
}

} // namespace

bool API_getoptions(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("getoptions", apiEntryLine::debug, parameters, request);
    // An empty optional means the missing-seq reply has already gone out, so the handler must
    // leave without sending a second answer.
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    reply->append("<data>\n<options>\n");
    try
    {
        // getOption builds the whole text through the lambda, one element per option, before
        // append runs. If it throws, no half-written option list is left in the reply.
        reply->append(gConfig
                          .getOption(reportedOptions(), [](const config::optionMap::value_type& option,
                                                           const uniString::utf8& value)
                                     { return uniString::utf8(xmlTag(option.first.toStdString(), value)); })
                          .toStdString());
    }
    catch (const std::exception& e)
    {
        // The error goes to the log as well as to the client. Its element stands inside the
        // options element, which is still closed below.
        processLog(makeErrorMessage(std::string("Internal error in API_getoptions() call ") + e.what()));
        reply->append(xmlTag("error", validXmlText(e.what())));
    }
    // Both paths reach this line, because the tags it closes were opened before the try block.
    reply->append("</options>\n</data>\n");
    reply->send(request);
    return false;
}

bool API_setoptions(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("setoptions", apiEntryLine::info, parameters, request);
    if (!reply)
    {
        return false;
    }
    // These two belong to the request itself and would otherwise reach setOption as if they were
    // options. The seq may go only now, since beginOperation has to read it first. The erasing
    // changes the caller's own map.
    parameters.erase("op");
    parameters.erase("seq");
    try
    {
        gConfig.setOption(parameters, config::changeOrigin::network);
    }
    catch (const std::exception& e)
    {
        reply->append(xmlTag("error", validXmlText(e.what())));
    }
    // The marker is written after setOption so that a restart made pending by this very change
    // already shows in this reply. Written earlier, as getoptions does, it would report only the
    // state before the change.
    reply->restartMarker();
    reply->send(request);
    // A pending restart is only reported to the client through the marker; the false result means
    // that the operation itself asks for none.
    return false;
}
