/*
 * Measures what a streaming daemon costs in CPU and memory, next to bare codecs and ffmpeg.
 * makePlaylist writes the tracks and keeps their decoded PCM; the bare functions decode or encode
 * inside this process and return CPU seconds, while daemonRun forks the daemon on a written
 * configuration and reads its figures from /proc. sinkServer plays the streaming server: its
 * acceptor gives each connection a thread, and these count streamed bytes and title requests. The
 * /proc figures have to be taken before stop, which ends the process they describe.
 */
#include "broadcast/encoders/aacEncoderKit.h"
#include "bench/benchStation.h"

#include "bench/benchAudio.h"
#include "broadcast/encoders/lameEncoder.h"
#include "tests/support/localPorts.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace benchStation
{

namespace
{
// SO_REUSEADDR lets a run bind a port on which connections of an earlier run still linger.
// SOCK_CLOEXEC, here and on accepted connections, keeps the descriptors out of the daemon and
// ffmpeg processes started below, where a copy would hold the port or the connection open.
int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = testSupport::loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// A send may take only part of the text, so the loop goes on from `sent`. A failure ends the
// sending with nothing reported, and MSG_NOSIGNAL keeps a client that has gone from killing the
// benchmark with SIGPIPE.
void sendAll(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size())
    {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return;
        }
        sent += std::size_t(n);
    }
}
} // namespace

sinkServer::sinkServer()
{
    // A port found free can be taken by another process before it is bound, so up to 20 pairs are
    // tried. Titles use the port itself and sources the one above it, say 8000 and 8001; if only
    // the first can be bound, it is closed again and a new pair drawn.
    for (int attempt = 0; attempt < 20 && m_sourceFd < 0; ++attempt)
    {
        m_port = testSupport::freePortPair();
        m_titleFd = listenOn(m_port);
        m_sourceFd = m_titleFd < 0 ? -1 : listenOn(m_port + 1);
        if (m_sourceFd < 0 && m_titleFd >= 0)
        {
            ::close(m_titleFd);
            m_titleFd = -1;
        }
    }
    if (m_sourceFd < 0)
    {
        throw std::runtime_error("sink server: no pair of ports to listen on");
    }
    // Started last, because the loop polls both descriptors from its first pass.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

sinkServer::~sinkServer()
{
    // The order matters. The acceptor is joined first, after which no connection or thread can be
    // added. The shutdown then makes each blocked recv return, so that the serving threads can be
    // joined. Only then are the descriptors closed, as a number closed earlier could be reused
    // while a thread still reads from it.
    m_stop = true;
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int fd : m_connections)
        {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& t : m_threads)
    {
        t.join();
    }
    for (int fd : m_connections)
    {
        ::close(fd);
    }
    ::close(m_sourceFd);
    ::close(m_titleFd);
}

void sinkServer::acceptLoop()
{
    while (!m_stop)
    {
        // The 50 ms timeout lets the loop notice m_stop when no client connects.
        pollfd p[2] = {{m_sourceFd, POLLIN, 0}, {m_titleFd, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
        {
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            if ((p[i].revents & POLLIN) == 0)
            {
                continue;
            }
            const int c = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
            {
                continue;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            // The descriptor stays listed until the destructor, even after its thread has
            // returned, so the shutdown there never meets a reused number.
            m_connections.push_back(c);
            const bool source = i == 0;
            m_threads.emplace_back([this, c, source] { source ? serveSource(c) : serveTitle(c); });
        }
    }
}

// Takes the first line as the password, whatever it says, and answers with the login reply. What
// follows counts as streamed until the client leaves or the destructor shuts the connection down.
// The first line may arrive in pieces, so it is gathered in `head`.
void sinkServer::serveSource(int fd)
{
    char buffer[65536];
    std::string head;
    bool loggedIn = false;
    // The header block after the login, until its blank line; then audio.
    std::string headers;
    bool audio = false;
    const auto noteAudio = [this, &headers, &audio](const char* bytes, std::size_t n)
    {
        if (audio || n == 0)
        {
            return;
        }
        // Gathered over several reads, so that a blank line split between two of them is still
        // found.
        headers.append(bytes, n);
        const std::size_t end = headers.find("\r\n\r\n");
        // Audio has begun once a byte follows the blank line. With the header a:b and its two line
        // ends, size is 7 and end is 3, and 7 > 7 fails; the next byte makes it 8.
        if (end != std::string::npos && headers.size() > end + 4)
        {
            audio = true;
            std::chrono::steady_clock::rep none = 0;
            // Stored only while the value is still 0: the first connection to bring audio sets the
            // time, and a later one, such as a reconnect, leaves it alone.
            m_firstAudio.compare_exchange_strong(none,
                                                 std::chrono::steady_clock::now().time_since_epoch().count());
        }
    };
    for (;;)
    {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            return;
        }
        if (loggedIn)
        {
            m_streamed += std::uint64_t(n);
            noteAudio(buffer, std::size_t(n));
            continue;
        }
        head.append(buffer, std::size_t(n));
        const std::size_t line = head.find("\r\n");
        if (line != std::string::npos)
        {
            loggedIn = true;
            sendAll(fd, "OK2\r\nicy-caps:11\r\n\r\n");
            // What followed the password line is the header block and then
            // audio; the header block is small enough not to matter.
            m_streamed += head.size() - line - 2;
            // The 2 skips the line end: with a 10-byte password, its CRLF and 30 more bytes, line
            // is 10 and 42 - 10 - 2 = 30 bytes are passed on.
            noteAudio(head.data() + line + 2, head.size() - line - 2);
        }
    }
}

// Reads up to the blank line, with either kind of line end; a client that leaves before it is not
// counted. Shutting down the sending side tells the client that the reply is complete, while the
// descriptor stays open for the destructor to close.
void sinkServer::serveTitle(int fd)
{
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.find("\n\n") == std::string::npos)
    {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            return;
        }
        request.append(buffer, std::size_t(n));
    }
    // Counted before the reply goes out, so a client that has its reply is already in the count.
    ++m_titles;
    sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>OK</body></html>");
    ::shutdown(fd, SHUT_WR);
}

playlist makePlaylist(const testSupport::tempDir& dir, int tracks, double minutesEach)
{
    playlist list;
    list.listFile = dir.file("playlist.lst");
    std::string names;
    for (int i = 0; i < tracks; ++i)
    {
        // The tracks alternate, MP3 first: i = 0 gives track1.mp3 from seed 11, i = 1 gives
        // track2.flac from seed 12.
        const audioFixtures::pcm audio = benchAudio::programme(minutesEach, unsigned(11 + i));
        const bool flac = i % 2 == 1;
        const std::string path = dir.file("track" + std::to_string(i + 1) + (flac ? ".flac" : ".mp3"));
        benchAudio::writeFile(path,
                              flac ? audioFixtures::encodeFlac(audio) : audioFixtures::encodeMp3(audio));
        list.files.push_back(path);
        names += path + "\n";
        // What the encoders get is the decoded track, which is not the
        // generated PCM for a lossy file.
        audioFixtures::pcm decoded;
        benchAudio::bareDecode(path, &decoded);
        list.audio.samples.insert(list.audio.samples.end(), decoded.samples.begin(), decoded.samples.end());
        // Taken from the decoded frames and not from minutesEach, since an MP3 round trip can
        // change their number.
        list.seconds += double(decoded.frames()) / decoded.sampleRate;
    }
    benchAudio::writeFile(list.listFile, names);
    return list;
}

// The process clock counts every thread, so work done elsewhere in this process meanwhile, such as
// a sinkServer receiving, is added to the result.
double bareDecodeSeconds(const playlist& list)
{
    const double start = benchAudio::processCpuSeconds();
    for (const std::string& file : list.files)
    {
        benchAudio::bareDecode(file);
    }
    return benchAudio::processCpuSeconds() - start;
}

namespace
{
// The encoder thread's own steps: PCM as floats in blocks, one frame per
// call. Unpaced it encodes the whole PCM as fast as it can; paced it
// encodes `pacedSeconds` of programme (the PCM looped), each block at its
// moment in real time, as a daemon streaming at its bitrate does.
void encodeAlone(const audioFixtures::pcm& audio, std::size_t blockSamples, double pacedSeconds = 0)
{
    std::vector<float> block(blockSamples);
    lameEncoder kit;
    std::uint32_t frameWord = 0;
    if (kit.open(audio.sampleRate, bitrate, audio.channels, 0, 0) != 0 || kit.init(frameWord) != 0)
    {
        throw std::runtime_error("LAME refused the settings");
    }
    std::vector<unsigned char> out(65536);
    const double samplesPerSecond = double(audio.sampleRate) * audio.channels;
    // Counts interleaved samples, not frames: 10 paced seconds of 44.1 kHz stereo are 882000.
    const std::size_t total =
        pacedSeconds > 0 ? std::size_t(pacedSeconds * samplesPerSecond) : audio.samples.size();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < total;)
    {
        const std::size_t at = done % audio.samples.size();
        // A block stops at the end of the PCM: with 100000 samples and blocks of 65536 the second
        // holds 34464, and a paced run then goes on from sample 0. A paced run needs at least one
        // sample, as the position is taken modulo the length.
        const std::size_t n = std::min({blockSamples, audio.samples.size() - at, total - done});
        if (pacedSeconds > 0)
        {
            // Each moment is counted from the start and not from the last block, so a late block
            // does not delay those after it. At 88200 samples a second, blocks of 2304 are due
            // every 26.1 ms.
            std::this_thread::sleep_until(start +
                                          std::chrono::duration<double>(double(done) / samplesPerSecond));
        }
        for (std::size_t i = 0; i < n; ++i)
        {
            // Scaled to -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
            block[i] = float(audio.samples[at + i]) / 32768.0f;
        }
        unsigned left = unsigned(n);
        const float* from = block.data();
        while (left > 0)
        {
            const unsigned before = left;
            std::size_t produced = 0;
            frameWord = 0;
            // The call lowers `left` by what it took, and the difference moves `from` on. The
            // output is overwritten each time, as only the cost of making it is wanted.
            if (kit.encodeFrame(from, left, frameWord, out.size(), out.data(), produced) != 0)
            {
                throw std::runtime_error("LAME failed");
            }
            from += before - left;
        }
        done += n;
    }
}

// CPU time of the calling thread alone, without its sleeps, so it has to be read on the thread
// that did the work.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
} // namespace

// Runs one encoder per thread on the same PCM, which they only read. The result is their summed
// CPU time, not the elapsed time: four encodes of 2 s each give about 8 s, however many cores
// share them.
double bareLameSeconds(int encodes, const audioFixtures::pcm& audio)
{
    const double start = benchAudio::processCpuSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < encodes; ++i)
    {
        threads.emplace_back([&audio] { encodeAlone(audio, 0x10000); });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    return benchAudio::processCpuSeconds() - start;
}

double pacedLameSeconds(const audioFixtures::pcm& audio, double seconds)
{
    // Blocks of one decoded MP3 frame, as the decoder hands them over.
    constexpr std::size_t frameSamples = 1152;
    // Written by the encoder thread and read after the join, so it needs no lock.
    double cpu = 0;
    std::thread encoder(
        [&]
        {
            encodeAlone(audio, frameSamples * std::size_t(audio.channels), seconds);
            cpu = threadCpuSeconds();
        });
    encoder.join();
    return cpu;
}

// Encodes the whole PCM once per bitrate, each on its own thread, and returns the summed CPU time.
// bytesPerSecond, when given, is replaced by the output rates in the order of `bitrates`.
double bareAacSeconds(const std::vector<int>& bitrates, const audioFixtures::pcm& audio,
                      std::vector<double>* bytesPerSecond)
{
    const double start = benchAudio::processCpuSeconds();
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element and none of them moves, so
    // no lock is needed.
    std::vector<double> made(bitrates.size(), 0.0);
    for (std::size_t index = 0; index < bitrates.size(); ++index)
    {
        const int rate = bitrates[index];
        threads.emplace_back(
            [&audio, rate, &made, index]
            {
                double bytes = 0;
                aacEncoderKit kit;
                aacEncoderKit::settings s;
                s.objectType = aacEncoderKit::objectTypeForBitrate(rate);
                s.bitrate = rate;
                s.channels = audio.channels;
                s.channelMode = aacEncoderKit::channelMode(audio.channels, s.objectType);
                s.samplerate = audio.sampleRate;
                int inputCount = 0;
                if (kit.open(s) != 0 || kit.init(inputCount) != 0)
                {
                    throw std::runtime_error("libfdk-aac refused the settings");
                }
                std::vector<unsigned char> out(65536);
                const auto total = static_cast<int>(audio.samples.size());
                for (int at = 0; at < total;)
                {
                    int consumed = 0;
                    int produced = 0;
                    // init has set how many samples a call takes, and the last call gets the rest:
                    // 5000 samples at 2048 a call go in as 2048, 2048 and 904 when each call
                    // consumes all it is given.
                    if (kit.encode(audio.samples.data() + at, std::min(inputCount, total - at), consumed,
                                   out.data(), static_cast<int>(out.size()), produced) != 0)
                    {
                        throw std::runtime_error("libfdk-aac failed to encode");
                    }
                    at += consumed;
                    bytes += produced;
                }
                int consumed = 0;
                // Calls without input draw out what the encoder still holds. The 1 only lets the
                // loop begin; it ends at the first empty result, or at a nonzero return, which
                // unlike above throws nothing.
                int produced = 1;
                while (produced > 0 && kit.encode(nullptr, 0, consumed, out.data(),
                                                  static_cast<int>(out.size()), produced) == 0)
                {
                    bytes += produced;
                }
                // Samples over samples per second give the length: 882000 / 88200 is 10 s, so
                // 160000 bytes come to 16000 a second, or 128 kbit/s.
                made[index] =
                    bytes / (double(audio.samples.size()) / (double(audio.sampleRate) * audio.channels));
            });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    const double cpu = benchAudio::processCpuSeconds() - start;
    if (bytesPerSecond != nullptr)
    {
        *bytesPerSecond = made;
    }
    return cpu;
}

daemonRun::daemonRun(const testSupport::tempDir& dir, const playlist& list, int port, int endpoints,
                     int multiplier)
    : daemonRun(dir, list, port, std::vector<endpointSpec>(static_cast<std::size_t>(endpoints)), multiplier)
{
}

daemonRun::daemonRun(const testSupport::tempDir& dir, const playlist& list, int port,
                     const std::vector<endpointSpec>& endpoints, int multiplier)
    : m_log(logFileIn(dir))
{
    std::ostringstream config;
    config << "log=1\nscreenlog=0\nlogfile=" << m_log << "\nplaylistfile=" << list.listFile
           << "\nshuffle=0\ntimemultiplier=" << multiplier << "\n";
    // The configuration numbers its endpoints from 1, the vector from 0. All of them send to the
    // same loopback port.
    for (int i = 1; i <= static_cast<int>(endpoints.size()); ++i)
    {
        const endpointSpec& e = endpoints[static_cast<std::size_t>(i - 1)];
        config << "outprotocol_" << i << "=1\nendpointname_" << i << "=bench" << i << "\nencoder_" << i << "="
               << e.encoder << "\nbitrate_" << i << "=" << e.bitrate << "\nsamplerate_" << i
               << "=44100\nchannels_" << i << "=2\nserverip_" << i << "=127.0.0.1\nserverport_" << i << "="
               << port << "\npassword_" << i << "=bench\n";
    }
    launch(dir, config.str());
}

daemonRun::daemonRun(const testSupport::tempDir& dir, const std::string& configText) : m_log(logFileIn(dir))
{
    launch(dir, configText);
}

// Returns as soon as the child is forked, without waiting for the daemon to be ready. A binary
// that cannot be executed is no exception here: it shows as a child that exits with 127.
void daemonRun::launch(const testSupport::tempDir& dir, const std::string& configText)
{
    const std::string configFile = dir.file("station.conf");
    benchAudio::writeFile(configFile, configText);
    const std::string out = dir.file("daemon.out");
    // MIROLANE_BENCH_DAEMON names another build of the daemon to measure
    // with the same bench, e.g. an older one side by side.
    const char* fromEnvironment = std::getenv("MIROLANE_BENCH_DAEMON");
    // A variable that is set but empty counts as unset. The child changes to dir before the exec,
    // so a relative path is looked up from there.
    const std::string binary =
        fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : MIROLANE_BINARY;
    m_pid = ::fork();
    if (m_pid < 0)
    {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0)
    {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        ::chdir(dir.path().c_str());
        ::execl(binary.c_str(), binary.c_str(), configFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

daemonRun::~daemonRun()
{
    stop();
}

bool daemonRun::running() const
{
    // With WNOHANG, waitpid answers 0 while the child still runs; once it has exited, this call
    // also reaps it.
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

namespace
{
// User + system CPU seconds from a /proc stat file.
double statCpuSeconds(const std::string& path)
{
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself hold spaces or parentheses, so the fields are counted from the
    // last one. In "42 (a b) S 1", close + 2 is the S, field 3.
    const auto close = stat.rfind(')');
    // Without a parenthesis the file could not be read, as when the thread has just ended; that
    // counts as 0.
    if (close == std::string::npos)
    {
        return 0;
    }
    // The fields after the command's closing parenthesis, from the state
    // (field 3) on: utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i >= 14)
        {
            ticks += std::stod(field);
        }
    }
    // Ticks to seconds: 250 ticks at 100 a second are 2.5.
    return ticks / double(::sysconf(_SC_CLK_TCK));
}
} // namespace

double daemonRun::cpuSeconds() const
{
    return statCpuSeconds("/proc/" + std::to_string(m_pid) + "/stat");
}

// Keyed by thread id, for the threads alive now. One that has ended is missing here, while
// cpuSeconds still includes its time. The directory iterator throws when the process is gone.
std::map<int, double> daemonRun::threadCpuSeconds() const
{
    std::map<int, double> threads;
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks))
    {
        threads[std::stoi(entry.path().filename().string())] =
            statCpuSeconds(entry.path().string() + "/stat");
    }
    return threads;
}

std::map<int, std::string> daemonRun::threadNames() const
{
    std::map<int, std::string> names;
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks))
    {
        std::ifstream comm(entry.path().string() + "/comm");
        // The entry is made even when the name cannot be read, and then stays empty.
        std::getline(comm, names[std::stoi(entry.path().filename().string())]);
    }
    return names;
}

std::uint64_t daemonRun::contextSwitches() const
{
    std::uint64_t switches = 0;
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks))
    {
        std::ifstream in(entry.path().string() + "/status");
        std::string line;
        while (std::getline(in, line))
        {
            // Matching at position 0 leaves out the nonvoluntary line, whose name contains the
            // same text. What is summed is thus how often the living threads gave up the CPU to
            // wait.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            {
                switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return switches;
}

// Returns the user and system CPU seconds of one ffmpeg run that encodes the playlist into
// `outputs` MP3 streams and discards them, or -1 when it cannot be started or fails.
double ffmpegSeconds(const playlist& list, int outputs, bool realTime, double limitSeconds)
{
    // The tracks mix MP3 and FLAC: joined by the concat filter, then split
    // into the outputs, each with its own encoder.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    for (const auto& file : list.files)
    {
        // An input option applies to the next -i only, so it is repeated for each file.
        if (realTime)
        {
            args.push_back("-re");
        }
        args.push_back("-i");
        args.push_back(file);
    }
    // Two files and two outputs give [0:a][1:a]concat=n=2:v=0:a=1,asplit=2[o0][o1]; with one
    // output the asplit is left out and concat feeds [o0] directly.
    std::string graph;
    for (std::size_t i = 0; i < list.files.size(); ++i)
    {
        graph += "[" + std::to_string(i) + ":a]";
    }
    graph += "concat=n=" + std::to_string(list.files.size()) + ":v=0:a=1";
    if (outputs > 1)
    {
        graph += ",asplit=" + std::to_string(outputs);
    }
    for (int i = 0; i < outputs; ++i)
    {
        graph += "[o" + std::to_string(i) + "]";
    }
    args.push_back("-filter_complex");
    args.push_back(graph);
    for (int i = 0; i < outputs; ++i)
    {
        args.push_back("-map");
        args.push_back("[o" + std::to_string(i) + "]");
        // Placed before an output, -t limits that output alone, so each gets its own; 0 or less
        // means no limit.
        if (limitSeconds > 0)
        {
            args.push_back("-t");
            args.push_back(std::to_string(limitSeconds));
        }
        for (const char* a : {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-y", "/dev/null"})
        {
            args.push_back(a);
        }
    }
    // The pointers lead into the strings of `args`, which must not change until the exec. The null
    // pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
    {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        return -1;
    }
    if (pid == 0)
    {
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would sum all children waited for,
    // earlier daemons included. A failed exec arrives as exit code 127 and so as -1.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        return -1;
    }
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
}

double daemonRun::peakRssMegabytes() const
{
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind("VmHWM:", 0) == 0)
        {
            // The kernel reports the peak in kB, after a label of 6 characters: 51200 becomes 50.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

int daemonRun::stop()
{
    if (m_pid <= 0)
    {
        return -1;
    }
    const pid_t pid = m_pid;
    // Cleared first, so that a second call, such as the destructor's after an explicit stop,
    // returns -1 at once and signals no process that has since been given the same id.
    m_pid = -1;
    ::kill(pid, SIGTERM);
    // The daemon gets 30 s to end on SIGTERM, checked every 20 ms. After that it is killed, and
    // the last waitpid keeps it from staying a zombie. An end by any signal gives -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace benchStation
