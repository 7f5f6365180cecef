/*
 * Paces bodies by moving the sendCredit of rate-limited connections forward on a timer;
 * pageloSendBody sends no further than that mark. The thread sleeps without the mutex, then holds
 * it for one pass over the connections, publishing throughput, remaining bandwidth and a five-slot
 * count of accepts by second. It ends once the server's stop flag is set.
 */
#include "net/pagelo/pageloMeter.h"

#include "net/pagelo/pageloConnection.h"
#include "net/pagelo/pageloHandler.h"
#include "net/pagelo/pageloServer.h"

#include <sys/time.h>
#include <unistd.h>

double pageloNow()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

namespace
{
void creditConnection(pageloConnection* c, double elapsed, std::int32_t& remaining, double& sum,
                      std::int32_t budget)
{
    const pageloHandler* h = c->handler;
    std::uint32_t rate = c->bitrate != 0 && static_cast<std::uint32_t>(c->bitrate) < h->maxRate
                             ? static_cast<std::uint32_t>(c->bitrate)
                             : h->maxRate;
    // Until the credit covers prebufferTime seconds, pacing runs four times as fast: at 128000
    // bits per second and 5 seconds, that is the first 80000 bytes.
    if (h->burst != 0 &&
        c->sendCredit < rate * static_cast<std::uint32_t>(c->prebufferTime) / 8 + c->bodyStart)
    {
        rate *= 4;
    }
    const auto bits = static_cast<std::uint32_t>(static_cast<double>(rate) * elapsed);
    const std::uint32_t whole = bits / 8;
    // Bits short of a byte carry over: 1003 bits with 7 left over give 125 bytes plus 1, and 2
    // bits wait for the next tick.
    const auto v = static_cast<std::uint8_t>(bits % 8 + c->bitRemainder);
    c->bitRemainder = v % 8;
    // Credit is an offset into the body, counted from what has been sent, so a slow client does
    // not pile up unused allowance.
    const std::uint32_t credit = whole + v / 8 + c->bodyPosition;
    std::uint32_t next = credit > c->sendCredit ? credit : c->sendCredit;
    const std::uint32_t end = c->bodyStart + c->bodyLength;
    c->sendCredit = next > end ? end : next;
    if (elapsed > 0)
    {
        sum += static_cast<double>(c->bodyPosition - c->bodyPositionAtTick) * 8.0 / elapsed;
    }
    c->bodyPositionAtTick = c->bodyPosition;
    if (budget != 0)
    {
        remaining -= static_cast<std::int32_t>(rate);
    }
}
} // namespace

void* pageloMeterThread(void* argument)
{
    auto* s = static_cast<pageloServer*>(argument);
    double previous = pageloNow();
    int previousSlot = -1;
    int previousAccepted = 0;
    while (s->stop.load() == 0)
    {
        usleep(static_cast<useconds_t>((1000 / s->meterTicks) * 1000));
        const double t = pageloNow();
        const double elapsed = t - previous;
        const int slot = static_cast<int>(static_cast<long long>(t) % 5);
        pthread_mutex_lock(&s->mutex);
        const int fresh = s->accepted - previousAccepted;
        if (slot != previousSlot)
        {
            s->acceptedPerSecond[slot] = 0;
        }
        s->acceptedPerSecond[slot] += fresh;
        std::int32_t remaining = s->bandwidth;
        double sum = 0;
        for (pageloConnection* c = s->connections; c != nullptr && s->stop.load() == 0; c = c->next)
        {
            if (c->handler != nullptr && c->handler->maxRate != 0)
            {
                creditConnection(c, elapsed, remaining, sum, s->bandwidth);
            }
        }
        s->throughput = sum;
        s->remainingBandwidth = remaining;
        pthread_mutex_unlock(&s->mutex);
        if (s->stop.load() != 0)
        {
            break;
        }
        previous = t;
        // Adding fresh rather than rereading accepted, which may have risen since the unlock,
        // leaves newer accepts to the next tick.
        previousAccepted += fresh;
        previousSlot = slot;
    }
    return nullptr;
}
