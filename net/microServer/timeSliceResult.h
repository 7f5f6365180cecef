#pragma once

// What a protocol object's time slice asks of its server's loop: wait to
// read, to write, nothing, or end; and a time-out after which it wants its
// next slice anyway (0 s 0 us: none). Each kind sets all five fields.
struct timeSliceResult
{
    bool wantRead = false;
    bool wantWrite = false;
    bool isDone = false;
    int seconds = 0;
    int microseconds = 0;

    void readSet() { *this = timeSliceResult{true, false, false, 0, 0}; }
    void writeSet() { *this = timeSliceResult{false, true, false, 0, 0}; }
    void done() { *this = timeSliceResult{false, false, true, 0, 0}; }
    void runAgain() { *this = timeSliceResult{false, false, false, 0, 1}; }
};
