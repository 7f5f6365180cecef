// The operator guide's examples, run as a new operator would paste them: the
// station folder set up by the guide's commands, examples/station.conf
// against examples/icecast.xml on a real icecast2, and every curl line of
// the README's sh blocks with real curl against the daemon; and the whole
// guide pasted in order into an interactive shell on a station with DJ
// accounts and a calendar slot of its own, which must come through
// untouched, with the daemon stopped at the end. So the guide cannot drift
// from what the daemon does.
#include "tests/sources/audioFixtures.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/eventually.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

const std::string sourceDir = MIROLANE_SOURCE_DIR;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
    {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The length of the name ([A-Za-z_][A-Za-z0-9_]*) at the start of text.
std::size_t nameLength(const std::string& text)
{
    std::size_t n = 0;
    while (n < text.size() && (std::isalpha(static_cast<unsigned char>(text[n])) != 0 || text[n] == '_' ||
                               (n > 0 && std::isdigit(static_cast<unsigned char>(text[n])) != 0)))
    {
        ++n;
    }
    return n;
}

// "name=value" or "name() {": a variable or a function the commands use.
bool isDefinition(const std::string& command)
{
    const std::size_t n = nameLength(command);
    return n > 0 && (command.compare(n, 1, "=") == 0 || command.compare(n, 2, "()") == 0);
}

// The option a config setting "name=value" sets, with "_N" for a number
// suffix; empty when the text is no setting.
std::string settingName(const std::string& text)
{
    const std::size_t n = nameLength(text);
    if (n == 0 || text.compare(n, 1, "=") != 0 || std::islower(static_cast<unsigned char>(text[0])) == 0)
    {
        return "";
    }
    std::string name = text.substr(0, n);
    const std::size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < name.size() &&
        name.find_first_not_of("0123456789", underscore + 1) == std::string::npos)
    {
        name = name.substr(0, underscore) + "_N";
    }
    return name;
}

// The shell examples: the definitions they share (variables, the api
// function) and the commands, each with its continuation lines, in order.
struct shellExamples
{
    std::string definitions;
    std::vector<std::string> commands;
};

// Every line of the README's sh blocks in order, comments and all: what an
// operator pastes who follows the guide from top to bottom.
std::vector<std::string> readmeShellLines(const std::string& readme)
{
    std::vector<std::string> lines;
    bool inBlock = false;
    for (const std::string& line : linesOf(readme))
    {
        if (!inBlock)
        {
            inBlock = line == "```sh";
        }
        else if (line == "```")
        {
            inBlock = false;
        }
        else
        {
            lines.push_back(line);
        }
    }
    return lines;
}

shellExamples readmeShellExamples(const std::string& readme)
{
    shellExamples examples;
    std::string pending;
    for (const std::string& line : readmeShellLines(readme))
    {
        pending += pending.empty() ? line : "\n" + line;
        if (!line.empty() && line.back() == '\\')
        {
            continue;
        }
        const std::string command = trimmed(pending);
        pending.clear();
        if (command.empty() || command[0] == '#')
        {
            continue;
        }
        if (isDefinition(command))
        {
            examples.definitions += command + "\n";
        }
        else
        {
            examples.commands.push_back(command);
        }
    }
    return examples;
}

// The section of the README under a "### " heading, up to the next one.
std::string readmeSection(const std::string& readme, const std::string& heading)
{
    const std::size_t from = readme.find("\n### " + heading + "\n");
    if (from == std::string::npos)
    {
        return "";
    }
    const std::size_t to = readme.find("\n### ", from + 1);
    return readme.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Runs a shell script in folder; its standard output, and its exit status
// (-1 when it did not end normally).
std::pair<int, std::string> runShell(const std::string& folder, const std::string& script)
{
    const std::string file = folder + "/.example.sh";
    // Proxies of the environment must not take the daemon's local traffic.
    writeFile(file, "export no_proxy='*' NO_PROXY='*'\n" + script);
    const std::string command = "cd '" + folder + "' && bash .example.sh 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return {-1, ""};
    }
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string readmeShellBlocks(const std::string& readme)
{
    std::string text;
    for (const std::string& line : readmeShellLines(readme))
    {
        text += line + "\n";
    }
    return text;
}

// The <event> element of the README's calendar example that holds `marker`.
std::string readmeCalendarEvent(const std::string& readme, const std::string& marker)
{
    const std::size_t at = readme.find(marker);
    if (at == std::string::npos)
    {
        return "";
    }
    const std::size_t from = readme.rfind("<event ", at);
    const std::size_t to = readme.find("</event>", at);
    if (from == std::string::npos || to == std::string::npos)
    {
        return "";
    }
    return readme.substr(from, to + 8 - from);
}

// The options the option table documents, with "_N" for numbered ones.
std::set<std::string> documentedOptions()
{
    std::set<std::string> names;
    // Rows start "| `name` |".
    for (const std::string& line : linesOf(readFile(sourceDir + "/docs/options.md")))
    {
        const std::size_t end = line.find("` |");
        if (line.rfind("| `", 0) == 0 && end != std::string::npos)
        {
            names.insert(line.substr(3, end - 3));
        }
    }
    return names;
}

TEST(ReadmeExamples, EveryOptionTheGuideSetsIsAnOption)
{
    const std::set<std::string> options = documentedOptions();
    ASSERT_GT(options.size(), 50u) << "docs/options.md was not read";
    // Config lines of indented snippets ("    name=value") and of the first
    // column of tables ("| `name=value` |"); backticks in the text also
    // hold API parameters.
    std::vector<std::string> unknown;
    int seen = 0;
    for (const std::string& line : linesOf(readFile(sourceDir + "/README.md")))
    {
        std::string name;
        if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ')
        {
            name = settingName(line.substr(4));
        }
        else if (line.rfind("| `", 0) == 0)
        {
            name = settingName(line.substr(3));
        }
        if (name.empty())
        {
            continue;
        }
        ++seen;
        if (options.count(name) == 0)
        {
            unknown.push_back(line);
        }
    }
    EXPECT_GE(seen, 5) << "the guide's settings were not found";
    EXPECT_TRUE(unknown.empty()) << "not an option: " << ::testing::PrintToString(unknown);
}

class ReadmeStation : public ::testing::Test
{
protected:
    ReadmeStation() : icecast(icecastSettings()) {}

    static testSupport::icecastServer::settings icecastSettings()
    {
        testSupport::icecastServer::settings s;
        s.sourcePassword = "change-me-source"; // examples/icecast.xml and password_1 agree
        // For the guide's second endpoint.
        s.secondListenSocket = true;
        return s;
    }

    // Step 1 of the guide: the examples copied into the station folder, with
    // the test's ports and the full path of the VU images.
    void copyExamples()
    {
        std::string config = readFile(sourceDir + "/examples/station.conf");
        ASSERT_NE(config.find("\nserverport_1=8000\n"), std::string::npos);
        ASSERT_NE(config.find("\nadminport=8002\n"), std::string::npos);
        ASSERT_NE(config.find("\nvuimagedirectory=examples/vu/\n"), std::string::npos);
        config = replaceAll(config, "\nserverport_1=8000\n",
                            "\nserverport_1=" + std::to_string(icecast.port()) + "\n");
        config = replaceAll(config, "\nadminport=8002\n", "\nadminport=" + std::to_string(adminPort) + "\n");
        config = replaceAll(config, "\nvuimagedirectory=examples/vu/\n",
                            "\nvuimagedirectory=" + sourceDir + "/examples/vu/\n");
        writeFile(station.file("station.conf"), config);
        writeFile(station.file("mirolane-defaults.conf"),
                  readFile(sourceDir + "/examples/mirolane-defaults.conf"));
    }

    // The guide's own commands of steps 2 and 3, with two MP3 files put
    // into music/ in between: not the a.mp3 and b.mp3 that the playlist
    // examples name, which a station need not have (yet).
    void setUpFolders(const std::string& readme)
    {
        const std::string section = readmeSection(readme, "Running a station");
        std::string makeFolders;
        std::string listMusic;
        for (const std::string& line : linesOf(section))
        {
            const std::string command = trimmed(line);
            if (command.rfind("mkdir -p music", 0) == 0)
            {
                makeFolders = command;
            }
            if (command.rfind("ls \"$PWD\"/music/", 0) == 0)
            {
                listMusic = command;
            }
        }
        ASSERT_FALSE(makeFolders.empty()) << section;
        ASSERT_FALSE(listMusic.empty()) << section;
        ASSERT_EQ(runShell(station.path().string(), makeFolders).first, 0) << makeFolders;
        for (const auto& [name, frequency] : {std::pair{"tune-one", 440.0}, std::pair{"tune-two", 660.0}})
        {
            writeFile(station.file("music/" + std::string(name) + ".mp3"),
                      audioFixtures::encodeMp3(audioFixtures::sine(44100, 2, 44100 * 20, frequency)));
        }
        ASSERT_EQ(runShell(station.path().string(), listMusic).first, 0) << listMusic;
    }

    // Runs one example; a daemon that is restarting is waited for.
    std::pair<int, std::string> runExample(const std::string& definitions, const std::string& command)
    {
        const std::string port = "127.0.0.1:" + std::to_string(adminPort);
        const std::string script = replaceAll(definitions + command + "\n", "127.0.0.1:8002", port);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;)
        {
            auto result = runShell(station.path().string(), script);
            // curl: 7 nothing listens, 52 an empty reply, 56 the connection
            // dropped: the admin server is between two cycles.
            const bool between = result.first == 7 || result.first == 52 || result.first == 56;
            if (!between || std::chrono::steady_clock::now() > deadline)
            {
                return result;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    std::string log() const { return readFile(station.file("station.log")); }

    // The log and its backups: "/restart" starts a new file.
    std::string allLogs() const
    {
        std::string text;
        for (const std::string name : {"station_5.log", "station_4.log", "station_3.log", "station_2.log",
                                       "station_1.log", "station.log"})
        {
            if (std::filesystem::exists(station.file(name)))
            {
                text += readFile(station.file(name));
            }
        }
        return text;
    }

    // The station of the guide whose operator has DJ accounts of their own
    // (config lines) and bob's slot of the README's calendar example; every
    // sh block of the README pasted in order into an interactive shell,
    // where a failed ${name:?} ends that line only. Answers the daemon's
    // exit status.
    int pasteTheGuideInto(const std::string& accounts)
    {
        const std::string readme = readFile(sourceDir + "/README.md");
        copyExamples();
        writeFile(station.file("station.conf"), readFile(station.file("station.conf")) + accounts);
        const std::string slot = readmeCalendarEvent(readme, "<dj archive=\"1\">bob</dj>");
        EXPECT_FALSE(slot.empty()) << "the README's calendar example has bob's slot";
        writeFile(station.file("calendar.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n" + slot + "\n</eventlist>\n");
        setUpFolders(readme);
        const testSupport::daemonProcess daemon =
            testSupport::spawnDaemon(outputs, {"station.conf"}, {station.path().string(), false});
        reaper.watch(daemon.pid);
        std::string status;
        EXPECT_TRUE(icecast.waitForStatus("\"server_type\":\"audio/mpeg\"", 60s, status)) << status << log();
        EXPECT_TRUE(testSupport::waitForText(station.file("station.log"), "[MAIN] Admin server listening on port"));
        const std::string port = "127.0.0.1:" + std::to_string(adminPort);
        writeFile(station.file(".paste.sh"), "export no_proxy='*' NO_PROXY='*'\n" +
                                                 replaceAll(readmeShellBlocks(readme), "127.0.0.1:8002", port));
        const std::string command =
            "cd '" + station.path().string() + "' && bash --norc --noprofile -i < .paste.sh > .paste.out 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        pasted = readFile(station.file(".paste.out"));
        return testSupport::exitStatus(daemon.pid, 90);
    }

    std::string pasted;

    testSupport::icecastServer icecast;
    testSupport::tempDir station;
    testSupport::tempDir outputs;
    const int adminPort = testSupport::freePortPair();
    testSupport::daemonReaper reaper;
};

TEST_F(ReadmeStation, TheGuidesStationStreamsAndEveryCurlExampleWorks)
{
    const std::string readme = readFile(sourceDir + "/README.md");
    copyExamples();
    setUpFolders(readme);
    const testSupport::daemonProcess daemon =
        testSupport::spawnDaemon(outputs, {"station.conf"}, {station.path().string(), false});
    reaper.watch(daemon.pid);

    std::string status;
    ASSERT_TRUE(icecast.waitForStatus("\"server_type\":\"audio/mpeg\"", 60s, status))
        << status << log() << icecast.errorLog();
    ASSERT_TRUE(
        testSupport::waitForText(station.file("station.log"), "[MAIN] Playlist decoder thread starting"));
    EXPECT_EQ(log().find("[MAIN] Folder "), std::string::npos) << "the guide's folders are all there:\n"
                                                               << log();
    EXPECT_EQ(log().find("[MAIN] No VU image"), std::string::npos) << log();

    const shellExamples examples = readmeShellExamples(readme);
    ASSERT_GE(examples.commands.size(), 20u) << examples.definitions;
    ASSERT_NE(examples.definitions.find("api()"), std::string::npos);
    // Examples that stop the daemon go last, wherever the guide has them.
    std::vector<std::string> commands;
    std::vector<std::string> stopping;
    for (const std::string& command : examples.commands)
    {
        const bool stops =
            command.find("op=quit") != std::string::npos || command.find("/quit") != std::string::npos;
        (stops ? stopping : commands).push_back(command);
    }
    ASSERT_EQ(stopping.size(), 1u) << "one example stops the daemon";
    commands.push_back(stopping.front());
    for (const std::string& command : commands)
    {
        const auto [exitCode, output] = runExample(examples.definitions, command);
        EXPECT_EQ(exitCode, 0) << command << "\n" << output;
        const bool reply = output.find("<response seq=\"") != std::string::npos ||
                           output.find("<html><body>OK</body></html>") != std::string::npos;
        EXPECT_TRUE(reply) << command << "\n" << output;
        EXPECT_EQ(output.find("<error>"), std::string::npos) << command << "\n" << output;
        EXPECT_EQ(output.find("badsyntax"), std::string::npos) << command << "\n" << output;
    }
    EXPECT_EQ(testSupport::exitStatus(daemon.pid, 60), 0) << log();
}

// The guide's two-endpoint station: a second ICY endpoint on serverport_2
// (8010 in the guide) streams to the example's second listen-socket and its
// mount /stream2, whose titles arrive as UTF-8 as on the first.
TEST_F(ReadmeStation, ASecondEndpointStreamsToTheExamplesSecondMountWithItsTitles)
{
    const std::string readme = readFile(sourceDir + "/README.md");
    ASSERT_NE(readme.find("`serverport_2=8010`"), std::string::npos) << "the guide's second endpoint";
    copyExamples();
    writeFile(station.file("station.conf"),
              readFile(station.file("station.conf")) +
                  "outprotocol_2=1\nendpointname_2=second\nserverip_2=127.0.0.1\nserverport_2=" +
                  std::to_string(icecast.secondPort()) + "\npassword_2=change-me-source\nencoder_2=mp3\n"
                  "bitrate_2=64000\nsamplerate_2=44100\nchannels_2=2\n");
    setUpFolders(readme);
    const std::string title = "Caf\xc3\xa9 del Mar";
    writeFile(station.file("music/" + title + ".mp3"),
              audioFixtures::encodeMp3(audioFixtures::sine(44100, 2, 44100 * 20, 550.0)));
    writeFile(station.file("playlist.lst"), station.file("music/" + title + ".mp3") + "\n");
    const testSupport::daemonProcess daemon =
        testSupport::spawnDaemon(outputs, {"station.conf"}, {station.path().string(), false});
    reaper.watch(daemon.pid);
    std::string status;
    for (const std::string mount : {"/stream\"", "/stream2\""})
    {
        EXPECT_TRUE(icecast.waitForStatus(mount, 60s, status)) << mount << "\n" << status << log();
    }
    // Both sources with the title as sent (each endpoint sends it in its
    // own time): read as Latin-1 it would come out as "Caf\xc3\x83\xc2\xa9".
    const std::string shown = "\"title\":\"" + title + "\"";
    EXPECT_TRUE(testSupport::eventually(
        [&]
        {
            status = icecast.statusJson();
            const std::size_t first = status.find(shown);
            return first != std::string::npos && status.find(shown, first + 1) != std::string::npos;
        },
        60s))
        << "both mounts carry the title\n"
        << status;
    ::kill(daemon.pid, SIGTERM);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid, 60), 0) << log();
}

// What the DJ lines of the guide must never do to an account they did not
// make.
std::vector<std::string> changesTo(const std::string& logs, const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& change : {"Modifying DJ `" + name + "'", "Deleting DJ `" + name + "'",
                                      "Banning DJ " + name, "Unbanning " + name + "\n"})
    {
        if (logs.find(change) != std::string::npos)
        {
            found.push_back(change);
        }
    }
    return found;
}

TEST_F(ReadmeStation, TheGuidePastedInOrderLeavesTheOperatorsDjAndSlotAloneAndStopsTheDaemon)
{
    EXPECT_EQ(pasteTheGuideInto("djlogin_1=bob\ndjpassword_1=bobs-own\ndjpriority_1=1\n"), 0)
        << "the quit after the restart reached the daemon\n"
        << pasted << allLogs();
    const std::string logs = allLogs();
    EXPECT_EQ(changesTo(logs, "bob"), std::vector<std::string>{}) << logs;
    EXPECT_NE(readFile(station.file("calendar.xml")).find("<dj archive=\"1\">bob</dj>"), std::string::npos)
        << readFile(station.file("calendar.xml"));
    // The block's own account went through every line.
    EXPECT_NE(logs.find("Adding DJ `guide-trial-dj'"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Modifying DJ `guide-trial-dj'"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Deleting DJ `guide-trial-dj'"), std::string::npos) << logs;
}

TEST_F(ReadmeStation, AnAccountOfTheBlocksOwnNameIsLeftAloneWhenAdddjRefuses)
{
    EXPECT_EQ(pasteTheGuideInto("djlogin_1=bob\ndjpassword_1=bobs-own\ndjpriority_1=1\n"
                                "djlogin_2=guide-trial-dj\ndjpassword_2=theirs\ndjpriority_2=4\n"),
              0)
        << pasted << allLogs();
    const std::string logs = allLogs();
    EXPECT_EQ(changesTo(logs, "guide-trial-dj"), std::vector<std::string>{}) << logs;
    EXPECT_EQ(changesTo(logs, "bob"), std::vector<std::string>{}) << logs;
    EXPECT_NE(pasted.find("dj: parameter null or not set"), std::string::npos) << pasted;
}

// The PID on the last "[MAIN] PID: " line of a log, or 0.
pid_t loggedPid(const std::string& log)
{
    const std::string mark = "[MAIN] PID: ";
    const std::size_t at = log.rfind(mark);
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(log.c_str() + at + mark.size()));
}

bool alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The guide's upgrade lines on a machine where other mirolane daemons run:
// they stop this station's daemon, wait for it, and start it again, and
// leave the others running.
TEST(ReadmeUpgrade, TheUpgradeLinesStopAndStartThisStationsDaemonAloneBesideOthers)
{
    std::vector<std::string> block;
    bool inBlock = false;
    for (const std::string& line : linesOf(readFile(sourceDir + "/README.md")))
    {
        inBlock = inBlock ? line.rfind("    ", 0) == 0 : line.rfind("    cd /path/to/mirolane && git pull", 0) == 0;
        if (inBlock)
        {
            block.push_back(replaceAll(line.substr(4), "/path/to/mirolane/build/mirolane", MIROLANE_BINARY));
        }
    }
    // The pull and build, the stop lines, the start.
    ASSERT_GE(block.size(), 3u) << "the upgrade lines were not found";
    const std::string start = block.back();

    testSupport::tempDir station;
    testSupport::tempDir other;
    testSupport::tempDir foreground;
    const std::string config = "log=1\nscreenlog=0\nlogfile=station.log\nadminport=0\ncalendarfile=calendar.xml\n"
                               "configrewrite=0\ncalendarrewrite=0\n";
    for (const testSupport::tempDir* folder : {&station, &other, &foreground})
    {
        writeFile(folder->file("station.conf"), config);
    }
    // This station and another one, each started as the guide starts it, and
    // a third daemon in the foreground.
    for (const testSupport::tempDir* folder : {&station, &other})
    {
        const auto [status, output] = runShell(folder->path().string(), start);
        ASSERT_EQ(status, 0) << start << "\n" << output;
    }
    testSupport::daemonReaper reaper;
    const testSupport::daemonProcess third =
        testSupport::spawnDaemon(foreground, {"station.conf"}, {foreground.path().string(), false});
    reaper.watch(third.pid);
    for (const testSupport::tempDir* folder : {&station, &other, &foreground})
    {
        ASSERT_TRUE(testSupport::waitForText(folder->file("station.log"), "[MAIN] PID: "));
    }
    const pid_t before = loggedPid(readFile(station.file("station.log")));
    const pid_t otherPid = loggedPid(readFile(other.file("station.log")));
    ASSERT_TRUE(alive(before) && alive(otherPid) && alive(third.pid));

    std::string stop;
    for (std::size_t i = 1; i + 1 < block.size(); ++i)
    {
        stop += replaceAll(block[i], "cd ~/station", "cd '" + station.path().string() + "'") + "\n";
    }
    const auto [status, output] = runShell(other.path().string(), stop);
    EXPECT_EQ(status, 0) << stop << "\n" << output;
    EXPECT_FALSE(alive(before)) << "the stop lines waited for this station's daemon to end\n" << output;
    EXPECT_TRUE(alive(otherPid)) << "another station's daemon was stopped";
    EXPECT_TRUE(alive(third.pid)) << "the foreground daemon was stopped";

    const auto [started, startOutput] = runShell(station.path().string(), start);
    EXPECT_EQ(started, 0) << startOutput;
    EXPECT_TRUE(testSupport::eventually(
        [&]
        {
            const pid_t after = loggedPid(readFile(station.file("station.log")));
            return after != before && alive(after);
        },
        30s))
        << readFile(station.file("station.log"));

    for (const pid_t pid : {loggedPid(readFile(station.file("station.log"))), otherPid, third.pid})
    {
        if (alive(pid))
        {
            ::kill(pid, SIGTERM);
        }
    }
    EXPECT_TRUE(testSupport::eventually([&] { return !alive(otherPid); }, 30s));
}

} // namespace
