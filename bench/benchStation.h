#pragma once
// What the on-air benchmarks share: a sink standing in for the streaming
// server, a generated playlist, the daemon as a child process measured
// through /proc, and LAME encoding alone.

#include "tests/sources/audioFixtures.h"
#include "tests/support/tempDir.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace benchStation
{

constexpr int bitrate = 128000;

// Takes ICY-style source logins on port() + 1 (answers the password line
// with "OK2", then reads and throws the stream away, counting it) and title
// updates on port() (answers "HTTP/1.0 200 OK"), all on 127.0.0.1.
// Threading: its own threads serve; the counters may be read from any thread.
class sinkServer
{
public:
    sinkServer();
    sinkServer(const sinkServer&) = delete;
    sinkServer& operator=(const sinkServer&) = delete;
    ~sinkServer();

    // The serverport for the endpoints.
    int port() const { return m_port; }
    // Bytes streamed after the logins, over every connection.
    std::uint64_t streamed() const { return m_streamed.load(); }
    // When the first audio byte (after a login's header block) arrived; the
    // clock's epoch while none has.
    std::chrono::steady_clock::time_point firstAudio() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_firstAudio.load()));
    }
    int titleUpdates() const { return m_titles.load(); }

private:
    void acceptLoop();
    void serveSource(int fd);
    void serveTitle(int fd);

    int m_port = 0;
    int m_sourceFd = -1;
    int m_titleFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_streamed{0};
    std::atomic<std::chrono::steady_clock::rep> m_firstAudio{0};
    std::atomic<int> m_titles{0};
    std::mutex m_lock;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// Tracks of generated programme alternating MP3 and FLAC, and the plain
// playlist that names them.
struct playlist
{
    std::vector<std::string> files;
    std::string listFile;
    double seconds = 0;
    // The programme's PCM as the tracks decode, end to end.
    audioFixtures::pcm audio;
};
playlist makePlaylist(const testSupport::tempDir& dir, int tracks, double minutesEach);

// CPU seconds of decoding every track with the libraries alone.
double bareDecodeSeconds(const playlist& list);
// CPU seconds of ffmpeg playing the playlist once as fast as it can (or at
// its own pace with `realTime`, -re, for at most `limitSeconds` when given)
// into `outputs` 128 kbit/s MP3 outputs at its default LAME quality, thrown
// away; negative when ffmpeg is missing or failed.
double ffmpegSeconds(const playlist& list, int outputs, bool realTime = false, double limitSeconds = 0);
// CPU seconds of `encodes` LAME encodes of the PCM side by side, one thread
// each, as the endpoints' encoders run, with the endpoints' settings.
double bareLameSeconds(int encodes, const audioFixtures::pcm& audio);
// CPU seconds of one LAME encode of `seconds` of programme in real time:
// the PCM looped, one decoded frame at a time, each at its moment. Encoding
// in bursts costs more than in one run (caches go cold between them), so
// this is the codec work of a daemon streaming in real time.
double pacedLameSeconds(const audioFixtures::pcm& audio, double seconds);

// One endpoint of a benchmark station: encoder type and bitrate (44.1 kHz
// stereo, Calyxtone 1 to the sink).
struct endpointSpec
{
    std::string encoder = "mp3";
    int bitrate = benchStation::bitrate;
    // What the encoder really makes; 0: bitrate / 8.
    double bytesPerSecond = 0;
};

// CPU seconds of one bare libfdk-aac encode per bitrate of the PCM, side by
// side, one thread each, with the endpoints' settings (profile by bitrate).
// bytesPerSecond, when given, receives each encode's real output rate (the
// codec's average stays a little under the nominal bitrate).
double bareAacSeconds(const std::vector<int>& bitrates, const audioFixtures::pcm& audio,
                      std::vector<double>* bytesPerSecond = nullptr);

// The daemon binary streaming the playlist to the sink with `endpoints`
// MP3 endpoints (or the given ones) at the given time multiplier; stopped
// with SIGTERM (then SIGKILL) when destroyed.
class daemonRun
{
public:
    daemonRun(const testSupport::tempDir& dir, const playlist& list, int port, int endpoints, int multiplier);
    daemonRun(const testSupport::tempDir& dir, const playlist& list, int port,
              const std::vector<endpointSpec>& endpoints, int multiplier);
    // The daemon with a config of the caller's own; the log file it names
    // should be logFileIn(dir).
    daemonRun(const testSupport::tempDir& dir, const std::string& configText);
    daemonRun(const daemonRun&) = delete;
    daemonRun& operator=(const daemonRun&) = delete;
    ~daemonRun();

    bool running() const;
    // User + system CPU seconds of the daemon so far, all its threads.
    double cpuSeconds() const;
    // The same per thread, by thread id.
    std::map<int, double> threadCpuSeconds() const;
    // Each living thread's name, by thread id.
    std::map<int, std::string> threadNames() const;
    // The daemon's peak resident size so far.
    double peakRssMegabytes() const;
    // Voluntary context switches (its threads' waits) so far, over its
    // living threads; the involuntary ones tell of the machine's load.
    std::uint64_t contextSwitches() const;
    std::string logFile() const { return m_log; }
    static std::string logFileIn(const testSupport::tempDir& dir) { return dir.file("station.log"); }
    pid_t pid() const { return m_pid; }
    // SIGTERM, then the exit status (-1 when it had to be killed).
    int stop();

private:
    void launch(const testSupport::tempDir& dir, const std::string& configText);

    pid_t m_pid = -1;
    std::string m_log;
};

} // namespace benchStation
