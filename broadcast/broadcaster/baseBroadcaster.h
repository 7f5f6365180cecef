#pragma once
// The base of every broadcaster: its status text (shown per endpoint), the
// count of stream bytes sent, and its registration with the stall manager
// for its whole life.
// Threading: the broadcaster's thread sets the status and adds bytes; any
// thread reads them (a leaf lock guards both).

#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

class broadcastStallManager;

class baseBroadcaster
{
public:
    explicit baseBroadcaster(broadcastStallManager& stalls);
    baseBroadcaster(const baseBroadcaster&) = delete;
    baseBroadcaster& operator=(const baseBroadcaster&) = delete;
    virtual ~baseBroadcaster();

    virtual uniString::utf8 typeName() const = 0;
    // Special files (0 backup, 1 intro) for servers that take them; the base
    // refuses them.
    virtual void relaySpecialFile(FILE* file, const uniString::utf8& path, int type);
    virtual void clearSpecialFile(int type);

    uniString::utf8 getName();
    void setName(const uniString::utf8& name);
    std::uint64_t getBytesSent();
    void addBytesSent(std::uint64_t count);

protected:
    broadcastStallManager& stallManager() { return m_stalls; }

private:
    std::runtime_error specialFilesRefused() const;

    broadcastStallManager& m_stalls;
    Zelk_namespace::mutex m_lock;
    std::uint64_t m_bytesSent = 0;
    uniString::utf8 m_name;
};
