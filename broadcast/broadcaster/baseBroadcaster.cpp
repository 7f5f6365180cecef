/*
 * Keeps a broadcaster's name and sent-byte count under one lock and ties its registration with the
 * stall manager to its own lifetime. Special-file calls throw unless a subclass overrides them.
 */
#include "broadcast/broadcaster/baseBroadcaster.h"

#include "broadcast/broadcaster/broadcastStallManager.h"

#include <stdexcept>

baseBroadcaster::baseBroadcaster(broadcastStallManager& stalls) : m_stalls(stalls)
{
    // The manager stores the bare pointer as a map key, so this can happen before the derived part
    // is built. The manager must outlive this object.
    m_stalls.registerBroadcaster(this);
}

baseBroadcaster::~baseBroadcaster()
{
    try
    {
        m_stalls.unregisterBroadcaster(this);
    }
    catch (...)
    {
        // Registered in the constructor, so this cannot fail; a destructor
        // must not throw in any case.
    }
}

std::runtime_error baseBroadcaster::specialFilesRefused() const
{
    // typeName is virtual, so the message names the concrete broadcaster.
    return std::runtime_error("Internal error. " + typeName().toStdString() +
                              " does not support special file relays");
}

void baseBroadcaster::relaySpecialFile(FILE*, const uniString::utf8&, int)
{
    throw specialFilesRefused();
}

void baseBroadcaster::clearSpecialFile(int)
{
    throw specialFilesRefused();
}

uniString::utf8 baseBroadcaster::getName()
{
    stackLock guard(m_lock);
    return m_name;
}

void baseBroadcaster::setName(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    m_name = name;
}

std::uint64_t baseBroadcaster::getBytesSent()
{
    stackLock guard(m_lock);
    return m_bytesSent;
}

void baseBroadcaster::addBytesSent(std::uint64_t count)
{
    stackLock guard(m_lock);
    m_bytesSent += count;
}
