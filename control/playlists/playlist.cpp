/*
 * Picks what one playlist plays next. m_entries stays fixed after construction, while m_pending
 * holds positions into it and is consumed from the front. nextEntry takes positions until one
 * yields a path, running "#!" entries through the caller's runner, and then copies the following
 * positions as the look-ahead without taking them off. A looping list gets a new round appended by
 * refill before it runs short.
 */
#include "control/playlists/playlist.h"

#include "control/playlists/remoteApp.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

playlist::playlist(const uniString::utf8& name, int priority, bool loop, bool shuffle, int calendarId,
                   std::time_t stopTime, std::deque<playlistEntry> entries)
    : m_name(name), m_priority(priority), m_loop(loop), m_shuffle(shuffle), m_calendarId(calendarId),
      m_stopTime(stopTime), m_entries(std::move(entries))
{
    for (const playlistEntry& entry : m_entries)
    {
        m_commandEntries += isRemoteAppLine(entry.path()) ? 1 : 0;
    }
    refill();
}

// Appends one full round behind what is still pending: with three entries and position 2 left, an
// unshuffled order becomes 2, 0, 1, 2.
void playlist::refill()
{
    const std::size_t first = m_pending.size();
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        m_pending.push_back(i);
    }
    if (!m_shuffle)
    {
        return;
    }
    // Shuffles only the copy just appended, with the process's generator.
    for (std::size_t i = 1; i < m_entries.size(); ++i)
    {
        // j lies between 0 and i, and the offset first keeps positions from the earlier round,
        // perhaps already announced as look-ahead, where they are.
        const std::size_t j = static_cast<std::size_t>(std::rand()) % (i + 1);
        std::swap(m_pending[first + i], m_pending[first + j]);
    }
}

nextEntryResult playlist::nextEntry(const commandRunner& run)
{
    const std::size_t lookAhead = lookAheadCount();
    nextEntryResult result;
    bool fillUpcoming = true;
    // The "#!" entries run in this call: a looping list brings them back
    // with every refill, and commands that print nothing must not be run
    // over and over.
    std::set<std::size_t> tried;
    for (;;)
    {
        result.clear();
        // One position is about to be taken, so more than lookAhead must be pending for the
        // look-ahead to stay full: with lookAhead 2, three are enough and two cause a refill.
        if (m_pending.size() <= lookAhead && m_loop)
        {
            refill();
        }
        if (m_pending.empty())
        {
            return result;
        }
        const std::size_t index = m_pending.front();
        m_pending.pop_front();
        const playlistEntry& entry = m_entries[index];
        if (!isRemoteAppLine(entry.path()))
        {
            result.current = entry;
            break;
        }
        if (!tried.insert(index).second)
        {
            // When the list holds nothing but commands and each has been tried, no refill can
            // bring a playable entry, so the empty result ends the loop. With a plain file in a
            // looping list, the loop goes on until it reaches that file.
            if (tried.size() == m_commandEntries && m_commandEntries == m_entries.size())
            {
                return result;
            }
            continue;
        }
        // The command gets the look-ahead count as its last argument: "#!next.sh" with lookAhead 2
        // runs as "next.sh 2".
        const uniString::utf8 line = entry.path() + " " + tos(lookAhead);
        try
        {
            if (takeCommandOutput(run(line.substr(2)), lookAhead, result, fillUpcoming))
            {
                break;
            }
        }
        catch (const std::exception& e)
        {
            processLog(makeErrorMessage(uniString::utf8("[PLAYLISTMGR] ") + e.what()));
        }
    }

    if (fillUpcoming)
    {
        if (m_pending.size() < lookAhead && m_loop)
        {
            refill();
        }
        // Reads the positions without removing them, so they remain next in line for later calls.
        // A short list may give fewer than lookAhead entries, and soon then stays empty.
        for (std::size_t i = 0; i < lookAhead && i < m_pending.size(); ++i)
        {
            result.addNext(m_entries[m_pending[i]]);
        }
    }
    if (result.upcoming.size() == lookAhead && lookAhead > 0)
    {
        result.soon = result.upcoming.front();
    }
    return result;
}

bool playlist::takeCommandOutput(const uniString::utf8& output, std::size_t lookAhead,
                                 nextEntryResult& result, bool& fillUpcoming) const
{
    std::vector<uniString::utf8> paths;
    for (const uniString::utf8& piece : tokenize(output, static_cast<unsigned char>('\n')))
    {
        uniString::utf8 path = stripWhitespace(piece);
        if (!path.empty())
        {
            paths.push_back(std::move(path));
        }
    }
    if (paths.empty())
    {
        return false;
    }
    result.current = playlistEntry(paths.front());
    // The printed list replaces the look-ahead only when it has exactly one path more than
    // lookAhead. With lookAhead 2, three lines are all used; of two or four lines only the first
    // counts, and the play order supplies the rest.
    if (paths.size() - 1 == lookAhead)
    {
        for (std::size_t i = 1; i < paths.size(); ++i)
        {
            result.addNext(playlistEntry(paths[i]));
        }
        fillUpcoming = false;
    }
    return true;
}

std::string playlist::debugInfo() const
{
    return " name:" + m_name.toStdString() + " priority:" + tos(m_priority) +
           " loop:" + (m_loop ? "1" : "0") + " shuffle:" + (m_shuffle ? "1" : "0") +
           " id:" + tos(m_calendarId) + " stop:" + tos(m_stopTime);
}
