#pragma once
// The first-in first-out queue of metadata records behind one metadata
// sink. Records are held and handed out by value.
// Threading: any thread pushes (under the source-and-endpoint manager's
// lock, then this queue's); only the sink's own thread pops, peeks or
// drops, so at most one thread ever waits in pop.

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "sources/interfaces/metadataRecord.h"

#include <deque>

class metadataQueue
{
public:
    metadataQueue() = default;
    metadataQueue(const metadataQueue&) = delete;
    metadataQueue& operator=(const metadataQueue&) = delete;

    void push(const metadataRecord& record);
    // Waits without limit for a record and takes the front one.
    metadataRecord pop();
    // Waits up to `milliseconds` for a record; false when none came.
    bool popWithin(int milliseconds, metadataRecord& out);
    bool empty();
    // Copies the front record into out; false (out untouched) when empty.
    bool peek(metadataRecord& out);
    void dropFront();
    // Puts a record back in front of the queue (one to present again first).
    void pushFront(const metadataRecord& record);
    // Drops the records from the front whose due second is before
    // `dueBefore`; returns how many.
    std::size_t dropDueBefore(int dueBefore);

private:
    Zelk_namespace::mutex m_lock;
    conditionVariable m_signal;
    std::deque<metadataRecord> m_records;
};
