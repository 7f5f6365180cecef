#pragma once
// The first-in first-out queue of metadata records behind one metadata
// sink. Records are held and handed out by value.
// Threading: any thread pushes (under the source-and-endpoint manager's
// lock, then this queue's); only the sink's own thread pops, peeks or
// drops, so at most one thread ever waits in pop.

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "sources/interfaces/metadataRecord.h"

#include <cstdint>
#include <deque>

class metadataQueue
{
public:
    metadataQueue() = default;
    metadataQueue(const metadataQueue&) = delete;
    metadataQueue& operator=(const metadataQueue&) = delete;

    void push(const metadataRecord& record);
    // Adds a record that supersedes what is queued for the same due second:
    // a title that changes faster than that is presented as the latest, so
    // the queue holds at most one record per second of audio still ahead.
    // Records come in due order (the fan-out never gives an endpoint an
    // earlier moment than the one before).
    void pushLatest(const metadataRecord& record);
    // The newest record due at `nowMilliseconds`; the ones due before it go
    // (their audio has been heard). False (out untouched) when none is due.
    bool takeDue(std::int64_t nowMilliseconds, metadataRecord& out);
    // When the front record falls due (milliseconds since the epoch), or -1
    // when the queue is empty.
    std::int64_t nextDue();
    // Waits up to `milliseconds` while the queue is empty; false when it
    // stayed empty.
    bool waitNotEmpty(int milliseconds);
    // Waits without limit for a record and takes the front one.
    metadataRecord pop();
    bool empty();
    // Copies the front record into out; false (out untouched) when empty.
    bool peek(metadataRecord& out);
    void dropFront();
    // Puts a record back in front of the queue (one to present again first).
    void pushFront(const metadataRecord& record);
    // Drops the records from the front whose due second is before
    // `dueBefore`; returns how many.
    std::size_t dropDueBefore(int dueBefore);

    // A record's due moment in milliseconds since the epoch: the one the
    // fan-out gave it, or its due second.
    static std::int64_t dueMilliseconds(const metadataRecord& record);

private:
    Zelk_namespace::mutex m_lock;
    conditionVariable m_signal;
    std::deque<metadataRecord> m_records;
};
