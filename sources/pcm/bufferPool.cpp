/*
 * Lends out 16-bit sample buffers and files them by capacity again when their leases end. take()
 * removes the entry from the map, so a buffer belongs either to the pool or to one lease. A lease
 * keeps a plain pointer to its pool, which must therefore outlive it.
 */
#include "sources/pcm/bufferPool.h"

#include <utility>

namespace
{
std::unique_ptr<std::int16_t[]> allocate(unsigned bytes)
{
    // Rounds up to whole samples, so 5 bytes give 3 samples; the contents are uninitialised.
    return std::make_unique_for_overwrite<std::int16_t[]>((std::size_t(bytes) + 1) / 2);
}
} // namespace

bufferPool::lease::lease(bufferPool* pool, unsigned capacity, std::unique_ptr<std::int16_t[]> buffer) noexcept
    : m_pool(pool), m_capacity(capacity), m_buffer(std::move(buffer))
{
}

// Clearing the source keeps its destructor from returning anything.
bufferPool::lease::lease(lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)), m_capacity(std::exchange(other.m_capacity, 0)),
      m_buffer(std::move(other.m_buffer))
{
}

bufferPool::lease& bufferPool::lease::operator=(lease&& other) noexcept
{
    if (this != &other)
    {
        // The buffer held so far goes back first; the move below would otherwise free it instead
        // of pooling it.
        giveBack();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

bufferPool::lease::~lease()
{
    giveBack();
}

void bufferPool::lease::giveBack() noexcept
{
    if (m_pool != nullptr && m_buffer)
    {
        m_pool->giveBack(m_capacity, std::move(m_buffer));
    }
    m_pool = nullptr;
    m_capacity = 0;
}

bufferPool::bufferPool(std::size_t initialCount, unsigned initialBytes)
{
    for (std::size_t i = 0; i < initialCount; ++i)
    {
        m_buffers.emplace(initialBytes, allocate(initialBytes));
    }
}

bufferPool::lease bufferPool::take(unsigned bytes)
{
    const auto it = m_buffers.lower_bound(bytes);
    if (it == m_buffers.end())
    {
        return lease(this, bytes, allocate(bytes));
    }
    // The lease carries the buffer's real capacity, not the size asked for, so it returns under
    // the right key.
    const unsigned capacity = it->first;
    std::unique_ptr<std::int16_t[]> buffer = std::move(it->second);
    m_buffers.erase(it);
    return lease(this, capacity, std::move(buffer));
}

void bufferPool::giveBack(unsigned capacity, std::unique_ptr<std::int16_t[]> buffer) noexcept
{
    try
    {
        m_buffers.emplace(capacity, std::move(buffer));
    }
    catch (...)
    {
        // Out of memory for the map node: the buffer is freed instead.
    }
}

void bufferPool::trim()
{
    while (m_buffers.size() > maxKept)
    {
        m_buffers.erase(m_buffers.begin());
    }
}

std::vector<unsigned> bufferPool::capacities() const
{
    std::vector<unsigned> result;
    result.reserve(m_buffers.size());
    for (const auto& entry : m_buffers)
    {
        result.push_back(entry.first);
    }
    return result;
}
