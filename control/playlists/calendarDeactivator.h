#pragma once
// What the playlist manager asks of the calendar: to end the event whose
// playlist left the queue. The calendar only records the id and acts on it in
// its next time slice.
// Threading: called by the decoder thread while it holds the playlist
// manager's registry lock; an implementation must not call back into the
// playlist manager or wait for a lock held while calling it.

class calendarDeactivator
{
public:
    virtual ~calendarDeactivator() = default;
    virtual void deactivateByID(int id) = 0;
};
