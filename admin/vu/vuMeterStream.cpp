#include "admin/vu/vuMeterStream.h"

#include "admin/vu/vuMeterStream_impl.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/processLogger.h"
#include "sources/pcm/vuLevelTimeline.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>

const char* const vuMeterStream::refusalReply = "HTTP/1.1 503 Service Unavailable\r\n"
                                                "Content-Type: text/plain\r\n"
                                                "Content-Length: 27\r\n"
                                                "\r\n"
                                                "Too many VU level streams\r\n";

namespace
{

// Lock order: live before finished; a stream's own lock after live.
struct streamSets
{
    std::mutex liveLock;
    std::set<vuMeterStream::impl*> live;
    bool enabled = true;
    std::chrono::milliseconds stallLimit = vuMeterStream::defaultStallLimit;

    std::mutex finishedLock;
    std::set<vuMeterStream::impl*> finished;

    // Every stream's levels; outlives the streams.
    vuLevelTimeline levels;

    // The lines clients can cause, a few a second of each kind: made when
    // the streams are enabled and gone once they have stopped, so that its
    // counts are written while the cycle's logger still runs. Under liveLock.
    std::unique_ptr<logFloodGuard> lines;
};

// A line a client can cause; the caller holds liveLock.
void clientLine(streamSets& all, const Zelk_logger::message& line, const std::string& kind,
                const std::string& peerAddress)
{
    if (all.lines)
    {
        all.lines->log(line, kind, peerAddress);
        return;
    }
    processLog(line);
}

streamSets& sets()
{
    static streamSets instance;
    return instance;
}

void refuse(socketOps::tSOCKET s)
{
    const std::string reply = vuMeterStream::refusalReply;
    // A fresh connection takes a reply this short in one go.
    const ssize_t sent = ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    static_cast<void>(sent);
    socketOps::closeSocket(s);
}

} // namespace

void vuMeterStream::start(int periodMs, socketOps::tSOCKET s, const std::string& peerAddress)
{
    try
    {
        reap();
        streamSets& all = sets();
        std::lock_guard<std::mutex> guard(all.liveLock);
        if (s == socketOps::invalidSocket)
        {
            return;
        }
        if (!all.enabled)
        {
            socketOps::closeSocket(s);
            return;
        }
        if (all.live.size() >= maxStreams)
        {
            clientLine(all,
                       makeWarningMessage("[VUMETERSTREAM] Refused a stream: " + std::to_string(maxStreams) +
                                          " are running"),
                       "[VUMETERSTREAM] Refused a stream: all are running", peerAddress);
            refuse(s);
            return;
        }
        const auto fromPeer = static_cast<std::size_t>(std::count_if(
            all.live.begin(), all.live.end(), [&](const impl* stream) { return stream->peerAddress() == peerAddress; }));
        if (fromPeer >= maxStreamsPerAddress)
        {
            clientLine(all,
                       makeWarningMessage("[VUMETERSTREAM] Refused a stream: " +
                                          std::to_string(maxStreamsPerAddress) + " are running for " + peerAddress),
                       "[VUMETERSTREAM] Refused a stream: all of an address are running", peerAddress);
            refuse(s);
            return;
        }
        auto stream = std::make_unique<impl>(periodMs < minimumPeriodMs ? minimumPeriodMs : periodMs, s,
                                             all.stallLimit, peerAddress, all.levels, all.lines.get());
        // From here the stream owns the socket and closes it if it fails to start.
        s = socketOps::invalidSocket;
        stream->start();
        all.live.insert(stream.release());
    }
    catch (const std::exception& e)
    {
        socketOps::closeSocket(s);
        std::lock_guard<std::mutex> guard(sets().liveLock);
        clientLine(sets(),
                   makeErrorMessage(std::string("[VUMETERSTREAM] Could not start vuMeter stream because ") + e.what()),
                   "[VUMETERSTREAM] Could not start vuMeter stream", peerAddress);
    }
    catch (...)
    {
        socketOps::closeSocket(s);
        std::lock_guard<std::mutex> guard(sets().liveLock);
        clientLine(sets(),
                   makeErrorMessage("[VUMETERSTREAM] Could not start vuMeter stream because of an unknown exception"),
                   "[VUMETERSTREAM] Could not start vuMeter stream", peerAddress);
    }
}

void vuMeterStream::enableAll()
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> guard(all.liveLock);
    all.enabled = true;
    if (!all.lines)
    {
        all.lines = std::make_unique<logFloodGuard>();
    }
}

void vuMeterStream::setLevelsAll(int left, int right, std::int64_t playNs)
{
    sets().levels.add(left, right, playNs, vuLevelTimeline::nowNs());
}

void vuMeterStream::stopAll()
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> guard(all.liveLock);
    all.enabled = false;
    for (impl* stream : all.live)
    {
        stream->stopRunning();
    }
    for (impl* stream : all.live)
    {
        if (stream->running())
        {
            stream->join();
        }
    }
    // The streams that logged through it have ended.
    all.lines.reset();
}

void vuMeterStream::reap()
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> liveGuard(all.liveLock);
    std::lock_guard<std::mutex> finishedGuard(all.finishedLock);
    for (impl* stream : all.finished)
    {
        if (stream->running())
        {
            stream->join();
        }
        all.live.erase(stream);
        delete stream;
    }
    all.finished.clear();
}

void vuMeterStream::shutdown()
{
    stopAll();
    reap();
}

void vuMeterStream::markFinished(impl* stream)
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> guard(all.finishedLock);
    all.finished.insert(stream);
}

std::size_t vuMeterStream::finishedCount()
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> guard(all.finishedLock);
    return all.finished.size();
}

std::size_t vuMeterStream::liveCount()
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> guard(all.liveLock);
    return all.live.size();
}

void vuMeterStream::setStallLimit(std::chrono::milliseconds limit)
{
    streamSets& all = sets();
    std::lock_guard<std::mutex> guard(all.liveLock);
    all.stallLimit = limit;
}

void vuMeterStream::clearLevels()
{
    sets().levels.clear();
}
