#pragma once

#include "runtime/buffers/refCountBaseMT.h"

// Holds one reference to a refCountBaseMT-derived object; the last holder
// deletes it. Threading: one refPtr variable is not assigned from two threads
// at once; copies of it may live in any thread.
template <class T> class refPtr
{
public:
    refPtr() = default;
    explicit refPtr(T* object) : m_object(object)
    {
        if (m_object != nullptr)
        {
            m_object->addRef();
        }
    }
    refPtr(const refPtr& other) : m_object(other.m_object)
    {
        if (m_object != nullptr)
        {
            m_object->addRef();
        }
    }
    // Takes the new reference before dropping the old one, so that assigning
    // from a refPtr that only the old object keeps alive stays valid.
    refPtr& operator=(const refPtr& other)
    {
        if (m_object != other.m_object)
        {
            T* incoming = other.m_object;
            if (incoming != nullptr)
            {
                incoming->addRef();
            }
            release();
            m_object = incoming;
        }
        return *this;
    }
    ~refPtr() { release(); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const refPtr& other) const { return m_object == other.m_object; }

private:
    void release()
    {
        if (m_object != nullptr && m_object->decRef() == 0)
        {
            delete m_object;
        }
        m_object = nullptr;
    }

    T* m_object = nullptr;
};
