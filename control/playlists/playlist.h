#pragma once
// One active playlist in the manager's queue: its loaded entries and the
// play order still to come, refilled (and shuffled) when it loops.
// Threading: no lock of its own. The manager's registry lock guards its place
// in the queue; its play order is touched only by the selection, which the
// manager runs one at a time.

#include "control/playlists/nextEntryResult.h"
#include "control/playlists/playlistEntry.h"
#include "runtime/text/uniString.h"

#include <ctime>
#include <deque>
#include <functional>
#include <string>

class playlist
{
public:
    // Runs the command of a "#!" entry and answers what it printed; throws
    // std::exception on failure.
    using commandRunner = std::function<uniString::utf8(const uniString::utf8& command)>;

    // Refills the play order once.
    playlist(const uniString::utf8& name, int priority, bool loop, bool shuffle, int calendarId,
             std::time_t stopTime, std::deque<playlistEntry> entries);

    const uniString::utf8& name() const { return m_name; }
    int priority() const { return m_priority; }
    bool loop() const { return m_loop; }
    bool shuffle() const { return m_shuffle; }
    int calendarId() const { return m_calendarId; }
    std::time_t stopTime() const { return m_stopTime; }
    bool hasPending() const { return !m_pending.empty(); }
    bool expired(std::time_t now) const { return m_stopTime != 0 && m_stopTime < now; }

    // Takes the next entry off the play order, running "#!" entries until
    // one prints a path. A command that fails or prints nothing is skipped;
    // each entry runs at most once per call. An empty current entry means
    // the playlist has nothing left to play.
    nextEntryResult nextEntry(const commandRunner& run);

    std::string debugInfo() const;

private:
    void refill();
    // The command's printed paths as the result; false when it printed none.
    bool takeCommandOutput(const uniString::utf8& output, std::size_t lookAhead, nextEntryResult& result,
                           bool& fillUpcoming) const;

    uniString::utf8 m_name;
    int m_priority;
    bool m_loop;
    bool m_shuffle;
    int m_calendarId;
    std::time_t m_stopTime;
    std::deque<playlistEntry> m_entries;
    // Positions in m_entries, in play order.
    std::deque<std::size_t> m_pending;
    std::size_t m_commandEntries = 0;
};
