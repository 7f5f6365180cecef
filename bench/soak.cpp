// A long run of the daemon as an operator leaves it: a looped playlist of
// MP3, FLAC, Ogg Vorbis and WAV tracks streamed to two endpoints, each on a
// real icecast2, at a high time multiplier, with a listener attached to the
// first and the admin API asked for the status every second. Every hour of
// programme (counted from the tracks the decoder starts, so it is the
// daemon's own clock) it prints the daemon's resident size, open
// descriptors and threads, the bytes the listener got in that hour, the
// longest pause in what the listener got, and the titles each server
// showed against the tracks that started.
// Goals: RSS and descriptors flat after the first hour (growth under 1 MB
// per 24 hours of programme), no gap, every title delivered.
// usage: bench_soak [programme hours, default 24] [wall minutes at most,
//        default 60] [time multiplier, default 60]
//        bench_soak faults: the fault run of soakFaults.h instead

#include "bench/benchAudio.h"
#include "bench/benchStation.h"
#include "bench/soakFaults.h"
#include "bench/soakProbes.h"
#include "runtime/text/base64.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using soakProbes::clock_type;
using soakProbes::connection;
using soakProbes::httpGet;
using soakProbes::listener;
using soakProbes::processSample;
using soakProbes::sampleProcess;

// Goes into both endpoints' settings and into the expected figure at the end: 128000 / 8 * 3600 is
// 57.6 MB for each hour of programme.
constexpr int bitrate = 128000;
constexpr double trackMinutes = 3.0;
// makeTracks takes these in turn, so the eight tracks hold each format twice. The name doubles as
// file extension and as the key that picks the encoder; a name the choice there doesn't know would
// be written as WAV.
const char* const formats[] = {"mp3", "flac", "ogg", "wav"};
constexpr int tracks = 8;
// A pause in what the listener gets longer than this (wall time) is a gap.
constexpr auto gapLimit = std::chrono::milliseconds(2000);

// The title is also the file's name without its extension. The path has to match, character for
// character, what the daemon writes in its log, since titleOf and secondsOf look tracks up by it.
struct track
{
    std::string title;
    std::string path;
    double seconds = 0;
};

std::vector<track> makeTracks(const testSupport::tempDir& dir)
{
    std::vector<track> list;
    for (int i = 0; i < tracks; ++i)
    {
        const std::string format = formats[i % 4];
        const audioFixtures::pcm audio = benchAudio::programme(trackMinutes, unsigned(31 + i));
        track t;
        t.title = "Soak track " + std::to_string(i + 1) + " " + format;
        t.path = dir.file(t.title + "." + format);
        // Taken from the audio itself, not from trackMinutes, because the programme clock in main
        // adds up these values: 7938000 frames at 44100 Hz give 180 s.
        t.seconds = double(audio.frames()) / audio.sampleRate;
        const std::string bytes = format == "mp3"    ? audioFixtures::encodeMp3(audio)
                                  : format == "flac" ? audioFixtures::encodeFlac(audio)
                                  : format == "ogg"  ? audioFixtures::encodeOgg(audio)
                                                     : audioFixtures::wavFile(audio);
        benchAudio::writeFile(t.path, bytes);
        list.push_back(t);
    }
    return list;
}

// Polls, every `period`, a page and hands its body to `seen`; counts the
// polls that got no answer.
class poller
{
public:
    // The fetch is copied into the thread, but whatever it captured by reference is not, so those
    // objects have to outlive the poller.
    template <typename F>
    poller(std::chrono::milliseconds period, F fetch) : m_thread([this, period, fetch] { run(period, fetch); })
    {
    }
    poller(const poller&) = delete;
    poller& operator=(const poller&) = delete;
    ~poller()
    {
        // The thread looks at the flag once per round, so the join can take a whole period plus
        // one fetch.
        m_stop = true;
        m_thread.join();
    }
    // Counts only the polls that failed after a first success, whereas polls() counts them all,
    // the early ones included.
    int failures() const { return m_failures.load(); }
    int polls() const { return m_polls.load(); }

private:
    template <typename F>
    void run(std::chrono::milliseconds period, F fetch)
    {
        while (!m_stop)
        {
            // Polls before the first answer wait for the daemon to start.
            ++m_polls;
            bool answered = false;
            // An exception that left the thread's function would end the whole process. Here it
            // leaves `answered` false, so a refused connection and a bad answer count the same.
            try
            {
                answered = fetch();
            }
            catch (const std::exception&)
            {
            }
            m_answeredOnce = m_answeredOnce || answered;
            if (!answered && m_answeredOnce)
            {
                ++m_failures;
            }
            std::this_thread::sleep_for(period);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_failures{0};
    std::atomic<int> m_polls{0};
    // Needs no atomic, since only the polling thread reads or writes it.
    bool m_answeredOnce = false;
    // Declared last on purpose: members are built in this order, and the thread starts reading the
    // flag and counters as soon as it exists.
    std::thread m_thread;
};

// The titles one icecast's status page showed, in the order they came.
class titleWatch
{
public:
    // Takes the first title in the page, up to the next quote, and records it only when it differs
    // from the one before. A page without a title changes nothing. Polls that see A, A, B, B, A
    // therefore leave A, B, A.
    void note(const std::string& status)
    {
        const std::string key = "\"title\":\"";
        const std::size_t start = status.find(key);
        const std::size_t end = start == std::string::npos ? start : status.find('"', start + key.size());
        if (end == std::string::npos)
        {
            return;
        }
        const std::string title = status.substr(start + key.size(), end - start - key.size());
        std::lock_guard<std::mutex> lock(m_lock);
        if (title != m_current)
        {
            m_current = title;
            m_changes.push_back(m_current);
        }
    }
    // Hands over the changes since the last call and empties the list. m_current stays, so a title
    // still on show isn't reported a second time; main makes up for that when it closes an hour.
    std::vector<std::string> takeChanges()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> changes;
        changes.swap(m_changes);
        return changes;
    }

private:
    // note() runs on a poller's thread and takeChanges() on the main one, so both hold this lock
    // while they touch the two members below.
    std::mutex m_lock;
    std::string m_current;
    std::vector<std::string> m_changes;
};

// The tracks the daemon started, read from its log as it grows.
class trackLog
{
public:
    explicit trackLog(std::string path) : m_path(std::move(path)) {}

    // Opens the log afresh at each call, reads from m_offset to the end and returns the paths that
    // follow the marker, in log order. A log that can't be opened yet gives an empty list.
    std::vector<std::string> newStarts()
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        // A log shorter than what was already read has been cut or replaced, so reading begins
        // again at its start. A failed open lands here too, as tellg then answers -1.
        if (size < m_offset)
        {
            m_offset = 0;
        }
        in.seekg(m_offset);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only whole lines count. If the text ends in the middle of a line, the offset stops after
        // the last newline and the next call reads that line again in full; otherwise a path could
        // come out cut short.
        const std::size_t complete = text.rfind('\n');
        if (complete == std::string::npos)
        {
            return {};
        }
        m_offset += std::streamoff(complete + 1);
        std::vector<std::string> starts;
        const std::string marker = "[DECODE] Next file is ";
        for (std::size_t at = text.find(marker); at != std::string::npos && at < complete;
             at = text.find(marker, at + 1))
        {
            // A newline is sure to be found, because the loop only accepts markers that stand
            // before the last one.
            const std::size_t end = text.find('\n', at);
            starts.push_back(text.substr(at + marker.size(), end - at - marker.size()));
        }
        return starts;
    }

private:
    std::string m_path;
    std::streamoff m_offset = 0;
};

// The admin password set here has to agree with the credentials in adminStatus. shuffle=0 and the
// multiplier apply to the whole run; the two endpoints' lines are added at the end.
std::string stationConfig(const testSupport::tempDir& dir, const std::string& playlist, int multiplier,
                          int adminPort, const testSupport::icecastServer& first,
                          const testSupport::icecastServer& second)
{
    const std::string config = "log=1\nscreenlog=0\nlogfile=" + benchStation::daemonRun::logFileIn(dir) +
                         "\nplaylistfile=" + playlist + "\nshuffle=0\ntimemultiplier=" +
                         std::to_string(multiplier) + "\nadminport=" + std::to_string(adminPort) +
                         "\nadminpassword=soak\n";
    return config + soakProbes::endpointLines(first, second, bitrate);
}

// Asks the admin API once and answers true only if the reply begins with a 200 status line and has
// a response element. Content-Length is computed from the body, 18 bytes as it stands, so the body
// can be changed freely.
bool adminStatus(int port)
{
    const std::string body = "op=getstatus&seq=1";
    const std::string credentials = "admin:soak";
    std::string basic;
    base64Encode(credentials.data(), credentials.size(), basic);
    connection c(port);
    c.send("POST /api HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           basic +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string reply = c.receiveAll();
    return reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("<response") != std::string::npos;
}

// A path that isn't in the list gives an empty title.
std::string titleOf(const std::vector<track>& list, const std::string& path)
{
    for (const track& t : list)
    {
        if (t.path == path)
        {
            return t.title;
        }
    }
    return {};
}

// An unknown path gives 0, which leaves the programme clock where it was.
double secondsOf(const std::vector<track>& list, const std::string& path)
{
    for (const track& t : list)
    {
        if (t.path == path)
        {
            return t.seconds;
        }
    }
    return 0;
}

// Titles of `started` that `shown` lacks, the last one excepted (a server
// may show it only after the hour's sample).
int missingTitles(const std::vector<std::string>& started, const std::vector<std::string>& shown)
{
    // As a set, one sighting covers every start of the same title in the hour. Started A, B, C and
    // shown A gives 1: B is missing, and C, the last, isn't looked at.
    const std::set<std::string> seen(shown.begin(), shown.end());
    int missing = 0;
    for (std::size_t i = 0; i + 1 < started.size(); ++i)
    {
        missing += seen.count(started[i]) == 0 ? 1 : 0;
    }
    return missing;
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering lets each row appear as it is printed, even when the output goes to a file or
    // a pipe during a run of an hour.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::string(argv[1]) == "faults")
    {
        return soakFaults::run();
    }
    try
    {
        const double hours = argc > 1 ? std::stod(argv[1]) : 24.0;
        const double wallMinutes = argc > 2 ? std::stod(argv[2]) : 60.0;
        const int multiplier = argc > 3 ? std::stoi(argv[3]) : 60;
        // Written as !(x > 0) so that a NaN, which stod accepts, is turned away too. Text that is
        // no number makes stod or stoi throw, and the handler at the end reports it.
        if (!(hours > 0) || !(wallMinutes > 0) || multiplier < 1)
        {
            throw std::runtime_error("hours and minutes must be positive, the multiplier at least 1");
        }
        // Declared first so that it is destroyed last: the daemon, the servers and the tracks on
        // disk all depend on it.
        testSupport::tempDir dir;
        std::printf("generating %d tracks of %.0f minutes (MP3, FLAC, Ogg Vorbis, WAV)...\n", tracks,
                    trackMinutes);
        const std::vector<track> list = makeTracks(dir);
        std::string names;
        for (const track& t : list)
        {
            names += t.path + "\n";
        }
        const std::string playlist = dir.file("playlist.lst");
        benchAudio::writeFile(playlist, names);

        testSupport::icecastServer first;
        testSupport::icecastServer second;
        const int adminPort = testSupport::freePortPair();
        benchStation::daemonRun daemon(dir, stationConfig(dir, playlist, multiplier, adminPort, first, second));
        std::printf("two 128 kbit/s MP3 endpoints on icecast2 (ports %d and %d), time multiplier %d, "
                    "at most %.0f programme hours in %.0f wall minutes\n",
                    first.port(), second.port(), multiplier, hours, wallMinutes);

        // These come before the pollers because the pollers' threads write to them. On the way
        // out, by return or by exception, the pollers are joined first.
        titleWatch firstTitles, secondTitles;
        listener ear(first.port());
        poller admin(std::chrono::milliseconds(1000), [&] { return adminStatus(adminPort); });
        // At a multiplier of 60 a three-minute track lasts about 3 s of wall time, so ten polls a
        // second leave some thirty chances to see each title.
        poller firstStatus(std::chrono::milliseconds(100), [&] {
            firstTitles.note(httpGet(first.port(), "/status-json.xsl"));
            return true;
        });
        poller secondStatus(std::chrono::milliseconds(100), [&] {
            secondTitles.note(httpGet(second.port(), "/status-json.xsl"));
            return true;
        });
        trackLog log(daemon.logFile());

        std::printf("%5s %9s %6s %7s %12s %9s %14s %14s\n", "hour", "RSS MB", "fds", "threads",
                    "listener MB", "pause ms", "titles 1 miss", "titles 2 miss");
        const auto start = clock_type::now();
        // Minutes held as a double, so a limit of 0.5 means 30 s.
        const auto deadline = start + std::chrono::duration<double, std::ratio<60>>(wallMinutes);
        // Seconds of programme before the next track to start: each start adds that track's full
        // length. With tracks of exactly 180 s, twenty starts make 3600, and the twenty-first
        // closes the first hour.
        double programme = 0;
        int hour = 0;
        std::uint64_t lastBytes = 0;
        std::vector<std::string> startedThisHour;
        std::vector<processSample> samples;
        bool gap = false;
        int titlesMissing = 0;
        std::vector<std::string> shown1, shown2;
        auto nextProgress = start + std::chrono::minutes(1);
        // Ends when the daemon dies, the wall time is up or the hours are done, whichever comes
        // first. The hours are cut to a whole number, so 2.5 stops after the second.
        while (daemon.running() && clock_type::now() < deadline && hour < int(hours))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (clock_type::now() >= nextProgress)
            {
                nextProgress += std::chrono::minutes(1);
                std::printf("  ... %.1f programme minutes, listener %.1f MB\n", programme / 60.0,
                            double(ear.bytes()) / 1e6);
            }
            for (const std::string& path : log.newStarts())
            {
                // A track starting past the hour's mark closes the hour.
                if (programme >= (hour + 1) * 3600.0)
                {
                    ++hour;
                    const processSample s = sampleProcess(daemon.pid());
                    samples.push_back(s);
                    // Read once, so that the figure printed and the mark kept in lastBytes agree
                    // and no byte falls between two hours.
                    const std::uint64_t bytes = ear.bytes();
                    const auto pause = ear.takeLongestPause();
                    // Taken before this track is added to startedThisHour, so the titles are
                    // compared with the tracks of the hour that ends, not with the one that
                    // begins.
                    auto changes1 = firstTitles.takeChanges();
                    auto changes2 = secondTitles.takeChanges();
                    shown1.insert(shown1.end(), changes1.begin(), changes1.end());
                    shown2.insert(shown2.end(), changes2.begin(), changes2.end());
                    const int miss1 = missingTitles(startedThisHour, shown1);
                    const int miss2 = missingTitles(startedThisHour, shown2);
                    // A title shown late stays countable in the next hour.
                    shown1 = changes1.empty() ? shown1 : std::vector<std::string>{changes1.back()};
                    // The title still on show may belong to the track that opens the new hour, and
                    // the watch won't report it again, so it is carried over. With no change in
                    // the hour the old list is kept.
                    shown2 = changes2.empty() ? shown2 : std::vector<std::string>{changes2.back()};
                    // One long pause in any hour marks the whole run. A pause of exactly 2000 ms
                    // still passes.
                    gap = gap || pause > gapLimit;
                    titlesMissing += miss1 + miss2;
                    std::printf("%5d %9.1f %6d %7d %12.1f %9lld %9zu %4d %9zu %4d\n", hour, s.rssMb,
                                s.descriptors, s.threads, double(bytes - lastBytes) / 1e6,
                                static_cast<long long>(pause.count()), startedThisHour.size(), miss1,
                                startedThisHour.size(), miss2);
                    lastBytes = bytes;
                    startedThisHour.clear();
                }
                startedThisHour.push_back(titleOf(list, path));
                programme += secondsOf(list, path);
            }
        }
        const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
        std::printf("programme hours reached: %d in %.0f s wall; listener reconnections %d; admin polls %d, "
                    "unanswered %d\n",
                    hour, wall, ear.reconnections(), admin.polls(), admin.failures());
        std::printf("expected per programme hour: %.1f MB at %d kbit/s\n", bitrate / 8.0 * 3600 / 1e6,
                    bitrate / 1000);
        if (!daemon.running())
        {
            std::printf("the daemon ENDED; see %s\n", daemon.logFile().c_str());
        }
        // Growth needs two samples. With fewer, `flat` stays false and the verdict can't be a
        // pass.
        bool flat = samples.size() >= 2;
        if (flat)
        {
            const processSample& firstHour = samples.front();
            const processSample& lastHour = samples.back();
            // The first sample is the baseline, which keeps start-up memory out of the figure. 24
            // samples span 23 hours, so a growth of 0.5 MB counts as 0.5 * 24 / 23, about 0.52 MB.
            const double growthPer24 = (lastHour.rssMb - firstHour.rssMb) * 24.0 / double(samples.size() - 1);
            std::printf("after the first hour: RSS %+.2f MB (%+.2f MB per 24 programme hours), descriptors "
                        "%+d, threads %+d\n",
                        lastHour.rssMb - firstHour.rssMb, growthPer24, lastHour.descriptors - firstHour.descriptors,
                        lastHour.threads - firstHour.threads);
            // Threads are printed but not judged; descriptors may fall but not rise.
            flat = growthPer24 < 1.0 && lastHour.descriptors <= firstHour.descriptors;
        }
        // Worked out before daemon.stop(), since the pollers go on running and would count the
        // stopped daemon as a failure.
        const bool ok = daemon.running() && flat && !gap && titlesMissing == 0 && ear.reconnections() == 0 &&
                        admin.failures() == 0;
        std::printf(ok ? "within the goals\n" : "OVER a goal (or too few hours to tell)\n");
        daemon.stop();
        // The exit code says only that the run came to its end; whether the goals were met is in
        // the line printed above. Exceptions give 1.
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
