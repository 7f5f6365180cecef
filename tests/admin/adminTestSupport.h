#pragma once
// The real daemon with its admin port on 127.0.0.1, and curl as its client.
// Each test gets its own folder, config file, log file and port.

#include "tests/support/eventually.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/localPorts.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace adminTest
{

// Asks the condition again every few milliseconds until it holds; false
// when it still does not after the time given.
template <class Condition> bool eventually(Condition condition, int seconds = 20)
{
    return testSupport::eventually(condition, std::chrono::seconds(seconds));
}

struct httpReply
{
    // 0 when curl got no HTTP reply at all.
    int status = 0;
    std::string headers;
    std::string body;
    // curl's own exit code (52: the server closed without a reply).
    int curlExit = -1;
};

// Runs curl with the arguments (it adds -s -i and a time limit) and splits
// what it printed into status, header block and body.
inline httpReply curl(const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        return {};
    }
    // Everything the child needs is made before the fork: tests call this
    // from many threads at once, and a child of a threaded process may only
    // make async-signal-safe calls (an allocation can wait for ever on a lock
    // another thread held at the fork).
    std::vector<std::string> all{"curl", "-s", "-i", "--max-time", "20"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
    {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execvp("curl", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    httpReply reply;
    reply.curlExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/", 0) != 0 || end == std::string::npos)
    {
        reply.body = text;
        return reply;
    }
    reply.headers = text.substr(0, end + 2);
    reply.body = text.substr(end + 4);
    reply.status = std::atoi(text.c_str() + text.find(' ') + 1);
    return reply;
}

// What the daemon's config file holds besides the port and the log file.
struct daemonSettings
{
    std::string password = "pw";
    std::string extraLines;
};

// One daemon in its own folder. Its config file is station.conf there.
class adminDaemon
{
public:
    explicit adminDaemon(const daemonSettings& settings = {}) : m_port(testSupport::freePortPair())
    {
        testSupport::writeFile(configFile(),
                               "screenlog=0\nlogfile=" + logFile() + "\nadminport=" + std::to_string(m_port) +
                                   "\nadminpassword=" + settings.password + "\n" + settings.extraLines);
        m_child = testSupport::spawnDaemon(m_outputs, {configFile()}, {m_dir.path().string(), false});
        m_reaper.watch(m_child.pid);
    }
    adminDaemon(const adminDaemon&) = delete;
    adminDaemon& operator=(const adminDaemon&) = delete;
    ~adminDaemon() { stop(); }

    // Waits until the admin port accepts; false when it never did.
    bool waitUntilServing(int seconds = 30) const
    {
        return eventually([this] { return testSupport::accepting(m_port); }, seconds);
    }

    // SIGTERM and the exit status (see testSupport::exitStatus).
    int stop()
    {
        if (m_stopped)
        {
            return m_status;
        }
        m_stopped = true;
        ::kill(m_child.pid, SIGTERM);
        m_status = testSupport::exitStatus(m_child.pid);
        return m_status;
    }
    int waitForExit()
    {
        m_stopped = true;
        m_status = testSupport::exitStatus(m_child.pid);
        return m_status;
    }

    int port() const { return m_port; }
    pid_t pid() const { return m_child.pid; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::string folder() const { return m_dir.path().string(); }
    std::string configFile() const { return m_dir.file("station.conf"); }
    std::string logFile() const { return m_dir.file("daemon.log"); }
    std::string log() const { return testSupport::readFile(logFile()); }

    // POSTs the form to "/api" with the right credentials.
    httpReply api(const std::string& form, const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args{"-u", "admin:pw", "--data-binary", form};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url("/api"));
        return curl(args);
    }
    // GET of a command path with the right credentials.
    httpReply command(const std::string& pathAndQuery) const
    {
        return curl({"-u", "admin:pw", url(pathAndQuery)});
    }

private:
    testSupport::tempDir m_dir;
    testSupport::tempDir m_outputs;
    int m_port;
    testSupport::daemonProcess m_child;
    testSupport::daemonReaper m_reaper;
    bool m_stopped = false;
    int m_status = -1;
};

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    {
        ++n;
    }
    return n;
}

inline const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// The start of an API reply to the request with this seq.
inline std::string opening(const std::string& seq)
{
    return declaration + "<response seq=\"" + seq + "\">\n";
}

// The whole API reply with this content.
inline std::string reply(const std::string& seq, const std::string& content)
{
    return opening(seq) + content + "</response>\n";
}

// The default daemon with these lines added to its config file.
inline daemonSettings withLines(const std::string& lines)
{
    daemonSettings settings;
    settings.extraLines = lines;
    return settings;
}

// A 16-bit stereo WAV file of a short sine.
inline void writeSineWav(const std::string& path)
{
    const std::vector<std::int16_t> pcm = testSupport::sinePcm(44100, 2, 440, 2);
    const auto u32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out << "RIFF" << u32(36 + bytes) << "WAVEfmt " << u32(16) << u16(1) << u16(2) << u32(44100)
        << u32(44100 * 4) << u16(4) << u16(16) << "data" << u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

} // namespace adminTest
