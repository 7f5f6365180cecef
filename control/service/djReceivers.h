#pragma once

#include "runtime/logging/logFloodGuard.h"

#include <memory>

class djProtocolCalyxtone;
class djProtocolKbar;
template <class P> class djConnection;
template <class T> class Tthread;
struct pageloServer;

// The DJ input of one cycle: the framed receiver on djport2, the ICY-style
// receiver on djport + 1 and the title-update page on djport. Threading: the main thread starts, stops
// and restarts them.
class djReceivers
{
public:
    djReceivers();
    djReceivers(const djReceivers&) = delete;
    djReceivers& operator=(const djReceivers&) = delete;
    ~djReceivers();

    // Starts what djport and djport2 ask for. A failure stops all of them and
    // is logged; the daemon goes on without DJ input.
    void start();
    void stop();
    void restart();

    // The ports in use, for tests (0 when not running).
    int icyPort() const;
    int framedPort() const;

private:
    std::unique_ptr<Tthread<djConnection<djProtocolKbar>>> m_framed;
    std::unique_ptr<Tthread<djConnection<djProtocolCalyxtone>>> m_icy;
    // Outlives the title page, whose lines it keeps to a few a second.
    logFloodGuard m_titlePageLog;
    pageloServer* m_titlePage = nullptr;
};
