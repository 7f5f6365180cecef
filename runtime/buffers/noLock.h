#pragma once

// The lock policy of a buffer that only one thread touches at a time, or
// whose owner already holds a lock around every use: guards nothing.
struct noLock
{
    void lock() noexcept {}
    void unlock() noexcept {}
};
