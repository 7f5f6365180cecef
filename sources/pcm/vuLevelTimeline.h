#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

// The meters' levels on the programme's own time line. The decoder hands the
// encoders its audio in batches, so the levels of a batch's blocks arrive
// together, well before most of them are heard; each block's levels are
// kept with the moment its audio begins to play (right after the blocks
// before it, or now once those have played out), and a meter asks for the
// levels playing at its own moment. Times are monotonic nanoseconds.
// Threading: every member takes the object's lock; any thread.
class vuLevelTimeline
{
public:
    struct levels
    {
        // Negative: none yet.
        int left = -1;
        int right = -1;
    };

    // The levels of a block that plays for playNs (0: a moment).
    void add(int left, int right, std::int64_t playNs, std::int64_t nowNs);
    // The levels of the block playing at nowNs; once every block has played,
    // the last one's; none before the first block.
    levels at(std::int64_t nowNs);
    // Forgets every level, as a new timeline has none.
    void clear();

    // The monotonic clock the callers pass.
    static std::int64_t nowNs();

private:
    struct slice
    {
        std::int64_t startNs;
        levels value;
    };

    std::mutex m_lock;
    std::deque<slice> m_slices;
    std::int64_t m_endNs = 0;
    // What the last call answered.
    levels m_shown;
};
