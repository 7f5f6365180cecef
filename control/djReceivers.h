#pragma once

#include <memory>

class djProtocolCalyxtone;
template <class P> class djConnection;
template <class T> class Tthread;
struct pageloServer;

// The DJ input of one cycle: the ICY-style receiver on djport + 1, the
// title-update page on djport, and the framed receiver on djport2 once that
// protocol is part of the build. Threading: the main thread starts, stops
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

private:
    std::unique_ptr<Tthread<djConnection<djProtocolCalyxtone>>> m_icy;
    pageloServer* m_titlePage = nullptr;
};
