/*
 * Four handlers show, list, add and delete playlists by calling the shared playlist manager and
 * wrapping its answers in XML. Where a request can be refused, a helper checks the parameters,
 * calls the manager and returns the finished data element, and it throws on any refusal. The
 * handler catches that and sends an error element in place of the data. Listing has no such
 * helper, since it treats a missing manager as an empty list.
 */
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/xmlText.h"
#include "control/playlists/playlistManagerInstance.h"
#include "runtime/text/stringUtil.h"

#include <cctype>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Turns a missing manager into an exception, which the calling handlers report as an error
// element. Call it only inside their try blocks, because it would otherwise escape the handler.
playlistManager& playlists()
{
    playlistManager* manager = thePlaylistManager.get();
    if (manager == nullptr)
    {
        throw std::runtime_error("The playlists are not loaded");
    }
    return *manager;
}

// A page or max value read the way atoi reads it (leading blanks, a sign,
// digits up to the first other byte; none gives 0), in 64 bits. Negative
// values and values beyond 32 bits are refused rather than wrapped, so that
// a bad request never lands on the first entries.
std::uint64_t pagingValue(const uniString::utf8& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(text[i]) != 0)
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Holding the value at the 32-bit limit keeps the next step, at most 4294967295 * 10 + 9,
        // far inside 64 bits however many digits follow. The flag remembers the excess: 4294967296
        // is cut to 4294967295 here but still refused below.
        if (value > UINT32_MAX)
        {
            tooLarge = true;
            value = UINT32_MAX;
        }
    }
    // A minus sign is refused only with a nonzero value, so "-5" throws while "-0" gives 0. Text
    // without leading digits, such as "abc", also gives 0, and "12abc" gives 12.
    if (tooLarge || (negative && value != 0))
    {
        throw std::runtime_error("Page and max parameters must be whole numbers from 0 to 4294967295");
    }
    return value;
}

// Only adding a playlist applies this character rule. Reading and deleting just require a name
// that is not empty, so other names still reach the manager there.
void checkName(const uniString::utf8& name)
{
    if (name.empty())
    {
        throw std::runtime_error("Name is missing");
    }
    if (!validPlaylistName(name))
    {
        throw std::runtime_error(
            "Name may only hold the letters A-Z and a-z, the digits 0-9, \"_\" and \"-\"");
    }
}

// Returns the whole playlist, or one page of it when max and page are given. Pages count from 0:
// with 25 entries, max 10 and page 2, start is 20 and end is min(30, 25), so entries 20 to 24 are
// written.
std::string playlistDataBody(const apiParameters& parameters, const uniString::utf8& name)
{
    if (name.empty())
    {
        throw std::runtime_error("Name parameter can not be empty");
    }
    const uniString::utf8 maxText = getParam(parameters, "max");
    const uniString::utf8 pageText = getParam(parameters, "page");
    // The two are accepted only together or not at all; one alone would not define a range.
    if (maxText.empty() != pageText.empty())
    {
        throw std::runtime_error("Both max and page parameters must be provided");
    }
    std::deque<playlistEntry> entries;
    playlists().loadRegisteredPlaylist(name, entries);
    // The total counts the full playlist even when one page is returned, so a client can work out
    // how many pages there are.
    const std::uint64_t total = entries.size();
    std::uint64_t begin = 0;
    std::uint64_t end = total;
    if (!maxText.empty())
    {
        const std::uint64_t max = pagingValue(maxText);
        // Both factors fit in 32 bits, so the product cannot overflow 64 bits.
        const std::uint64_t start = pagingValue(pageText) * max;
        begin = std::min(start, total);
        // A page past the end gives begin and end equal to total, hence no entries but still a
        // valid reply. The sum start + max is formed only when start is below total. A max of 0
        // also gives an empty page.
        end = start < total ? std::min(start + max, total) : total;
    }
    std::string body = "<data><playlist total=\"" + tos(total) + "\">\n";
    for (std::uint64_t i = begin; i < end; ++i)
    {
        body += "<entry>" + xmlEscapeToStdString(entries[static_cast<std::size_t>(i)].path()) + "</entry>\n";
    }
    return body + "</playlist></data>\n";
}

// Reads entry0, entry1 and so on until one is missing or empty. The numbering must have no gaps:
// with entry0, entry1 and entry3, the last is ignored.
std::vector<uniString::utf8> listEntries(const apiParameters& parameters)
{
    std::vector<uniString::utf8> lines;
    for (unsigned n = 0;; ++n)
    {
        const uniString::utf8 line = getParam(parameters, "entry" + tos(n));
        if (line.empty())
        {
            return lines;
        }
        lines.push_back(line);
    }
}

// Registers or writes the playlist; answers the name and the path it now
// stands for.
std::string addPlaylist(const apiParameters& parameters)
{
    const uniString::utf8 name = getParam(parameters, "name");
    checkName(name);
    const bool calcGain = getParam(parameters, "calcrg") == "1";
    const uniString::utf8 format = getParam(parameters, "format");
    playlistManager& manager = playlists();
    if (format == "file")
    {
        const uniString::utf8 filename = getParam(parameters, "filename");
        if (filename.empty())
        {
            throw std::runtime_error("Missing filename");
        }
        // The resolved path is what gets registered, not the text from the request, so the path
        // that passed the folder check is the one stored.
        const uniString::utf8 resolved = manager.insidePlaylistFolders(filename);
        if (resolved.empty())
        {
            throw std::runtime_error("The file " + filename.toStdString() +
                                     " is not inside the playlist folders");
        }
        manager.registerPlaylist(name, resolved, calcGain);
    }
    else if (format == "list")
    {
        const std::vector<uniString::utf8> lines = listEntries(parameters);
        if (lines.empty())
        {
            throw std::runtime_error("Entry list is empty");
        }
        manager.writeList(name, lines, calcGain);
    }
    else
    {
        throw std::runtime_error("Unknown format type " + format.toStdString());
    }
    // Both formats read the path back from the registry, so the reply shows what the manager now
    // holds. If the name is not found there, the path element stays empty.
    uniString::utf8 path;
    for (const auto& [registered, file] : manager.getRegistry())
    {
        if (registered == name)
        {
            path = file;
        }
    }
    return "<data><added>\n\t<name>" + xmlEscapeToStdString(name) + "</name>\n\t<path>" +
           xmlEscapeToStdString(path) + "</path>\n</added></data>\n";
}

std::string deletePlaylist(const apiParameters& parameters)
{
    const uniString::utf8 name = getParam(parameters, "name");
    if (name.empty())
    {
        throw std::runtime_error("Name is missing");
    }
    // Only the exact text "1" asks for the file to be deleted too. The filedeleted element in the
    // reply repeats this flag.
    const bool deleteFile = getParam(parameters, "deletefile") == "1";
    playlists().deletePlaylist(name, deleteFile);
    return "<data><deleted>\n\t<name>" + xmlEscapeToStdString(name) + "</name>\n\t<filedeleted>" +
           boolToString(deleteFile) + "</filedeleted>\n</deleted></data>\n";
}

} // namespace

bool API_playlistdata(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("playlistdata", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    // Read outside the try block because the catch block puts the name in front of the error text.
    const uniString::utf8 name = getParam(parameters, "name");
    try
    {
        // The body is complete before append runs, so a failure midway leaves only the error
        // element in the reply.
        reply->append(playlistDataBody(parameters, name));
    }
    catch (const std::exception& e)
    {
        reply->append("<error>" + xmlEscapeToStdString("(" + name + ") " + e.what()) + "</error>\n");
    }
    reply->send(request);
    return false;
}

bool API_listplaylists(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("listplaylists", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    std::vector<std::pair<uniString::utf8, uniString::utf8>> pairs;
    uniString::utf8 current;
    uniString::utf8 mainName;
    // Without a manager the names and the list stay empty, and the client gets a well-formed reply
    // with no playlists rather than an error.
    if (playlistManager* manager = thePlaylistManager.get())
    {
        manager->listPlaylists(pairs, current, mainName);
    }
    std::string body = "<data>\n<currentplaylist>" + xmlEscapeToStdString(current) +
                       "</currentplaylist>\n<masterplaylist>" + xmlEscapeToStdString(mainName) +
                       "</masterplaylist>\n<playlists>\n";
    for (const auto& [name, path] : pairs)
    {
        body += "<playlist>\n\t<name>" + xmlEscapeToStdString(name) + "</name>\n\t<path>" +
                xmlEscapeToStdString(path) + "</path>\n</playlist>\n";
    }
    reply->append(body + "</playlists>\n</data>\n");
    reply->send(request);
    return false;
}

bool API_addplaylist(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply = beginOperation("addplaylist", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    try
    {
        // Any refusal in addPlaylist arrives below as an exception, so the reply holds either the
        // added element or an error, not both.
        reply->append(addPlaylist(parameters));
    }
    catch (const std::exception& e)
    {
        reply->error(e.what());
    }
    reply->send(request);
    return false;
}

bool API_deleteplaylist(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    std::optional<apiReply> reply =
        beginOperation("deleteplaylist", apiEntryLine::debug, parameters, request);
    if (!reply)
    {
        return false;
    }
    reply->restartMarker();
    try
    {
        // As with adding, the deleted element is appended only if the manager returned without
        // throwing.
        reply->append(deletePlaylist(parameters));
    }
    catch (const std::exception& e)
    {
        reply->error(e.what());
    }
    reply->send(request);
    return false;
}
