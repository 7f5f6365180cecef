#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

// A process-wide pointer to an object that a higher layer builds: the service
// sets it at start-up, before the threads that use it start, and clears it at
// shutdown, after they have stopped.
// Threading: set and get are atomic; the object's own contract governs its use.
template <class T> class processWide
{
public:
    explicit constexpr processWide(const char* name) : m_name(name) {}
    processWide(const processWide&) = delete;
    processWide& operator=(const processWide&) = delete;

    void set(T* object) noexcept { m_object.store(object, std::memory_order_release); }
    T* get() const noexcept { return m_object.load(std::memory_order_acquire); }
    // Throws std::logic_error when nothing is set.
    T& require() const
    {
        T* object = get();
        if (object == nullptr)
        {
            throw std::logic_error(std::string(m_name) + " is not set");
        }
        return *object;
    }

private:
    const char* m_name;
    std::atomic<T*> m_object{nullptr};
};
