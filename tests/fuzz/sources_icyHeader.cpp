// Feeds arbitrary bytes, as a DJ's source client would send them, to the
// ICY-style DJ protocol over a socket pair: the login line, the header lines
// and the stream, with a DJ account that the right login line reaches.
#include "tests/fuzz/quietLogger.h"

#include "sources/dj/djManager.h"
#include "sources/dj/djProtocolCalyxtone.h"
#include "sources/interfaces/liveBuffers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
circularBuffer& ring()
{
    static circularBuffer r(1 << 16);
    return r;
}

djManager& manager()
{
    static djManager m;
    static const bool ready = [] {
        std::map<uniString::utf8, djInfo> accounts;
        djInfo dj(1, "night", "pw");
        dj.enabled = true;
        accounts["night"] = dj;
        m.setDJList(accounts);
        theDJManager.set(&m);
        djLiveBuffer.set(&ring());
        return true;
    }();
    static_cast<void>(ready);
    return m;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzSupport::startQuietLogger();
    djManager& djs = manager();
    if (size > 60000)
        return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    const int bufferBytes = 1 << 20;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    if (::send(pair[1], data, size, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(size))
    {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    ::shutdown(pair[1], SHUT_WR);
    {
        djProtocolCalyxtone dj("127.0.0.1", 1);
        for (int slice = 0; slice < 20000; ++slice)
        {
            const timeSliceResult r = dj.timeSlice(pair[0]);
            if (r.isDone)
                break;
            // A refused login is answered after a pause; what follows is the
            // closing, which the tests cover.
            if (r.microseconds == 500000 && dj.state() == djProtocolCalyxtone::SENDREPLY)
                break;
        }
    }
    // A DJ who left with audio still in the ring stays on air until the DJ
    // step has played it out; here nothing plays, so do the step's part.
    uniString::utf8 left;
    bool cut = false;
    if (djs.leftDJ(left, cut))
    {
        ring().clear();
        djs.djDone(left);
    }
    if (djs.isDJActive())
        std::abort();
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
