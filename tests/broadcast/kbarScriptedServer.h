/*
 * Runs a loopback TCP server on its own thread that accepts a client, records it as a new
 * connection and talks to it until it leaves or the script drops it. Received bytes gather in a
 * buffer, complete frames are cut from it, and each goes to one function that records it and picks
 * the reply by message type. A test builds the server with a script, points the client at port()
 * and waits for the recorded connections to reach a state. The replies by type, the silence and
 * the drops apply to the first connection, so a client that reconnects does not meet them again.
 */
#pragma once
// A Kessabar 2.0/2.1 streaming server for tests, written from the protocol
// (no public server speaks it): it answers the cipher, the login (checking
// the enciphered credentials by deciphering them), every setup step and
// the intro/backup announcements, and records the audio, the metadata
// pieces and the uploaded files per connection. A script makes it refuse a
// step, stay silent, read slowly, or drop the connection after a number of
// audio or file bytes.
// Threading: its own thread serves one connection at a time; the accessors
// copy under its lock.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testSupport
{

class kbarScriptedServer
{
public:
    struct script
    {
        // The whole text goes out in the cipher reply, while deciphering uses its first 16 bytes.
        std::string cipherKey = "0123456789abcdef-and-more";
        int streamId = 1;
        std::string userId = "station";
        std::string auth = "secret";
        // The reply payload for a message type on the first connection, in
        // place of the normal one (a NAK, a malformed answer).
        std::map<std::uint16_t, std::string> firstConnectionReplies;
        // Answer nothing at all on the first connection.
        bool silentFirstConnection = false;
        std::string payloadReply = "ACK:16377";
        // Bytes read per pass and the pause between passes; 0 reads freely.
        std::size_t slowReadBytes = 0;
        std::chrono::milliseconds slowReadPause{20};
        // Close the first connection once this many audio / file bytes came.
        std::size_t dropAfterAudioBytes = 0;
        std::size_t dropAfterFileBytes = 0;
        // The reply to announcements of special files.
        std::string specialFileReply = "ACK";
    };

    struct message
    {
        std::uint16_t type = 0;
        std::string payload;
    };

    struct connection
    {
        std::vector<message> messages; // every frame, audio included
        std::string audio;
        std::map<std::uint16_t, std::vector<std::string>> metadataPieces; // type -> payloads
        std::vector<std::string> announcements;                           // 0x1050 texts
        std::map<std::string, std::string> files;                         // "intro"/"backup" -> bytes
        std::string loginUser, loginAuth;
        bool loggedIn = false;
        // Audio bytes received while a file transfer was under way.
        std::size_t audioDuringUpload = 0;
        std::vector<std::string> protocolErrors;
    };

    // Port 0 lets the kernel choose a free port, which getsockname then reads back. The thread
    // starts last, when the socket already listens, so a client may connect as soon as the
    // constructor returns.
    explicit kbarScriptedServer(script s) : m_script(std::move(s))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0)
        {
            throw std::runtime_error("scripted server cannot listen");
        }
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~kbarScriptedServer()
    {
        // The thread looks at the flag between polls of at most 50 ms. It must be joined before
        // the listening socket is closed, because until then it may still poll that socket.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    int port() const { return m_port; }

    std::vector<connection> connections()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_connections;
    }
    std::size_t connectionCount()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_connections.size();
    }

    // Waits until the predicate holds over the recorded connections.
    bool waitFor(const std::function<bool(const std::vector<connection>&)>& done,
                 std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate runs with m_lock held, so it must look at its argument and not call
        // connections() or connectionCount(), which would lock the same mutex again. On timeout
        // the result is what the predicate says then.
        return m_changed.wait_for(g, limit, [&] { return done(m_connections); });
    }

    // The metadata text of every complete record of the type, in order.
    static std::vector<std::string> metadataTexts(const connection& c, std::uint16_t type)
    {
        std::vector<std::string> out;
        std::string text;
        const auto it = c.metadataPieces.find(type);
        if (it == c.metadataPieces.end())
        {
            return out;
        }
        for (const std::string& p : it->second)
        {
            // Bytes 2 and 3 of a piece hold the number of the record's last piece, bytes 4 and 5
            // its own number, both high byte first; the text starts at byte 6. With span 3, pieces
            // 1, 2 and 3 are joined and stored at 3, and a record whose last piece never came is
            // left out.
            const int span = (static_cast<unsigned char>(p[2]) << 8) | static_cast<unsigned char>(p[3]);
            const int index = (static_cast<unsigned char>(p[4]) << 8) | static_cast<unsigned char>(p[5]);
            text += p.substr(6);
            if (index == span)
            {
                out.push_back(text);
                text.clear();
            }
        }
        return out;
    }

    // The layout is 0x5A, 0, type, payload length, payload and a closing 0, with both numbers high
    // byte first. Type 0x1002 with "ACK" gives 5A 00 10 02 00 03 41 43 4B 00. The length has two
    // bytes, so the payload must stay below 65536.
    static std::string frame(std::uint16_t type, const std::string& payload)
    {
        std::string f;
        f.push_back(static_cast<char>(0x5A));
        f.push_back(0);
        f.push_back(static_cast<char>(type >> 8));
        f.push_back(static_cast<char>(type & 0xff));
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xff));
        return f + payload + std::string(1, '\0');
    }

    // Deciphers the broadcaster's hex text (XTEA, 32 rounds, the key's first
    // 16 bytes as four big-endian words) and drops the zero padding.
    static std::string decipherHex(const std::string& hex, const std::string& keyText)
    {
        std::string k = keyText;
        k.resize(std::max<std::size_t>(k.size(), 16), '\0');
        std::uint32_t key[4];
        for (int i = 0; i < 4; ++i)
        {
            key[i] = word(reinterpret_cast<const unsigned char*>(k.data()) + 4 * i);
        }
        std::string out;
        for (std::size_t at = 0; at + 16 <= hex.size(); at += 16)
        {
            std::uint32_t v0 = static_cast<std::uint32_t>(std::stoul(hex.substr(at, 8), nullptr, 16));
            std::uint32_t v1 = static_cast<std::uint32_t>(std::stoul(hex.substr(at + 8, 8), nullptr, 16));
            const std::uint32_t delta = 0x9E3779B9;
            // Deciphering runs the rounds backwards, so the sum starts at its final value, 32
            // times delta modulo 2^32 or 0xC6EF3720, and is back at 0 after the loop.
            std::uint32_t sum = delta * 32;
            for (int r = 0; r < 32; ++r)
            {
                // v1 is undone before v0 and the sum steps down between them, the reverse of the
                // enciphering order; another order would yield garbage.
                v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
                sum -= delta;
                v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
            }
            for (std::uint32_t v : {v0, v1})
            {
                for (int s = 24; s >= 0; s -= 8)
                {
                    out.push_back(static_cast<char>((v >> s) & 0xff));
                }
            }
        }
        while (!out.empty() && out.back() == '\0')
        {
            out.pop_back();
        }
        return out;
    }

private:
    static std::uint32_t word(const unsigned char* b)
    {
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    }

    static std::vector<std::string> split(const std::string& text)
    {
        std::vector<std::string> f;
        std::size_t start = 0;
        while (true)
        {
            // Empty fields are kept: "a::b" gives "a", "" and "b". Empty text gives one empty
            // field, so element 0 exists in every result.
            const auto c = text.find(':', start);
            f.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
            if (c == std::string::npos)
            {
                return f;
            }
            start = c + 1;
        }
    }

    void serve()
    {
        while (!m_stop)
        {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
            {
                continue;
            }
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
            {
                continue;
            }
            if (m_script.slowReadBytes > 0)
            {
                // With a small receive buffer the kernel holds less on the server's behalf, so the
                // sender feels the slow reading sooner.
                int small = 4096;
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            {
                std::lock_guard<std::mutex> g(m_lock);
                // The record must exist before talk runs, because answer and note write to the
                // last element.
                m_connections.emplace_back();
            }
            m_changed.notify_all();
            talk(fd);
            ::close(fd);
            m_changed.notify_all();
        }
    }

    void talk(int fd)
    {
        // Records are never removed, so the count is 1 only during the first connection.
        const bool first = connectionCount() == 1;
        std::string in;
        std::string uploading;
        std::size_t uploadLeft = 0;
        std::size_t fileBytes = 0;
        char buffer[65536];
        while (!m_stop)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
            {
                continue;
            }
            const std::size_t want = m_script.slowReadBytes > 0 ? m_script.slowReadBytes : sizeof buffer;
            const ssize_t n = ::recv(fd, buffer, std::min(want, sizeof buffer), 0);
            if (n <= 0)
            {
                return;
            }
            in.append(buffer, static_cast<std::size_t>(n));
            if (m_script.slowReadBytes > 0)
            {
                std::this_thread::sleep_for(m_script.slowReadPause);
            }
            // One read may bring several frames or part of one, so frames are cut off until less
            // than a 6-byte header remains or the next frame is incomplete.
            while (in.size() >= 6)
            {
                if (static_cast<unsigned char>(in[0]) != 0x5A || in[1] != 0)
                {
                    note("bad sync");
                    return;
                }
                const std::size_t length =
                    (static_cast<unsigned char>(in[4]) << 8) | static_cast<unsigned char>(in[5]);
                // A frame is 6 header bytes, the payload and the closing 0, so a payload of 10
                // needs 17 bytes. An incomplete frame stays in the buffer until the next read adds
                // to it.
                if (in.size() < length + 7)
                {
                    break;
                }
                const auto type = static_cast<std::uint16_t>((static_cast<unsigned char>(in[2]) << 8) |
                                                             static_cast<unsigned char>(in[3]));
                if (in[6 + length] != 0)
                {
                    note("frame not closed by 0");
                }
                const std::string payload = in.substr(6, length);
                in.erase(0, length + 7);
                bool drop = false;
                const std::string reply =
                    answer(type, payload, first, uploading, uploadLeft, fileBytes, drop);
                m_changed.notify_all();
                if (drop)
                {
                    return;
                }
                // By now answer has recorded the message, so a silent connection can still be
                // inspected; just the reply is held back.
                if (first && m_script.silentFirstConnection)
                {
                    continue;
                }
                if (!reply.empty())
                {
                    const std::string out = frame(type, reply);
                    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                    // SIGPIPE that would end the test process. A partial send ends the connection
                    // too.
                    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
                    {
                        return;
                    }
                }
            }
        }
    }

    // Takes the lock itself, so answer, which already holds it, adds its error directly.
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_connections.back().protocolErrors.push_back(text);
    }

    // The reply payload (empty: none); drop ends the connection.
    std::string answer(std::uint16_t type, const std::string& payload, bool first, std::string& uploading,
                       std::size_t& uploadLeft, std::size_t& fileBytes, bool& drop)
    {
        std::lock_guard<std::mutex> g(m_lock);
        connection& c = m_connections.back();
        c.messages.push_back({type, payload});
        if (first)
        {
            // A scripted reply returns before the switch, so the message is listed but its
            // effects, such as the login fields or the audio, are not recorded. An empty scripted
            // reply sends nothing.
            const auto it = m_script.firstConnectionReplies.find(type);
            if (it != m_script.firstConnectionReplies.end())
            {
                return it->second;
            }
        }
        const std::string text = payload.substr(0, payload.find('\0'));
        switch (type)
        {
        case 0x1009:
            return "ACK:" + m_script.cipherKey;
        case 0x1001:
        {
            // The fields are version, stream id, user and credentials; for "2.1" the last two
            // arrive enciphered as hex, for any other version as plain text.
            const auto f = split(text);
            if (f.size() != 4)
            {
                return "NAK:0:Badly formed login";
            }
            const bool v21 = f[0] == "2.1";
            c.loginUser = v21 ? decipherHex(f[2], m_script.cipherKey) : f[2];
            c.loginAuth = v21 ? decipherHex(f[3], m_script.cipherKey) : f[3];
            c.loggedIn = f[1] == std::to_string(m_script.streamId) && c.loginUser == m_script.userId &&
                         c.loginAuth == m_script.auth;
            return c.loggedIn ? "ACK:2.1:Welcome" : "NAK:0:Bad credentials";
        }
        case 0x1040:
        case 0x1002:
            return "ACK";
        case 0x1003:
            return "ACK:" + split(text)[0];
        case 0x1008:
            return m_script.payloadReply;
        case 0x1100:
        case 0x1101:
        case 0x1102:
        case 0x1103:
            return "ACK";
        case 0x1006:
            return "ACK:flushed";
        case 0x1004:
            return "ACK:streaming";
        case 0x3901:
        case 0x3902:
            c.metadataPieces[type].push_back(payload);
            return "";
        case 0x1050:
        {
            c.announcements.push_back(payload);
            const auto f = split(payload);
            // "intro:5000" directs the following file data to files["intro"] and expects 5000
            // bytes; announcing the same name again starts that file empty.
            uploading = f[0];
            uploadLeft = f.size() > 1 ? std::stoul(f[1]) : 0;
            c.files[uploading].clear();
            return m_script.specialFileReply;
        }
        case 0x1051:
            c.files[uploading] += payload;
            // The min keeps the unsigned count from wrapping when more bytes come than were
            // announced.
            uploadLeft -= std::min(uploadLeft, payload.size());
            fileBytes += payload.size();
            // fileBytes counts over the whole connection, so several files add up, and the data
            // that reaches the limit is recorded before the drop.
            drop = first && m_script.dropAfterFileBytes > 0 && fileBytes >= m_script.dropAfterFileBytes;
            return "";
        case 0x7000:
        case 0x8003:
            c.audio += payload;
            if (uploadLeft > 0)
            {
                c.audioDuringUpload += payload.size();
            }
            drop =
                first && m_script.dropAfterAudioBytes > 0 && c.audio.size() >= m_script.dropAfterAudioBytes;
            return "";
        default:
            c.protocolErrors.push_back("unknown type " + std::to_string(type));
            return "NAK:unknown";
        }
    }

    script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<connection> m_connections;
    std::thread m_thread;
};

} // namespace testSupport
