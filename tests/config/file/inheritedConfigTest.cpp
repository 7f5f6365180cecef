/*
 * Checks what a config holds once its main file names a server's file through inheritconfig: the
 * streams of that file turn into numbered endpoint slots, its port, password, address and cipher
 * key take over, and bad stream numbers are reported. loadInheriting writes the server file, puts
 * the inheritconfig line ahead of the test's own lines and returns the load messages. expectSlots
 * then reads the slots back through the typed getters.
 */
#include "tests/config/configTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using configTest::configFiles;

struct slotExpectation
{
    std::size_t slot;
    int streamId;
    const char* password;
    std::uint16_t port;
    outProtocol protocol;
    const char* auth;
    const char* address;
};

void expectSlots(const config& cfg, const std::vector<slotExpectation>& slots, std::size_t count,
                 const std::string& what)
{
    // Position 0 is counted too, so the count is the highest slot plus one: stream id 5 gives 6.
    // This also catches extra slots at the end that a row does not list.
    EXPECT_EQ(cfg.options().at("outprotocol").storage->count(), count) << what;
    for (const slotExpectation& s : slots)
    {
        EXPECT_EQ(cfg.kbarstreamid(s.slot), s.streamId) << what << " slot " << s.slot;
        EXPECT_EQ(cfg.password(s.slot), s.password) << what << " slot " << s.slot;
        EXPECT_EQ(cfg.serverport(s.slot), s.port) << what << " slot " << s.slot;
        EXPECT_EQ(cfg.outprotocol(s.slot), s.protocol) << what << " slot " << s.slot;
        EXPECT_EQ(cfg.kbarauth(s.slot), s.auth) << what << " slot " << s.slot;
        EXPECT_EQ(cfg.serverip(s.slot), s.address) << what << " slot " << s.slot;
    }
}

// Loads a main file that inherits the given server file.
std::vector<std::string> loadInheriting(configFiles& files, const std::string& serverFile,
                                        const std::string& mainLines = "")
{
    // Written before the load, which reads the server file through this path.
    const std::string server = files.write("server.conf", serverFile);
    return files.load("inheritconfig=" + server + "\n" + mainLines);
}

// Stream 1 has no password of its own and falls back to serverpw, while stream 2 brings streampw.
// The comment line and maxuser must load without a message, although maxuser is not a key that
// gets inherited.
const std::string twoStreams = "; a streaming server's file\n"
                               "portbase=8000\n"
                               "password=serverpw\n"
                               "streamid_1=1\n"
                               "streamid_2=2\n"
                               "streampassword_2=streampw\n"
                               "maxuser=32\n";

TEST(InheritedConfig, StreamsBecomeEndpointSlots)
{
    struct row
    {
        const char* what;
        std::string file;
        std::vector<slotExpectation> slots;
        std::size_t count;
    };
    // kbar21 needs both a stream line and yp2 on, which is its default. With yp2=0, or a word such
    // as yes that reads as 0, the slots become calyxtone1, and so does slot 1 when the file has no
    // stream line. Stream id 5 lands in slot 5, and slot 1 is still filled with the server's port
    // and password. A portbase of 70000 becomes 70000 - 65536 = 4464.
    const row rows[] = {
        {"two streams",
         twoStreams,
         {{1, 1, "serverpw", 8000, outProtocol::kbar21, "serverpw", ""},
          {2, 2, "serverpw", 8000, outProtocol::kbar21, "streampw", ""}},
         3},
        {"yp2 off",
         twoStreams + "yp2=0\n",
         {{1, 1, "serverpw", 8000, outProtocol::calyxtone1, "serverpw", ""},
          {2, 2, "serverpw", 8000, outProtocol::calyxtone1, "streampw", ""}},
         3},
        {"yp2 as a word",
         twoStreams + "yp2=yes\n",
         {{1, 1, "serverpw", 8000, outProtocol::calyxtone1, "serverpw", ""}},
         3},
        {"no stream line",
         "portbase=9000\npassword=pw\nyp2=1\n",
         {{1, 1, "pw", 9000, outProtocol::calyxtone1, "", ""}},
         2},
        {"stream ids index the lists",
         "password=pw\nstreamid_1=5\nstreampassword_1=five\n",
         {{5, 5, "pw", 8000, outProtocol::kbar21, "five", ""},
          {1, 1, "pw", 8000, outProtocol::kbar21, "pw", ""}},
         6},
        {"port keeps the low 16 bits",
         "portbase=70000\n",
         {{1, 1, "", 4464, outProtocol::calyxtone1, "", ""}},
         2},
        {"source address any", "srcip=Any\n", {{1, 1, "", 8000, outProtocol::calyxtone1, "", ""}}, 2},
        {"source address trimmed and lowered",
         "srcip= Radio.Example.ORG \n",
         {{1, 1, "", 8000, outProtocol::calyxtone1, "", "radio.example.org"}},
         2},
    };
    for (const row& r : rows)
    {
        // Stream ids left over from an earlier row would raise the count, so rows do not share a
        // config.
        configFiles files;
        EXPECT_EQ(loadInheriting(files, r.file), std::vector<std::string>{}) << r.what;
        expectSlots(files.cfg, r.slots, r.count, r.what);
    }
}

TEST(InheritedConfig, MainFileKeepsTheRestOfTheSlot)
{
    configFiles files;
    // Slot 2 is filled from both files: the encoder and bitrate from the main file stay, while
    // serverport_2=1 loses to portbase=8000.
    loadInheriting(files, twoStreams, "encoder_2=mp3\nbitrate_2=128000\nserverport_2=1\n");
    EXPECT_EQ(files.cfg.encoder(2), "mp3");
    EXPECT_EQ(files.cfg.bitrate(2), 128000);
    EXPECT_EQ(files.cfg.serverport(2), 8000) << "the server's port base wins";
    std::vector<endpointRecord> endpoints;
    files.cfg.getEndpoints(endpoints);
    // Two endpoints against a storage count of 3 for the same file: position 0 is no endpoint, and
    // index 0 of this vector is slot 1. With no endpointname set, the name is built from the slot
    // number.
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].name, "endpoint1");
}

// The main file's djcipher loses in both cases, even when the server file has no key to offer. It
// holds only where the server file cannot be read, as the next test shows.
TEST(InheritedConfig, CipherKeyComesFromTheServerOrTheInstallation)
{
    {
        configFiles files;
        loadInheriting(files, "kbarcipherkey=serverkey\n", "djcipher=mine\n");
        EXPECT_EQ(files.cfg.djcipher(), "serverkey");
    }
    {
        configFiles files;
        loadInheriting(files, "portbase=8000\n", "djcipher=mine\n");
        EXPECT_EQ(files.cfg.djcipher(), "testkey") << "the installation's cipher key";
    }
}

TEST(InheritedConfig, MissingServerFileLeavesTheMainFilesEndpoints)
{
    configFiles files;
    // Builds a path without creating a file, which is why loadInheriting is not used here.
    const std::string missing = files.dir.file("gone.conf");
    const auto messages = files.load("inheritconfig=" + missing + "\noutprotocol_1=2\ndjcipher=mine\n");
    EXPECT_EQ(messages, std::vector<std::string>{"[CONFIG] Could not find `" + missing +
                                                 "' - loading will be aborted"});
    // The lines below the failed inheritconfig still take effect: the value 2 reads as kbar20, and
    // positions 0 and 1 make the count 2.
    EXPECT_EQ(files.cfg.outprotocol(1), outProtocol::kbar20);
    EXPECT_EQ(files.cfg.options().at("outprotocol").storage->count(), 2u);
    EXPECT_EQ(files.cfg.djcipher(), "mine");
}

// A bad instance number is reported with its line, while the bad value 2000000000 is reported
// without one, once as an instance and once as a stream id. Instance 0 is allowed, but stream ids
// start at 1. A stream id is also a slot index, so an unchecked one would grow the numbered lists
// to that size.
TEST(InheritedConfig, OutOfRangeInstancesAndStreamIdsAreReportedAndSkipped)
{
    configFiles files;
    const std::string server = files.dir.file("server.conf");
    const auto messages =
        loadInheriting(files, "streamid_1=1\nstreamid_1001=3\nstreamid_-1=4\nstreamid_2=2000000000\n"
                              "streamid_0=2\n");
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "[CONFIG] Instance number out of range on line 2 of `" + server +
                                "' -> streamid_1001 (use 0 to 1000)",
                            "[CONFIG] Instance number out of range on line 3 of `" + server +
                                "' -> streamid_-1 (use 0 to 1000)",
                            "[CONFIG] Stream instance 2000000000 of `" + server +
                                "' is out of range (0 to 1000) - stream skipped",
                            "[CONFIG] Stream id 2000000000 of `" + server +
                                "' is out of range (1 to 1000) - stream skipped",
                        }));
    // Position 0 holds 2, and instance 2 names stream id 2000000000: skipped
    // too, so only slot 1 exists.
    EXPECT_EQ(files.cfg.options().at("outprotocol").storage->count(), 2u);
    EXPECT_EQ(files.cfg.kbarstreamid(1), 1);
}

TEST(InheritedConfig, InheritedValuesOutliveClearAll)
{
    configFiles files;
    loadInheriting(files, "streamid_1=1\nstreamid_2=2\n");
    files.cfg.clearAll();
    // Replaces the same file with one that lacks stream 2. Had clearAll dropped the inherited
    // values, the count would be 2 instead of 3.
    files.write("server.conf", "streamid_1=1\n");
    files.load("inheritconfig=" + files.dir.file("server.conf") + "\n");
    EXPECT_EQ(files.cfg.options().at("outprotocol").storage->count(), 3u) << "stream 2 is still known";
}

} // namespace
