#pragma once
// A real icecast2 for tests: examples/icecast.xml, the configuration the
// guide and the demo use, copied into a temporary folder with free ports on
// 127.0.0.1 and the test's passwords put in, run as the unprivileged icecast2 user when the
// test runs as root, stopped by its pid. Listeners use port(); the ICY-style
// source client logs in on port() + 1 and title updates go to port()'s
// /admin.cgi, for the mount /stream; the example's second listen-socket
// (secondPort(), mount /stream2) is kept for a test that asks for it.

#include "tests/support/childProcess.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testSupport
{

class icecastServer
{
public:
    // A mount's own settings: the character set of the titles its source
    // sends and listeners get (empty: icecast2's Latin-1), and the audio
    // bytes between in-band title blocks (0: icecast2's default).
    struct mountSettings
    {
        std::string name;
        std::string charset;
        int metadataInterval = 0;
    };

    struct settings
    {
        std::string sourcePassword = "source-secret";
        std::string adminPassword = "admin-secret";
        // Seconds a connected source may send nothing before icecast drops it.
        int sourceTimeout = 10;
        std::vector<mountSettings> mounts;
        // Keep the example's second listen-socket (for a second ICY
        // endpoint), on ports of its own; without it the server takes two
        // ports, as most tests need.
        bool secondListenSocket = false;
    };

    icecastServer() : icecastServer(settings{}) {}
    explicit icecastServer(const settings& s) : m_settings(s)
    {
        prepareFolder();
        // Ports picked free can be taken by another test before icecast binds
        // them: then icecast gives up at start-up, and new ports are tried.
        for (int attempt = 1;; ++attempt)
        {
            m_port = freePortPair();
            while (m_settings.secondListenSocket &&
                   (m_secondPort == 0 || (m_secondPort >= m_port - 1 && m_secondPort <= m_port + 1)))
            {
                m_secondPort = freePortPair();
            }
            writeConfig();
            try
            {
                start();
                return;
            }
            catch (const std::exception&)
            {
                stop();
                if (attempt == 5)
                {
                    throw;
                }
            }
        }
    }
    icecastServer(const icecastServer&) = delete;
    icecastServer& operator=(const icecastServer&) = delete;
    ~icecastServer() { stop(); }

    int port() const { return m_port; }
    int sourcePort() const { return m_port + 1; }
    // The listen-socket of a second ICY endpoint (mount /stream2) when the
    // settings keep it: its serverport; its source port is one above.
    int secondPort() const { return m_secondPort; }
    const std::string& sourcePassword() const { return m_settings.sourcePassword; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Starts icecast (again, on the same ports) and waits until both ports
    // accept connections.
    void start()
    {
        childProcess::options opts;
        opts.outputFile = m_dir.file("console.log");
        if (const passwd* user = getpwnam("icecast2"))
        {
            opts.uid = user->pw_uid;
            opts.gid = user->pw_gid;
        }
        m_process.start({"icecast2", "-c", m_dir.file("icecast.xml")}, opts);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!accepting(m_port) || !accepting(m_port + 1) ||
               (m_secondPort != 0 && (!accepting(m_secondPort) || !accepting(m_secondPort + 1))))
        {
            if (!m_process.running())
            {
                throw std::runtime_error(
                    "icecast2 ended at start-up: " + readFile(m_dir.file("console.log")) +
                    readFile(m_dir.file("error.log")));
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("icecast2 did not start listening");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Something else may have answered on these ports; only our own
        // icecast serves its status page here and is still running.
        while (statusJson().find("icestats") == std::string::npos || !m_process.running())
        {
            if (!m_process.running() || std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("icecast2 did not come up on ports " + std::to_string(m_port) + "/" +
                                         std::to_string(m_port + 1) + ": " + readFile(m_dir.file("error.log")));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void stop() { m_process.stop(); }
    bool running() { return m_process.running(); }

    // The body of an HTTP GET on the listener port, fetched with curl.
    std::string fetch(const std::string& path) const
    {
        const std::string command = "curl -s --max-time 5 '" + url(path) + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
        {
            throw std::runtime_error("popen failed");
        }
        std::string body;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        {
            body.append(buffer, n);
        }
        return body;
    }

    std::string statusJson() const { return fetch("/status-json.xsl"); }

    // Polls the status page until it holds `part`; `last` keeps the last
    // page read, for failure messages.
    bool waitForStatus(const std::string& part, std::chrono::milliseconds limit, std::string& last) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            last = statusJson();
            if (last.find(part) != std::string::npos)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // What a curl listener on /stream receives in `seconds`, kept in `file`.
    std::string listen(int seconds, const std::string& file) const
    {
        childProcess curl({"curl", "-s", "--max-time", std::to_string(seconds), "-o", file, url("/stream")},
                          {});
        curl.waitFor(std::chrono::seconds(seconds + 10));
        return readFile(file);
    }
    // A curl listener on /stream that records into `file` until stopped,
    // for a test that listens across an event whose moment it cannot know.
    class recording
    {
    public:
        recording(const icecastServer& server, const std::string& file)
            : m_file(file), m_curl({"curl", "-s", "-o", file, server.url("/stream")}, {})
        {
        }
        // Ends the listener and answers what it received.
        std::string stop()
        {
            m_curl.stop();
            return readFile(m_file);
        }

    private:
        std::string m_file;
        childProcess m_curl;
    };

    std::string errorLog() const { return readFile(m_dir.file("error.log")); }
    // One line per request once it is done ("GET /admin.cgi ICY/1.1" 200 for
    // a title update, without its query).
    std::string accessLog() const { return readFile(m_dir.file("access.log")); }

private:
    void prepareFolder()
    {
        // icecast runs as its own user and writes its logs here.
        if (geteuid() == 0)
        {
            if (const passwd* user = getpwnam("icecast2"))
            {
                if (chown(m_dir.path().c_str(), user->pw_uid, user->pw_gid) != 0)
                {
                    throw std::runtime_error("chown of the icecast folder failed");
                }
            }
        }
        chmod(m_dir.path().c_str(), 0755);
    }

    // The example configuration the guide and the demo use, with this
    // server's ports, passwords and log folder put in.
    void writeConfig()
    {
        std::string config = readFile(std::string(MIROLANE_SOURCE_DIR) + "/examples/icecast.xml");
        if (config.empty())
        {
            throw std::runtime_error("examples/icecast.xml is missing or empty");
        }
        setElement(config, "port", std::to_string(m_port));
        // The first port set is the first listen-socket's; the next one
        // found is the second's.
        if (m_secondPort != 0)
        {
            setElement(config, "port>" + std::to_string(m_port) + "</port", "port", std::to_string(m_secondPort));
        }
        else
        {
            removeSecondListenSocket(config);
        }
        setElement(config, "source-timeout", std::to_string(m_settings.sourceTimeout));
        setElement(config, "source-password", m_settings.sourcePassword);
        setElement(config, "relay-password", m_settings.adminPassword);
        setElement(config, "admin-password", m_settings.adminPassword);
        setElement(config, "logdir", m_dir.path().string());
        if (!m_settings.mounts.empty())
        {
            replaceMounts(config);
        }
        writeFile(m_dir.file("icecast.xml"), config);
        chmod(m_dir.file("icecast.xml").c_str(), 0644);
    }

    // From its comment line to its closing tag, as scripts/demo does.
    static void removeSecondListenSocket(std::string& xml)
    {
        const std::size_t from = xml.find("  <!-- serverport_2 ");
        const std::string end = "</listen-socket>\n";
        const std::size_t to = from == std::string::npos ? from : xml.find(end, from);
        if (to == std::string::npos)
        {
            throw std::runtime_error("examples/icecast.xml has no second listen-socket");
        }
        xml.erase(from, to + end.size() - from);
    }

    // Replaces the text of the first element `tag`.
    static void setElement(std::string& xml, const std::string& tag, const std::string& value)
    {
        setElement(xml, "", tag, value);
    }
    // The same for the first one after the text `after`.
    static void setElement(std::string& xml, const std::string& after, const std::string& tag,
                           const std::string& value)
    {
        const std::string open = "<" + tag + ">";
        const std::size_t past = after.empty() ? 0 : xml.find(after);
        if (past == std::string::npos)
        {
            throw std::runtime_error("examples/icecast.xml has no " + after);
        }
        const std::size_t from = xml.find(open, past + after.size());
        const std::size_t to = from == std::string::npos ? from : xml.find("</" + tag + ">", from);
        if (to == std::string::npos)
        {
            throw std::runtime_error("examples/icecast.xml has no element " + tag);
        }
        xml.replace(from + open.size(), to - from - open.size(), value);
    }

    // The example's mounts give way to the test's own mounts.
    void replaceMounts(std::string& xml) const
    {
        const std::size_t from = xml.find("  <mount>");
        const std::size_t to = from == std::string::npos ? from : xml.rfind("</mount>\n");
        if (to == std::string::npos)
        {
            throw std::runtime_error("examples/icecast.xml has no mount");
        }
        xml.replace(from, to + std::string("</mount>\n").size() - from, mountElements());
    }

    std::string mountElements() const
    {
        std::string elements;
        for (const mountSettings& m : m_settings.mounts)
        {
            elements += "  <mount>\n    <mount-name>" + m.name + "</mount-name>\n";
            if (!m.charset.empty())
            {
                elements += "    <charset>" + m.charset + "</charset>\n";
            }
            if (m.metadataInterval > 0)
            {
                elements += "    <mp3-metadata-interval>" + std::to_string(m.metadataInterval) +
                            "</mp3-metadata-interval>\n";
            }
            elements += "  </mount>\n";
        }
        return elements;
    }

    settings m_settings;
    tempDir m_dir;
    int m_port = 0;
    int m_secondPort = 0;
    childProcess m_process;
};

} // namespace testSupport
