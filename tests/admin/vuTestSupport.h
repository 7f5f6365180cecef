#pragma once
// Loopback connections whose server end the VU meters take over, and meter
// images whose bytes name their level.

#include "tests/net/netTestSupport.h"
#include "tests/support/tempDir.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace vuTest
{

// One connection on 127.0.0.1: the client end for the test, the server end
// for the code under test (which then owns it).
struct connection
{
    socketHandle client;
    int server = -1;
};

inline connection connect(int clientReceiveBuffer = 0)
{
    int port = 0;
    socketHandle listening = netTest::listenOnLoopback(port);
    connection c;
    c.client.reset(socketOps::createTCPSocketTHROW());
    if (clientReceiveBuffer > 0)
    {
        ::setsockopt(c.client.get(), SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof clientReceiveBuffer);
    }
    socketOps::connectTHROW(c.client.get(), "127.0.0.1", port);
    c.server = ::accept(listening.get(), nullptr, nullptr);
    return c;
}

// "image-<n>" followed by padding up to size bytes.
inline std::string image(unsigned n, std::size_t size = 0)
{
    std::string bytes = "image-" + std::to_string(n);
    if (bytes.size() < size)
    {
        bytes.append(size - bytes.size(), '.');
    }
    return bytes;
}

// vuimage_0 .. vuimage_<count - 1> with the suffix in the folder.
inline void writeImages(const testSupport::tempDir& dir, unsigned count, const std::string& suffix = "png",
                        std::size_t size = 0)
{
    for (unsigned n = 0; n < count; ++n)
    {
        testSupport::writeFile(dir.file("vuimage_" + std::to_string(n) + "." + suffix), image(n, size));
    }
}

// The "image-<n>" name at the start of a part's body.
inline std::string imageName(const std::string& body)
{
    return body.substr(0, body.find('.'));
}

} // namespace vuTest

namespace vuTest
{

// A stereo 16-bit 44.1 kHz WAVE file of a sine at the given peak.
inline std::string toneWav(double seconds, double peak, double frequency = 440.0)
{
    const unsigned frames = static_cast<unsigned>(seconds * 44100);
    std::string data;
    data.reserve(frames * 4);
    for (unsigned i = 0; i < frames; ++i)
    {
        const auto s = static_cast<std::int16_t>(peak * std::sin(2.0 * M_PI * frequency * i / 44100.0));
        for (int channel = 0; channel < 2; ++channel)
        {
            data += static_cast<char>(s & 0xFF);
            data += static_cast<char>((s >> 8) & 0xFF);
        }
    }
    auto le32 = [](std::uint32_t v)
    {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    const std::string fmt = le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16);
    const std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(std::uint32_t(data.size())) + data;
    return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

} // namespace vuTest
