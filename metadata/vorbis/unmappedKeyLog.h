#pragma once
// Which files have had their "cannot be mapped" line for which comment key,
// so that a file's key that maps to no frame is logged once while the
// process runs instead of at every play and every look at its tags.
// Threading: any thread; every member takes the object's lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

class unmappedKeyLog
{
public:
    // A pair costs about 50 bytes, so the default keeps memory near 3 MB
    // however long the daemon runs over however large a library. Beyond it
    // the oldest pair is forgotten first: such a file's line comes again
    // only after this many other files and keys have had theirs.
    static constexpr std::size_t defaultCapacity = 65536;

    explicit unmappedKeyLog(std::size_t capacity = defaultCapacity);

    // True the first time the pair is asked about (and after it was
    // forgotten); false while it is remembered.
    bool firstTime(const std::string& file, const std::string& key);

private:
    const std::size_t m_capacity;
    std::mutex m_lock;
    // Pairs are kept as 64-bit hashes: two pairs that share one lose a
    // line, which among 65,536 happens about once in 10^10 runs.
    std::unordered_set<std::uint64_t> m_seen;
    std::deque<std::uint64_t> m_order;
};

// The one the comment readers use.
unmappedKeyLog& processUnmappedKeys();
