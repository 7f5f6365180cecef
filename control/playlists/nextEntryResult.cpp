/*
 * Holds the outcome of a playlist selection and renders its titles as XML. The selection fills
 * current, upcoming and soon; lookAheadXml then loads their tags in place and writes one title
 * line per entry. The nextlookahead option bounds the list while it is filled and decides whether
 * more than the current title is written.
 */
#include "control/playlists/nextEntryResult.h"

#include "config/access/config.h"
#include "control/playlists/playlistDisplayTitle.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <stdexcept>

std::size_t lookAheadCount()
{
    const int n = gConfig.nextlookahead();
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

void nextEntryResult::clear()
{
    current.clear();
    upcoming.clear();
    soon.clear();
}

void nextEntryResult::addNext(const playlistEntry& entry)
{
    // With nextlookahead 2, two entries fit and the third call throws.
    if (upcoming.size() + 1 > lookAheadCount())
    {
        throw std::logic_error("addNext look ahead list too large adding " + entry.path().toStdString());
    }
    upcoming.push_back(entry);
}

playlistEntry nextEntryResult::entryAt(std::size_t n) const
{
    return n < upcoming.size() ? upcoming[n] : playlistEntry();
}

uniString::utf8 nextEntryResult::lookAheadXml()
{
    std::vector<playlistEntry*> inOrder = {&current};
    for (playlistEntry& entry : upcoming)
    {
        inOrder.push_back(&entry);
    }
    // soon is a copy with a loaded flag of its own, so loading the first upcoming entry does not
    // load it too.
    inOrder.push_back(&soon);
    const playlistEntry* loading = nullptr;
    try
    {
        for (playlistEntry* entry : inOrder)
        {
            // An entry without a path has nothing to load.
            if (!entry->path().empty())
            {
                // Noted before the call so that the handler can tell which file failed; the
                // failure ends the loop and leaves the later entries as they were.
                loading = entry;
                entry->load();
            }
        }
    }
    catch (const std::exception& e)
    {
        // The look-ahead runs while the previous track's lines are the last
        // in the log, so the failing file has to be named.
        std::string text = std::string("Could not load metadata because ") + e.what();
        const std::string path = loading != nullptr ? loading->path().toStdString() : std::string();
        // Messages from load often name the path already; it is added only when absent.
        if (!path.empty() && text.find(path) == std::string::npos)
        {
            text += " (" + path + ")";
        }
        processLog(makeWarningMessage(text));
    }

    uniString::utf8 text = "<extension>\n";
    text += "\t<title seq=\"1\">" + uniString::escapeXML(playlistDisplayTitle(current)) + "</title>\n";
    if (gConfig.nextlookahead() >= 1)
    {
        int seq = 2;
        for (const playlistEntry& entry : upcoming)
        {
            if (entry.path().empty())
            {
                // Skipped before seq advances, so the numbers stay without gaps: a list of A, an
                // empty entry and B gives A 2 and B 3.
                continue;
            }
            text += "\t<title seq=\"" + tos(seq++) + "\">" +
                    uniString::escapeXML(playlistDisplayTitle(entry)) + "</title>\n";
        }
        if (!soon.path().empty())
        {
            text += "\t<soon>" + uniString::escapeXML(playlistDisplayTitle(soon)) + "</soon>\n";
        }
    }
    text += "</extension>\n";
    return text;
}
