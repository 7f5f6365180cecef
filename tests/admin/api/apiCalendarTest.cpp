// The calendar operations of the real daemon's XML API with curl as the
// client, and the calendar file the daemon reads at start-up and writes on
// "/writeconfig" and at shutdown.
#include "tests/admin/adminTestSupport.h"
#include "tests/support/pcmSignal.h"

#include <cstdint>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::declaration;
using adminTest::reply;
using adminTest::writeSineWav;

// The content part of a listevents reply with no events. reply() puts the seq and the common frame
// around it and the tests compare the whole body, so the line break inside eventlist counts too.
const std::string emptyList = "<data><eventlist>\n</eventlist></data>\n";

// Its start date lies far ahead, so it stays off air whatever day and hour
// the test runs.
const std::string relayFileEvent =
    "<event type=\"relay\">\n<relay priority=\"2\" url=\"http://127.0.0.1:9/a\" />\n"
    "<calendar  starttime=\"09:00:00\" startdate=\"2099/01/05\" repeat=\"62\" />\n</event>\n";

// A daemon with a registered playlist "evening" and its calendar file in
// its own folder.
class ApiCalendar : public ::testing::Test
{
protected:
    // settings() runs before the daemon member exists, which is why it is static and touches no
    // member of the fixture.
    ApiCalendar() : daemon(settings()) {}

    static adminTest::daemonSettings settings()
    {
        adminTest::daemonSettings s;
        // The relative names are matched by SetUp, which writes evening.lst into daemon.folder().
        // The suffix _1 ties the registered name to its list file. Nothing creates calendar.xml,
        // so the tests of this fixture begin with an empty calendar.
        s.extraLines = "calendarfile=calendar.xml\nplaylistdebug=1\nplaylistfilename_1=evening\n"
                       "playlistfilepath_1=evening.lst\n";
        return s;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test sends requests
        // to a daemon that never came up.
        ASSERT_TRUE(daemon.waitUntilServing());
        // Read when an event queues it, not at start-up.
        testSupport::writeFile(daemon.folder() + "/song.mp3", "");
        testSupport::writeFile(daemon.folder() + "/evening.lst", "song.mp3\n");
    }

    // Sends one form and keeps only the body; the HTTP status is dropped. The caller puts the seq
    // into the form, because the reply echoes it.
    std::string ask(const std::string& form) { return daemon.api(form).body; }

    // googletest builds a new fixture for each test, so each test has its own daemon and the first
    // event it adds gets id 1.
    adminDaemon daemon;
};

TEST_F(ApiCalendar, ListsNothingWhenTheCalendarIsEmpty)
{
    EXPECT_EQ(ask("op=listevents&seq=1"), reply("1", emptyList));
}

// Only type and name are sent, so the other values in the listing are defaults: loopatend 0,
// shuffle inherit, priority 1 and a start at 00:00:00. With that start and no date the event is
// due at once, which the log line at the end confirms.
TEST_F(ApiCalendar, AddedPlaylistEventTakesTheDefaultsAndStartsAtTheNextSlice)
{
    EXPECT_EQ(ask("op=addevent&seq=2&type=playlist&name=evening"), reply("2", "<data><id>1</id></data>"));
    const std::string listing = ask("op=listevents&seq=3");
    EXPECT_TRUE(contains(listing, "<event type=\"playlist\">\n<playlist loopatend=\"0\" shuffle=\"inherit\" "
                                  "priority=\"1\" >evening</playlist>\n"))
        << listing;
    // A playlist event lists its timeoffset even when it is zero. A relay event leaves a zero one
    // out, as the case with empty values in TimesDatesMasksAndPrioritiesInTheirFormsAreTaken
    // shows.
    EXPECT_TRUE(
        contains(listing, "<id>1</id>\n<calendar  starttime=\"00:00:00\" timeoffset=\"00:00:00\" />\n"))
        << listing;
    // The calendar asked the playlist manager to queue it.
    EXPECT_TRUE(
        adminTest::eventually([&] { return contains(daemon.log(), "Activating playlist=evening id=1"); }))
        << daemon.log();
}

// The add does not check that the DJ or the playlist is known: both get an id, and the failure
// comes later, when the calendar tries to start them.
TEST_F(ApiCalendar, AnEventThatCannotStartStaysInTheCalendar)
{
    ASSERT_EQ(ask("op=addevent&seq=1&type=dj&name=nobody"), reply("1", "<data><id>1</id></data>"));
    ASSERT_EQ(ask("op=addevent&seq=2&type=playlist&name=unregistered"),
              reply("2", "<data><id>2</id></data>"));
    // Both log lines are awaited before the listing is taken. Without the waits, active 0 could
    // merely mean that the calendar had not yet tried to start the events.
    EXPECT_TRUE(adminTest::eventually(
        [&] { return contains(daemon.log(), "Could not activate playlist `unregistered'"); }));
    EXPECT_TRUE(adminTest::eventually(
        [&] { return contains(daemon.log(), "failed because the DJ is not registered with the system."); }));
    const std::string listing = ask("op=listevents&seq=3");
    // Two matches mean that both events are still listed and neither counts as running.
    EXPECT_EQ(adminTest::occurrences(listing, "<active>0</active>"), 2u) << listing;
}

// One refused request and its answer. The loop that uses it adds the seq to the form and the error
// tags to the text.
struct badRequest
{
    const char* form;
    // The text as it stands in the XML reply, so a sent "&" appears here as "&amp;".
    const char* error;
};

const char* const badStart =
    "The value for starttime is refused: it must be a time of day from 00:00:00 to 23:59:59";
const char* const badOffset =
    "The value for timeoffset is refused: it must be a time of day from 00:00:00 to 23:59:59";
// The limit is the largest signed 32-bit number of seconds: 596523 * 3600 + 14 * 60 + 7 =
// 2147483647.
const char* const badDuration =
    "The value for duration is refused: it must be a length of time as HH:MM:SS, at most 596523:14:07";
// The range is that of eight bits; 256 is the first value refused.
const char* const badRepeat = "The value for repeat is refused: it must be a repeat mask from 0 to 255";
const char* const badStartDate =
    "The value for startdate is refused: it must be a date as YYYY/MM/DD, from 1900/01/01 to 9999/12/31";
const char* const badEndDate =
    "The value for enddate is refused: it must be a date as YYYY/MM/DD, from 1900/01/01 to 9999/12/31";
// The range of a signed 32-bit integer. The cases step just outside it on both sides, with
// 2147483648 and -2147483649.
const char* const badPriority =
    "The value for priority is refused: it must be a whole number from -2147483648 to 2147483647";

// One daemon takes the whole table, so an add that was wrongly accepted would still be there when
// the list is read after the loop.
TEST_F(ApiCalendar, BadParametersAnswerTheErrorAndChangeNothing)
{
    // Values arrive form-encoded: %26 is "&", %01 a control character, %20 a blank, and a bare "+"
    // is a blank as well, so "9:00:00+" tests a trailing blank. Several cases sit right at a
    // limit: 596523:14:08 is one second too long, and 4294967296 hours is 2 to the power 32, which
    // would become 0 if cut to 32 bits. 2026/02/29 and 2100/02/29 fail because neither year is a
    // leap year; 2100 divides by 100 but not by 400.
    const badRequest cases[] = {
        {"op=addevent&type=Playlist&name=evening", "Event type Playlist is not supported."},
        {"op=addevent&type=a%26b", "Event type a&amp;b is not supported."},
        {"op=addevent&name=evening", "Event type  is not supported."},
        {"op=addevent&type=relay&priority=3", "Relay url cannot be empty"},
        {"op=addevent&type=dj&archive=1", "DJ name cannot be empty"},
        {"op=addevent&type=playlist&loopatend=1", "Playlist name cannot be empty"},
        {"op=addevent&type=relay&url=http://a/&repeat=128",
         "A time periodic event needs a period (starttime) above 00:00:00"},
        {"op=addevent&type=dj&name=b%01ob", "Event names and urls cannot hold control characters"},
        // Times and dates that do not fit are refused, never wrapped.
        {"op=addevent&type=relay&url=http://a/&duration=99999999:00:00", badDuration},
        {"op=addevent&type=relay&url=http://a/&duration=596523:14:08", badDuration},
        {"op=addevent&type=relay&url=http://a/&duration=4294967296:00:00", badDuration},
        {"op=addevent&type=relay&url=http://a/&starttime=99999999:00:00&repeat=128", badStart},
        {"op=addevent&type=playlist&name=evening&timeoffset=0:0:-99999999999", badOffset},
        // What is no time, duration or mask is refused, not stored as
        // something else.
        {"op=addevent&type=relay&url=http://a/&duration=-1:00:00", badDuration},
        {"op=addevent&type=relay&url=http://a/&duration=1e9", badDuration},
        {"op=addevent&type=relay&url=http://a/&duration=5", badDuration},
        {"op=addevent&type=relay&url=http://a/&duration=::::", badDuration},
        {"op=addevent&type=dj&name=bob&starttime=25:61:61", badStart},
        {"op=addevent&type=dj&name=bob&starttime=24:00:00", badStart},
        {"op=addevent&type=dj&name=bob&starttime=09:60:00", badStart},
        {"op=addevent&type=dj&name=bob&starttime=09:00", badStart},
        {"op=addevent&type=dj&name=bob&starttime=9:00:00+", badStart},
        {"op=addevent&type=playlist&name=evening&timeoffset=12:00:60", badOffset},
        {"op=addevent&type=dj&name=bob&repeat=99999999999", badRepeat},
        {"op=addevent&type=dj&name=bob&repeat=-1", badRepeat},
        {"op=addevent&type=dj&name=bob&repeat=256", badRepeat},
        {"op=addevent&type=dj&name=bob&repeat=62abc", badRepeat},
        {"op=addevent&type=dj&name=bob&repeat=%2062%20", badRepeat},
        {"op=addevent&type=dj&name=bob&starttime=9:00:00:00", badStart},
        {"op=addevent&type=dj&name=bob&starttime=9:-1:00", badStart},
        {"op=addevent&type=dj&name=bob&startdate=-2147483648/01/01", badStartDate},
        {"op=addevent&type=dj&name=bob&enddate=2026/-2147483648/01", badEndDate},
        // What is no day of the calendar, or no priority that fits, is
        // refused, never stored as given or wrapped.
        {"op=addevent&type=dj&name=bob&startdate=2026/13/40", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2026/12/32", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2026/02/29", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2100/02/29", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2026/00/10", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2026-07-09", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=26/07/09", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=1899/12/31", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=tomorrow", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2026/07/09/01", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=2026/07/09x", badStartDate},
        {"op=addevent&type=dj&name=bob&startdate=10000/01/01", badStartDate},
        // A start after the end would wait and then be removed unplayed.
        {"op=addevent&type=dj&name=bob&startdate=2026/07/10&enddate=2026/07/09",
         "The startdate 2026/07/10 is after the enddate 2026/07/09: the event would never run"},
        {"op=addevent&type=playlist&name=evening&startdate=/2027//1/1/&enddate=2026/12/31",
         "The startdate /2027//1/1/ is after the enddate 2026/12/31: the event would never run"},
        {"op=addevent&type=relay&url=http://a/&enddate=2026/7/32", badEndDate},
        {"op=addevent&type=playlist&name=evening&priority=99999999999", badPriority},
        {"op=addevent&type=playlist&name=evening&priority=2147483648", badPriority},
        {"op=addevent&type=relay&url=http://a/&priority=1e3", badPriority},
        {"op=addevent&type=relay&url=http://a/&priority=x", badPriority},
        {"op=addevent&type=relay&url=http://a/&priority=-2147483649", badPriority},
        {"op=addevent&type=relay&url=http://a/&priority=-123456789012345678901234567890", badPriority},
        {"op=addevent&type=playlist&name=evening&priority=5abc", badPriority},
        {"op=addevent&type=playlist&name=evening&priority=-", badPriority},
        {"op=addevent&type=playlist&name=evening&priority=%20", badPriority},
        {"op=addevent&type=relay&url=https%3A%2F%2Fr%3A8000%2Flive",
         "Url scheme https:// cannot be relayed (only http://): https://r:8000/live"},
        {"op=addevent&type=relay&url=file%3A%2F%2F%2Fetc%2Fpasswd",
         "Url scheme file:// cannot be relayed (only http://): file:///etc/passwd"},
        {"op=addevent&type=relay&url=http://r:0/", "Url port out of range (1-65535): http://r:0/"},
        {"op=addevent&type=relay&url=http://r:99999/", "Url port out of range (1-65535): http://r:99999/"},
        {"op=abortevent&id=", "id value is out of range"},
        {"op=abortevent&id=0", "id value is out of range"},
        {"op=abortevent&id=abc", "id value is out of range"},
        {"op=abortevent&id=7", "id not found"},
        {"op=deleteevent", "id value is out of range"},
        {"op=deleteevent&id=-1", "id value is out of range"},
        {"op=deleteevent&id=7", "id not found"},
    };
    // The seq goes last, so "op=abortevent&id=" becomes "op=abortevent&id=&seq=9" and its id stays
    // empty. The checks do not stop the test, so one run reports each form that fails.
    for (const badRequest& c : cases)
    {
        EXPECT_EQ(ask(std::string(c.form) + "&seq=9"),
                  reply("9", std::string("<error>") + c.error + "</error>\n"))
            << c.form;
    }
    // The replies alone would not show an event that was stored in spite of its error, so the list
    // has to be empty as well.
    EXPECT_EQ(ask("op=listevents&seq=1"), reply("1", emptyList));
    // No refused add took an id; the longest duration that fits is kept whole.
    EXPECT_EQ(ask("op=addevent&seq=2&type=relay&url=http://127.0.0.1:9/&duration=596523:14:07"),
              reply("2", "<data><id>1</id></data>"));
    EXPECT_NE(ask("op=listevents&seq=3").find("duration=\"596523:14:07\""), std::string::npos);
}

// The forms the calendar reads as what was written are taken, and each is
// listed in the calendar's own form.
TEST_F(ApiCalendar, TimesDatesMasksAndPrioritiesInTheirFormsAreTaken)
{
    // The common start of the relay cases. It ends in "&" so that a case can append its parameters
    // directly.
    const std::string relay = "type=relay&url=http://127.0.0.1:9/&";
    // A parameter set that is accepted and how it reads back. The members are strings, not
    // pointers, because most cases are joined at run time from the relay prefix.
    struct goodValue
    {
        std::string values;
        // A fragment of the listing, long enough to show which attributes are written and in what
        // order. It is searched for in the whole listing, not only in the entry of its own event.
        std::string listed;
    };
    // A duration may have more than 59 minutes and is carried over: 00:90:00 is 5400 seconds and
    // lists as 01:30:00, and 00:100:00 is 6000 seconds and lists as 01:40:00. A start time may
    // not, as 09:60:00 is refused in the test above. Empty values count as not given, and zero
    // durations and masks are left out of the listing. The mask 255 comes with a start above
    // 00:00:00, since a periodic event needs one as its period. 2400/2/29 is a real day because
    // 2400 divides by 400.
    const goodValue cases[] = {
        {relay + "starttime=9:5:0", "starttime=\"09:05:00\""},
        {relay + "starttime=23:59:59&duration=0:0:1", "starttime=\"23:59:59\" duration=\"00:00:01\""},
        {relay + "duration=00:90:00", "starttime=\"00:00:00\" duration=\"01:30:00\""},
        {relay + "duration=00:100:00", "starttime=\"00:00:00\" duration=\"01:40:00\""},
        {relay + "duration=100:00:00&repeat=62", "duration=\"100:00:00\" repeat=\"62\""},
        {relay + "starttime=01:00:00&timeoffset=00:30:00&repeat=255",
         "starttime=\"01:00:00\" timeoffset=\"00:30:00\" repeat=\"255\""},
        {relay + "starttime=&duration=&repeat=0", "<calendar  starttime=\"00:00:00\" />"},
        // Separators read as the calendar file reads them: empty pieces
        // drop out; a sign or blanks before the digits are read as atoi
        // reads them (a "+" of the form is a blank, %2B the sign).
        {relay + "starttime=:18::30:00:&duration=%2B1:00:00&repeat=%20%2B2",
         "starttime=\"18:30:00\" duration=\"01:00:00\" repeat=\"2\""},
        {relay + "startdate=/2031//07/09/&enddate=2031/7/9",
         "starttime=\"00:00:00\" startdate=\"2031/07/09\" enddate=\"2031/07/09\" />"},
        {relay + "startdate=2028/02/29&enddate=2029/7/9", "startdate=\"2028/02/29\" enddate=\"2029/07/09\""},
        {relay + "startdate=1900/1/1&enddate=9999/12/31", "startdate=\"1900/01/01\" enddate=\"9999/12/31\""},
        {relay + "startdate=2400/2/29&priority=2147483647", "priority=\"2147483647\" url"},
        {relay + "priority=0", "<relay priority=\"0\" url"},
        {relay + "priority=-2147483648", "<relay priority=\"-2147483648\" url"},
        {relay + "priority=%2B7", "<relay priority=\"7\" url"},
        {relay + "priority=+8", "<relay priority=\"8\" url"},
        {"type=playlist&name=evening&priority=-5", "priority=\"-5\" >evening</playlist>"},
    };
    // Raised before each add, so the first case expects id 1 and the ids must follow the order of
    // the table without a gap.
    int id = 0;
    for (const goodValue& c : cases)
    {
        ++id;
        EXPECT_EQ(ask("op=addevent&seq=1&" + c.values),
                  reply("1", "<data><id>" + std::to_string(id) + "</id></data>"))
            << c.values;
    }
    // Read once after all the adds, so the events must also be listed correctly side by side.
    const std::string listing = ask("op=listevents&seq=2");
    for (const goodValue& c : cases)
    {
        EXPECT_TRUE(contains(listing, c.listed)) << c.values << "\n" << listing;
    }
}

// No step here polls. Each reply is sent after its change is done, so the next request has to see
// the result at once.
TEST_F(ApiCalendar, DeleteAndAbortAnswerAfterTheChange)
{
    // A one-off event that ran is removed once it stops: this one waits for
    // a day to come, so it is still there after the abort.
    ASSERT_EQ(ask("op=addevent&seq=1&type=relay&url=http://127.0.0.1:9/&startdate=2099/01/01"),
              reply("1", "<data><id>1</id></data>"));
    // Abort stops an event but does not remove it: the delete two steps on still finds id 1.
    EXPECT_EQ(ask("op=abortevent&seq=2&id=1"), reply("2", ""));
    // An abort with no id parameter at all is accepted, whereas an empty one ("id=") is refused in
    // the table of bad requests.
    EXPECT_EQ(ask("op=abortevent&seq=3"), reply("3", ""));
    EXPECT_EQ(ask("op=deleteevent&seq=4&id=1"), reply("4", ""));
    EXPECT_EQ(ask("op=listevents&seq=5"), reply("5", emptyList));
    // A second delete finds nothing, which shows that the first one removed the event and did not
    // just hide it from the list.
    EXPECT_EQ(ask("op=deleteevent&seq=6&id=1"), reply("6", "<error>id not found</error>\n"));
}

TEST_F(ApiCalendar, MissingSeqGetsTheBadSyntaxReplyAndAddsNothing)
{
    // Apart from the missing seq this is a valid add, so the empty list below shows that the seq
    // is checked before anything is stored.
    const std::string body = ask("op=addevent&type=relay&url=http://127.0.0.1:9/");
    EXPECT_TRUE(contains(body, "<response badsyntax=\"1\">")) << body;
    EXPECT_EQ(ask("op=listevents&seq=1"), reply("1", emptyList));
}

// The playlist on air, as getstatus names it.
std::string playlistOnAir(const adminDaemon& daemon)
{
    const std::string body = daemon.api("op=getstatus&seq=1").body;
    const std::size_t start = body.find("<name>");
    const std::size_t end = body.find("</name>");
    // 6 is the length of "<name>". In "<name>evening</name>" start is 0 and end is 13, so 13 - 0 -
    // 6 = 7 characters are taken from position 6. A body without the tags gives "?", which equals
    // no playlist name, so a caller that polls simply tries again.
    return start == std::string::npos || end == std::string::npos ? "?"
                                                                  : body.substr(start + 6, end - start - 6);
}

// A playlist event over the real playlist manager and decoder: the queued
// playlist goes on air, and leaves it when the event is aborted or its
// duration ends.
TEST(ApiCalendarPlaylist, AnEventPutsItsPlaylistOnAirUntilItEnds)
{
    // Declared before the daemon and therefore destroyed after it, so the folder object outlives
    // the process that plays from it.
    testSupport::tempDir audio;
    writeSineWav(audio.file("morning.wav"));
    writeSineWav(audio.file("evening.wav"));
    // The list entries are paths from audio.file(), because the audio lies outside the daemon's
    // own folder.
    testSupport::writeFile(audio.file("morning.lst"), audio.file("morning.wav") + "\n");
    testSupport::writeFile(audio.file("evening.lst"), audio.file("evening.wav") + "\n");
    adminTest::daemonSettings s;
    // morning is the playlist the daemon plays by itself; evening is only registered, so it can go
    // on air through a calendar event alone.
    s.extraLines = "playlistfile=" + audio.file("morning.lst") +
                   "\nplaylistfilename_1=evening\nplaylistfilepath_1=" + audio.file("evening.lst") + "\n";
    adminDaemon daemon(s);
    ASSERT_TRUE(daemon.waitUntilServing());
    // morning has to be on air first. Otherwise its later return would not show that the event
    // gave the air back.
    ASSERT_TRUE(adminTest::eventually([&] { return playlistOnAir(daemon) == "morning"; }));

    // With no start time the event takes 00:00:00 and is due at once. It has no duration either,
    // so the abort below is what ends it.
    ASSERT_EQ(daemon.api("op=addevent&seq=2&type=playlist&name=evening&loopatend=1&priority=5").body,
              reply("2", "<data><id>1</id></data>"));
    EXPECT_TRUE(adminTest::eventually([&] { return playlistOnAir(daemon) == "evening"; }));
    // active and id stand next to each other in an entry, so the joined text proves that event 1
    // itself is the running one.
    EXPECT_TRUE(contains(daemon.api("op=listevents&seq=3").body, "<active>1</active>\n<id>1</id>"));
    // The reply comes once the playlist is out of the queue.
    ASSERT_EQ(daemon.api("op=abortevent&seq=4&id=1").body, reply("4", ""));
    // Read once without polling, which holds only because the abort is answered after the playlist
    // has left the queue.
    EXPECT_EQ(playlistOnAir(daemon), "morning");
    // An aborted one-off is done with; the next slice removes it.
    EXPECT_TRUE(adminTest::eventually(
        [&] { return daemon.api("op=listevents&seq=5").body == reply("5", emptyList); }));

    // Starting now, for a few seconds.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Start times are given in the local time of day, so the clock is converted with localtime_r
    // and not to UTC.
    localtime_r(&now, &local);
    // "HH:MM:SS" takes 8 characters and a terminating zero, so 16 is ample.
    char start[16];
    std::strftime(start, sizeof start, "%H:%M:%S", &local);
    // The id is 2 although event 1 is gone: the number of a removed event is not handed out again.
    ASSERT_EQ(
        daemon
            .api("op=addevent&seq=6&type=playlist&name=evening&loopatend=1&priority=5&duration=00:00:05&"
                 "starttime=" +
                 std::string(start))
            .body,
        reply("6", "<data><id>2</id></data>"));
    EXPECT_TRUE(adminTest::eventually([&] { return playlistOnAir(daemon) == "evening"; }));
    // No abort is sent this time, so the return of morning shows that the duration of five seconds
    // ended the event.
    EXPECT_TRUE(adminTest::eventually([&] { return playlistOnAir(daemon) == "morning"; }));
    EXPECT_TRUE(adminTest::eventually(
        [&] { return daemon.api("op=listevents&seq=7").body == reply("7", emptyList); }));
}

// Settings for tests that look at the calendar file itself. The path comes from the test, which
// can then prepare the file before the daemon starts and read it after the daemon has gone.
adminTest::daemonSettings withCalendar(const std::string& path)
{
    adminTest::daemonSettings s;
    s.extraLines = "calendarfile=" + path + "\n";
    return s;
}

// The file starts with the XML declaration and a bare eventlist; the data element of the API reply
// is not part of it.
const std::string fileHead = declaration + "<eventlist>\n";
// How the event for amy, added through the API, must look once saved. No archive value is sent, so
// it is written as inherit.
const std::string djFileEvent =
    "<event type=\"dj\">\n<dj archive=\"inherit\">amy</dj>\n<calendar  starttime=\"10:00:00\" />\n</event>\n";

// The calendar file outlives the daemon: read at start-up, written by
// "/writeconfig" and again at shutdown.
TEST(ApiCalendarFile, IsReadAtStartUpAndWrittenOnWriteConfigAndAtShutdown)
{
    testSupport::tempDir scratch;
    const std::string file = scratch.file("calendar.xml");
    // Written before the daemon is constructed, because the file is read at start-up.
    testSupport::writeFile(file, fileHead + relayFileEvent + "</eventlist>\n");
    adminDaemon daemon(withCalendar(file));
    ASSERT_TRUE(daemon.waitUntilServing());

    const std::string listing = daemon.api("op=listevents&seq=1").body;
    // The file holds neither an id nor an active flag. The daemon numbers the event when it loads
    // it and reports it as not running, since its start date is far ahead.
    EXPECT_TRUE(contains(
        listing, "<active>0</active>\n<id>1</id>\n<calendar  starttime=\"09:00:00\" startdate=\"2099/01/05\" repeat=\"62\" />"))
        << listing;
    // The loaded event already holds id 1, so the first one added by a request gets 2.
    ASSERT_EQ(daemon.api("op=addevent&seq=2&type=dj&name=amy&starttime=10:00:00").body,
              reply("2", "<data><id>2</id></data>"));
    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    // Events are saved in the order they came, the loaded one before the added one, and without
    // the id and active flag that the listing shows.
    EXPECT_EQ(testSupport::readFile(file), fileHead + relayFileEvent + djFileEvent + "</eventlist>\n");

    // The file on disk still contains amy at this point, so only another write can take her out.
    ASSERT_EQ(daemon.api("op=deleteevent&seq=3&id=2").body, reply("3", ""));
    // stop() has to return before the file is read, because the last write happens during
    // shutdown.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(testSupport::readFile(file), fileHead + relayFileEvent + "</eventlist>\n");
}

TEST(ApiCalendarFile, CalendarRewriteOffKeepsTheFileAtShutdown)
{
    testSupport::tempDir scratch;
    const std::string file = scratch.file("calendar.xml");
    const std::string original = fileHead + relayFileEvent + "</eventlist>\n";
    testSupport::writeFile(file, original);
    adminTest::daemonSettings s = withCalendar(file);
    s.extraLines += "calendarrewrite=0\n";
    adminDaemon daemon(s);
    ASSERT_TRUE(daemon.waitUntilServing());
    // The calendar in memory is now empty while the file still has one event, so a write at
    // shutdown would be seen in the comparison.
    ASSERT_EQ(daemon.api("op=deleteevent&seq=1&id=1").body, reply("1", ""));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(testSupport::readFile(file), original);
}

TEST(ApiCalendarFile, AFileThatFailedToLoadIsLeftAsItWas)
{
    testSupport::tempDir scratch;
    const std::string file = scratch.file("calendar.xml");
    // The first event is complete and the second breaks off inside its dj element. The whole file
    // counts as failed, even though part of it could be read.
    const std::string broken = fileHead + relayFileEvent + "<event type=\"dj\"><dj>amy";
    testSupport::writeFile(file, broken);
    adminDaemon daemon(withCalendar(file));
    // A calendar that cannot be parsed does not keep the daemon from starting.
    ASSERT_TRUE(daemon.waitUntilServing());
    // An event is added so that the calendar in memory has something to write, and the file must
    // still stay untouched. Only the absence of an error is checked, not the id.
    ASSERT_EQ(daemon.api("op=addevent&seq=1&type=dj&name=bob").body.find("<error>"), std::string::npos);
    // The command still answers 200 although the calendar is skipped; the log is where that shows.
    EXPECT_EQ(daemon.command("/writeconfig").status, 200);
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(testSupport::readFile(file), broken);
    EXPECT_TRUE(
        contains(daemon.log(), "[CALENDARMGR] Could not load calendar file (" + file + ") XML parser error"))
        << daemon.log();
    // Once for "/writeconfig" and once for the shutdown, so the log is counted only after stop().
    EXPECT_EQ(adminTest::occurrences(daemon.log(), "failed to load; it is kept as it is and not written"),
              2u);
}

} // namespace
