#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Reusable sample buffers, keyed by capacity in bytes. A buffer is taken as a
// lease, which puts it back when it goes, on every path.
// Threading: none of its own; the DSP chain set's mutex guards it.
class bufferPool
{
public:
    // At most this many buffers stay after a trim.
    static constexpr std::size_t maxKept = 10;

    class lease
    {
    public:
        lease() = default;
        lease(lease&& other) noexcept;
        lease& operator=(lease&& other) noexcept;
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        ~lease();

        std::int16_t* get() const noexcept { return m_buffer.get(); }
        unsigned capacity() const noexcept { return m_capacity; }

    private:
        friend class bufferPool;
        lease(bufferPool* pool, unsigned capacity, std::unique_ptr<std::int16_t[]> buffer) noexcept;
        void giveBack() noexcept;

        bufferPool* m_pool = nullptr;
        unsigned m_capacity = 0;
        std::unique_ptr<std::int16_t[]> m_buffer;
    };

    // Starts with the given buffers, each of initialBytes.
    bufferPool(std::size_t initialCount, unsigned initialBytes);
    bufferPool(const bufferPool&) = delete;
    bufferPool& operator=(const bufferPool&) = delete;

    // The smallest pooled buffer of at least `bytes`, or a new one of exactly
    // that size (rounded up to whole samples).
    lease take(unsigned bytes);
    // Deletes the smallest buffers until at most maxKept remain.
    void trim();

    std::size_t size() const { return m_buffers.size(); }
    // The capacities pooled, smallest first.
    std::vector<unsigned> capacities() const;

private:
    void giveBack(unsigned capacity, std::unique_ptr<std::int16_t[]> buffer) noexcept;

    std::multimap<unsigned, std::unique_ptr<std::int16_t[]>> m_buffers;
};
