/*
 * Remembers pairs of file and key in a hash set, with a queue of the same hashes in order of
 * arrival to choose which to forget.
 */
#include "metadata/vorbis/unmappedKeyLog.h"

#include <functional>
#include <string_view>

// With a capacity of 0 each new pair would be forgotten at once and reported as new every time.
unmappedKeyLog::unmappedKeyLog(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

bool unmappedKeyLog::firstTime(const std::string& file, const std::string& key)
{
    // A path holds no zero byte, so the pair reads back one way only.
    const std::string pair = file + '\0' + key;
    const std::uint64_t hash = std::hash<std::string_view>{}(pair);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_seen.insert(hash).second)
    {
        return false;
    }
    m_order.push_back(hash);
    if (m_order.size() > m_capacity)
    {
        m_seen.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

unmappedKeyLog& processUnmappedKeys()
{
    static unmappedKeyLog instance;
    return instance;
}
