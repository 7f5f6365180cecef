/*
 * Checks how endpoints, DJ accounts and playlists are read out of numbered configuration options,
 * and how adding or deleting an endpoint changes what is read next. A test loads option text,
 * calls a config operation and compares the records it then reads back. Adding and deleting also
 * raise the global restartPendingFlag, which outlives a single config object. The restart test
 * adds an order of its own: changes are kept, everything is cleared, and the file is loaded again.
 */
#include "config/access/restartPending.h"
#include "tests/config/configTestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace
{

using configTest::configFiles;

// Keeps slot order, so comparing the result with a vector checks the positions as well as the
// names.
std::vector<std::string> names(config& cfg)
{
    std::vector<endpointRecord> records;
    cfg.getEndpoints(records);
    std::vector<std::string> result;
    for (const endpointRecord& r : records)
    {
        result.push_back(r.name.toStdString());
    }
    return result;
}

// Encoder, protocol and port differ from what an unset slot reads as (aacp, calyxtone1, 8000), so
// a stored record cannot be mistaken for one filled with defaults.
endpointRecord named(const char* name)
{
    endpointRecord r;
    r.name = name;
    r.encoding.encoder = "mp3";
    r.encoding.bitrate = 128000;
    r.connection.outprotocol = outProtocol::kbar20;
    r.connection.serverport = 9000;
    r.connection.kbarnewmetadata = true;
    return r;
}

class Endpoints : public ::testing::Test
{
protected:
    // gtest runs this after a failed ASSERT too, so a raised flag cannot reach the next test.
    void TearDown() override { restartPendingFlag = false; }
    configFiles files;
};

TEST_F(Endpoints, SlotsComeFromTheProtocolList)
{
    // Other numbered options do not create endpoints. The count of 1 goes with an empty list,
    // because it includes slot 0, which is not an endpoint.
    files.load("bitrate_3=1\nserverip_2=x\n");
    EXPECT_EQ(files.cfg.endpointSlotCount(), 1u);
    EXPECT_TRUE(names(files.cfg).empty());

    configFiles two;
    // Setting only instance 2 yields two endpoints: instance 1 is filled in from defaults, and the
    // 3 belongs to the last record alone.
    two.load("outprotocol_2=3\n");
    std::list<endpointRecord> records;
    two.cfg.getEndpoints(records);
    ASSERT_EQ(records.size(), 2u);
    const endpointRecord& first = records.front();
    EXPECT_EQ(first.name, "endpoint1");
    EXPECT_EQ(first.connection.serverport, 8000);
    EXPECT_EQ(first.encoding.encoder, "aacp");
    EXPECT_EQ(first.connection.outprotocol, outProtocol::calyxtone1);
    EXPECT_EQ(first.connection.password, "testkey") << "the installation's cipher key";
    EXPECT_FALSE(first.connection.kbarradiometadata);
    EXPECT_TRUE(first.connection.kbarnewmetadata);
    EXPECT_EQ(records.back().connection.outprotocol, outProtocol::kbar21);
}

TEST_F(Endpoints, AddingStoresByNameOrAppends)
{
    files.load("outprotocol_3=1\n");
    // None of the three slots is called "new", so the record becomes the fourth.
    files.cfg.addOrUpdateEndpoint(named("new"));
    EXPECT_TRUE(restartPendingFlag);
    EXPECT_EQ(names(files.cfg), (std::vector<std::string>{"endpoint1", "endpoint2", "endpoint3", "new"}));

    // "endpoint2" was never written in the options; it is the generated name of slot 2. An update
    // has to match generated names as well, or this would append a fifth record.
    endpointRecord changed = named("endpoint2");
    changed.encoding.bitrate = 64000;
    files.cfg.addOrUpdateEndpoint(changed);
    std::vector<endpointRecord> records;
    files.cfg.getEndpoints(records);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1], changed);
}

TEST_F(Endpoints, AnUnnamedRecordFillsTheFirstUnnamedSlot)
{
    files.cfg.addOrUpdateEndpoint(named(""));
    files.cfg.addOrUpdateEndpoint(named(""));
    EXPECT_EQ(files.cfg.endpointSlotCount(), 2u) << "the second one finds the first's empty name";
    EXPECT_EQ(files.cfg.options().at("outprotocol").storage->toString(0), "1") << "slot 0 is never written";
}

TEST_F(Endpoints, DeletingMovesLaterSlotsDown)
{
    // The bitrate of 3 marks slot 3, so it can be followed when the slot moves.
    files.load("outprotocol_3=1\nbitrate_3=3\n");
    endpointRecord removed;
    ASSERT_TRUE(files.cfg.deleteEndpoint("endpoint2", removed));
    EXPECT_EQ(removed.name, "endpoint2");
    EXPECT_TRUE(restartPendingFlag);
    // The moved endpoint is still "endpoint3" although it now sits in slot 2: its name travels
    // with it and is not generated anew from the position.
    EXPECT_EQ(names(files.cfg), (std::vector<std::string>{"endpoint1", "endpoint3"}));
    EXPECT_EQ(files.cfg.bitrate(2), 3);

    restartPendingFlag = false;
    // Slot 0 cannot be deleted by a made-up name, and "endpoint3x" shows that the whole name has
    // to match, not just its beginning.
    for (const char* missing : {"nothing", "endpoint0", "endpoint3x"})
    {
        EXPECT_FALSE(files.cfg.deleteEndpoint(missing, removed)) << missing;
    }
    EXPECT_EQ(names(files.cfg).size(), 2u);
    EXPECT_FALSE(restartPendingFlag);

    configFiles none;
    EXPECT_FALSE(none.cfg.deleteEndpoint("endpoint1", removed));
}

// What the end of a run and the next run's load do to the endpoints: those
// the endpoint operations changed are the next run's, whatever the file says.
TEST_F(Endpoints, ChangedEndpointsAreTheOnesOfTheRunAfterARestart)
{
    // Each case changes the two endpoints of the file, then reloads with or without keeping the
    // changes; "after" is what the next run must list.
    const struct
    {
        const char* what;
        void (*change)(config&);
        bool restart;
        std::vector<std::string> after;
    } cases[] = {
        {"added", [](config& c) { c.addOrUpdateEndpoint(named("new")); }, true,
         {"main", "backup", "new"}},
        {"deleted",
         [](config& c)
         {
             endpointRecord gone;
             c.deleteEndpoint("main", gone);
         },
         true, {"backup"}},
        {"all deleted",
         [](config& c)
         {
             // An empty kept list has to count as "no endpoints". Taken for "nothing kept", it
             // would bring both back from the file.
             endpointRecord gone;
             c.deleteEndpoint("main", gone);
             c.deleteEndpoint("backup", gone);
         },
         true, {}},
        {"unchanged", [](config&) {}, true, {"main", "backup"}},
        {"added, no restart", [](config& c) { c.addOrUpdateEndpoint(named("new")); }, false, {"main", "backup"}},
    };
    for (const auto& c : cases)
    {
        configFiles run;
        run.load("outprotocol_2=1\nendpointname_1=main\nendpointname_2=backup\nbitrate_2=64000\n");
        c.change(run.cfg);
        std::vector<endpointRecord> before;
        run.cfg.getEndpoints(before);
        if (c.restart)
        {
            // Has to come before clearAll, which drops the loaded values. The case without this
            // call gets the file's two endpoints back and loses "new".
            run.cfg.keepPendingForNextLoad();
        }
        run.cfg.clearAll();
        ASSERT_TRUE(run.cfg.loadConfigFile(run.dir.file("main.conf")));
        EXPECT_EQ(names(run.cfg), c.after) << c.what;
        if (c.restart)
        {
            std::vector<endpointRecord> records;
            run.cfg.getEndpoints(records);
            EXPECT_EQ(records, before) << c.what << ": every field comes back";
        }
    }
}

TEST_F(Endpoints, DjAccountsSkipGapsInTheNumbering)
{
    // Instance 1 is complete, 2 has only a login, 3 and 5 are absent, and 6 has a password but no
    // login. Only those with a login become accounts.
    files.load("djlogin_1=alice\ndjpassword_1=a\ndjpriority_1=5\n"
               "djlogin_2=bob\n"
               "djlogin_4=carol\ndjpassword_4=c\n"
               "djpassword_6=orphan\n");
    const std::map<uniString::utf8, djInfo> accounts = files.cfg.djList();
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts.at("alice"), djInfo(5, "alice", "a"));
    EXPECT_EQ(accounts.at("bob"), djInfo(1, "bob", "djsecret")) << "the installation's DJ password";
    EXPECT_EQ(accounts.at("carol"), djInfo(1, "carol", "c"));
    EXPECT_EQ(accounts.count("dj"), 0u) << "no account appears for instances 3, 5 and 6";
}

TEST_F(Endpoints, PlaylistsAfterAGapAreKept)
{
    // The gap at 3 does not end the reading, while entry 5 is left out because it has no path.
    files.load("playlistfilename_1=a\nplaylistfilepath_1=a.lst\n"
               "playlistfilename_2=b\nplaylistfilepath_2=b.lst\n"
               "playlistfilename_4=d\nplaylistfilepath_4=d.lst\n"
               "playlistfilename_5=e\n");
    const std::map<uniString::utf8, uniString::utf8> expected = {
        {"a", "a.lst"}, {"b", "b.lst"}, {"d", "d.lst"}};
    EXPECT_EQ(files.cfg.playlistList(), expected);
}

TEST(DjInfo, DefaultAccountUsesTheInstallationsPassword)
{
    // Takes its password from the global gConfig, not from a config object of the test.
    const djInfo account;
    EXPECT_EQ(account.priority, 1);
    EXPECT_EQ(account.name, "dj");
    EXPECT_EQ(account.password, gConfig.defaultDjPassword());
    EXPECT_EQ(account.banUntil, 0);
    EXPECT_FALSE(account.enabled || account.secondFlag || account.archive);
}

} // namespace
