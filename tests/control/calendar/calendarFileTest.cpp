// The calendar file: what load reads, what save writes, and what neither
// may do to a file that failed to load.
#include "control/calendar/calendarManager.h"
#include "runtime/text/utf8Check.h"

#include "tests/control/calendarTestSupport.h"
#include "tests/control/playlistTestSupport.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using testSupport::readFile;
using testSupport::writeFile;

// Saved files start with exactly this text too, so the expected output is built on it as well as
// the input.
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n";

// One event of each kind and the text forms that read back differently
// from how they were written.
const std::string sourceFile =
    head +
    "<event type=\"relay\"><relay priority=\"3\" url=\"http://127.0.0.1:8000/a?x=1&amp;y=2\" />\n"
    "<calendar starttime=\"12:00:00\" /></event>\n"
    "<event type=\"dj\"><dj archive=\"yes\"> bob </dj>\n"
    "<calendar startdate=\"2027/01/04\" enddate=\"2011-07-29\" starttime=\"09:00:00\" duration=\"00:90:00\" "
    "repeat=\"62\" /></event>\n"
    "<event type=\"playlist\"><playlist loopatend=\"1\" shuffle=\"0\" priority=\"x\">evening</playlist>\n"
    "<calendar duration=\"100:00:00\" repeat=\"abc\" /></event>\n"
    "<event type=\"playlist\"><playlist>night</playlist>\n"
    "<calendar starttime=\"01:00:00\" timeoffset=\"00:30:00\" repeat=\"128\" /></event>\n"
    "<event type=\"dj\"><dj archive=\"1\">amy</dj><calendar timeoffset=\"01:00:00\" /></event>\n"
    "</eventlist>\n";

// What save makes of the source above. The 90 minutes of "00:90:00" become 01:30:00, the spaces
// around bob go, and archive "yes" turns into "inherit" while "1" stays. The end date written with
// dashes is dropped. A priority of "x" reads as 0, but a missing one as 1. The repeat "abc"
// disappears, and events without a start time gain 00:00:00.
const std::string savedFile =
    head +
    "<event type=\"relay\">\n<relay priority=\"3\" url=\"http://127.0.0.1:8000/a?x=1&amp;y=2\" />\n"
    "<calendar  starttime=\"12:00:00\" />\n</event>\n"
    "<event type=\"dj\">\n<dj archive=\"inherit\">bob</dj>\n"
    "<calendar  starttime=\"09:00:00\" startdate=\"2027/01/04\" duration=\"01:30:00\" repeat=\"62\" />\n"
    "</event>\n"
    "<event type=\"playlist\">\n<playlist loopatend=\"1\" shuffle=\"0\" priority=\"0\" >evening</playlist>\n"
    "<calendar  starttime=\"00:00:00\" duration=\"100:00:00\" timeoffset=\"00:00:00\" />\n</event>\n"
    "<event type=\"playlist\">\n<playlist loopatend=\"0\" shuffle=\"inherit\" priority=\"1\" "
    ">night</playlist>\n"
    "<calendar  starttime=\"01:00:00\" timeoffset=\"00:30:00\" repeat=\"128\" />\n</event>\n"
    "<event type=\"dj\">\n<dj archive=\"1\">amy</dj>\n<calendar  starttime=\"00:00:00\" "
    "timeoffset=\"01:00:00\" />\n"
    "</event>\n"
    "</eventlist>\n";

// Gives each test a temporary folder, a captured log and a link record of its own, so files and
// log counts never mix between tests.
class CalendarFile : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return dir.file(name); }

    // Declared first and therefore destroyed last: the options stay in force while the other
    // members are torn down.
    playlistTest::optionScope options{""};
    testSupport::tempDir dir;
    testSupport::logCapture log;
    linkTrust links;
};

TEST_F(CalendarFile, SavesWhatItLoadedInTheFileFormAndReadsItBackEqual)
{
    // Two rounds are needed. The first turns the free forms of the source into the saved form; the
    // second shows that the saved form is stable, since loading and saving it again gives the same
    // bytes.
    writeFile(path("calendar.xml"), sourceFile);
    calendarManager first;
    ASSERT_TRUE(first.load(path("calendar.xml")));
    first.save(path("saved.xml"), links);
    EXPECT_EQ(readFile(path("saved.xml")), savedFile);

    calendarManager second;
    ASSERT_TRUE(second.load(path("saved.xml")));
    second.save(path("again.xml"), links);
    EXPECT_EQ(readFile(path("again.xml")), savedFile);
    // The listing holds ids too, so this also shows that both managers numbered their events
    // alike.
    EXPECT_EQ(first.eventListXML(), second.eventListXML());
}

TEST_F(CalendarFile, ListingAddsTheActiveFlagAndTheIdsGivenInFileOrder)
{
    // The active and id lines belong to the listing only; the saved form has neither, which is why
    // ids are given out again at each load.
    writeFile(path("calendar.xml"), sourceFile);
    calendarManager calendar;
    calendar.load(path("calendar.xml"));
    const std::string listing = calendar.eventListXML().toStdString();
    EXPECT_NE(
        listing.find("<event type=\"relay\">\n<relay priority=\"3\" url=\"http://127.0.0.1:8000/a?x=1&amp;"
                     "y=2\" />\n<active>0</active>\n<id>1</id>\n<calendar  starttime=\"12:00:00\" />\n"
                     "</event>\n"),
        std::string::npos)
        << listing;
    // The file has five events, numbered 1 to 5 in file order, so the event added next gets 6.
    EXPECT_NE(listing.find("<id>5</id>"), std::string::npos);
    // Ids go on from where the file left them.
    EXPECT_EQ(calendar.addRelayEvent({}, "http://h/x", ""), 6);
}

TEST_F(CalendarFile, ReloadingNumbersTheEventsOnFromTheNextId)
{
    writeFile(path("calendar.xml"), sourceFile);
    calendarManager calendar;
    calendar.load(path("calendar.xml"));
    // The second load replaces the events but does not restart the numbering: 1 to 5 are gone and
    // the same five events are now 6 to 10. An id held from before the reload therefore never
    // points at a different event.
    calendar.load(path("calendar.xml"));
    const auto states = calendar.eventStates();
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states.begin()->first, 6);
}

// One calendar file with something wrong in it, and what load has to make of it.
struct badFileCase
{
    const char* name;
    std::string content;
    // The events that are read, by their listing's kind elements.
    std::vector<std::string> kept;
    // The error line it logs ("" for none).
    std::string line;
    // The value load returns. Bad entries alone still give true; false means that the file could
    // not be read as XML at all.
    bool loads;
};

// Adds the parameter to the plain fixture, so the table cases share its folder and log.
class CalendarBadFiles : public CalendarFile, public ::testing::WithParamInterface<badFileCase>
{
};

// The URL goes in unescaped, so it must already be valid inside an XML attribute. The empty
// calendar element is needed: an event without one is refused.
std::string relayEvent(const std::string& url)
{
    return "<event type=\"relay\"><relay url=\"" + url + "\" /><calendar /></event>\n";
}

// Entry numbers in the log count from 0 and include refused entries, so the bad middle one of
// three is number 1. Types are case-sensitive: "Relay" is unknown. Where a good event follows the
// bad one, it must still be read. A file with another root element loads as an empty calendar
// without an error line.
const badFileCase badFiles[] = {
    {"EmptyFile", "", {}, "[CALENDARMGR] Could not load calendar file (", false},
    {"NotXml", "<eventlist><event>", {}, "[CALENDARMGR] Could not load calendar file (", false},
    {"SecondTypeUnknown",
     head + relayEvent("http://a/1") +
         "<event type=\"Relay\"><relay url=\"http://b\"/><calendar /></event>\n" + relayEvent("http://a/3") +
         "</eventlist>\n",
     {"http://a/1", "http://a/3"},
     "[CALENDARMGR] Bad entry type (Relay) for entry number 1",
     true},
    {"MissingCalendar",
     head + "<event type=\"relay\"><relay url=\"http://b\"/></event>\n" + relayEvent("http://a/2") +
         "</eventlist>",
     {"http://a/2"},
     "[CALENDARMGR] Bad entry. missing calendar node. Entry number 0",
     true},
    // An empty URL is one bad entry, not the end of the file.
    {"EmptyRelayUrl",
     head + relayEvent("http://a/1") + relayEvent("") + relayEvent("http://a/3") + "</eventlist>\n",
     {"http://a/1", "http://a/3"},
     "[CALENDARMGR] Bad entry. Relay url cannot be empty. Entry number 1",
     true},
    // A URL the relay could never fetch is refused at load, naming the entry.
    {"HttpsRelayUrl",
     head + relayEvent("http://a/1") + relayEvent("https://b:8000/live") + relayEvent("http://a/3") +
         "</eventlist>\n",
     {"http://a/1", "http://a/3"},
     "[CALENDARMGR] Bad entry. Url scheme https:// cannot be relayed (only http://): https://b:8000/live. "
     "Entry number 1",
     true},
    {"MissingKindElement",
     head + "<event type=\"dj\"><calendar /></event>\n" + relayEvent("http://a/2") + "</eventlist>",
     {"http://a/2"},
     "[CALENDARMGR] Bad entry. Missing dj subtag for entry number 0",
     true},
    {"EmptyDjName",
     head + "<event type=\"dj\"><dj> </dj><calendar /></event>\n</eventlist>",
     {},
     "[CALENDARMGR] Bad entry. dj name is empty for entry number 0",
     true},
    {"EmptyPlaylistName",
     head + "<event type=\"playlist\"><playlist/><calendar /></event>\n</eventlist>",
     {},
     "[CALENDARMGR] Bad entry. playlist is empty. Entry number 0",
     true},
    {"PeriodicWithoutPeriod",
     head + "<event type=\"relay\"><relay url=\"http://b\"/><calendar repeat=\"128\" /></event>\n" +
         relayEvent("http://a/2") + "</eventlist>",
     {"http://a/2"},
     "[CALENDARMGR] Bad entry. A time periodic event needs a period (starttime) above 00:00:00. Entry number "
     "0",
     true},
    // A time that does not fit is one bad entry, not the end of the start-up.
    {"DurationOutOfRange",
     head + "<event type=\"relay\"><relay url=\"http://b\"/><calendar duration=\"99999999:00:00\" /></event>\n" +
         relayEvent("http://a/2") + "</eventlist>",
     {"http://a/2"},
     "[CALENDARMGR] Bad entry. The duration 99999999:00:00 is out of range. Entry number 0",
     true},
    {"PeriodOutOfRange",
     head + relayEvent("http://a/1") +
         "<event type=\"relay\"><relay url=\"http://b\"/><calendar starttime=\"99999999:00:00\" "
         "repeat=\"128\" /></event>\n</eventlist>",
     {"http://a/1"},
     "[CALENDARMGR] Bad entry. The starttime 99999999:00:00 is out of range. Entry number 1",
     true},
    {"OtherRoot", "<?xml version=\"1.0\"?>\n<events>" + relayEvent("http://a/1") + "</events>", {}, "", true},
};

TEST_P(CalendarBadFiles, SkipOnlyWhatIsBad)
{
    const badFileCase& c = GetParam();
    writeFile(path("calendar.xml"), c.content);
    calendarManager calendar;
    // The checks go on after a failed load as well, since such a file must leave no events behind.
    EXPECT_EQ(calendar.load(path("calendar.xml")), c.loads);
    const std::string listing = calendar.eventListXML().toStdString();
    // The count and the search for each URL work together: the URLs show that the good events are
    // there, the count that nothing else was kept.
    EXPECT_EQ(calendar.eventStates().size(), c.kept.size()) << listing;
    for (const std::string& url : c.kept)
    {
        EXPECT_NE(listing.find("url=\"" + url + "\""), std::string::npos) << listing;
    }
    if (!c.line.empty())
    {
        // Exactly one line: an entry that is skipped must neither go unreported nor be reported
        // twice.
        EXPECT_EQ(playlistTest::logged(log, 'E', c.line), 1) << log.text();
    }
    else
    {
        // With no line expected, no calendar error at all may be logged, not merely a different
        // one.
        EXPECT_EQ(playlistTest::logged(log, 'E', "[CALENDARMGR]"), 0) << log.text();
    }
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CalendarBadFiles, ::testing::ValuesIn(badFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalendarFile, AFileThatFailedToLoadIsNeverWrittenOver)
{
    // The first event is complete, but the last tag is cut off. The file counts as a whole: the
    // intact event does not make it loadable.
    const std::string broken = head + relayEvent("http://a/1") + "<event type=\"dj\"><dj>bob</dj";
    writeFile(path("calendar.xml"), broken);
    calendarManager calendar;
    EXPECT_FALSE(calendar.load(path("calendar.xml")));
    // Gives the calendar something to write, so the save below is stopped by the failed load and
    // not by an empty calendar.
    calendar.addRelayEvent({}, "http://new", "");
    calendar.save(path("calendar.xml"), links);
    EXPECT_EQ(readFile(path("calendar.xml")), broken);
    // The refusal has to be logged, as the caller gets no other sign here that the events were not
    // stored.
    EXPECT_EQ(playlistTest::logged(log, 'E', "failed to load; it is kept as it is and not written"), 1);
    // Another file still takes the calendar.
    calendar.save(path("elsewhere.xml"), links);
    // The block is tied to the path that failed, not to the manager, so the calendar can still be
    // stored elsewhere.
    EXPECT_NE(readFile(path("elsewhere.xml")).find("http://new"), std::string::npos);
}

TEST_F(CalendarFile, AMissingFileLoadsNothingAndIsCreatedBySave)
{
    calendarManager calendar;
    // Load returns false here just as for a broken file, but the two must be told apart: there is
    // no content to protect, so the save below may create the file.
    EXPECT_FALSE(calendar.load(path("calendar.xml")));
    EXPECT_EQ(playlistTest::logged(log, 'E', ") could not open file."), 1);
    calendar.save(path("calendar.xml"), links);
    // A calendar without events is still a complete document, with its root element opened and
    // closed.
    EXPECT_EQ(readFile(path("calendar.xml")), head + "</eventlist>\n");
}

TEST_F(CalendarFile, SaveReplacesTheFileWholeAndKeepsItsMode)
{
    writeFile(path("calendar.xml"), sourceFile);
    ::chmod(path("calendar.xml").c_str(), 0640);
    calendarManager calendar;
    calendar.load(path("calendar.xml"));
    // Id 1 is the relay, the first event of the file and the only one whose saved text contains
    // "relay". The new text is thus shorter than the old.
    calendar.removeEvent(1);
    calendar.save(path("calendar.xml"), links);
    const std::string text = readFile(path("calendar.xml"));
    EXPECT_EQ(text.find("relay"), std::string::npos);
    // The closing tag with its line feed is 13 characters long, so it must be the very end.
    // Leftovers of the longer old text would follow it if the file were only written over from the
    // start.
    EXPECT_EQ(text.rfind("</eventlist>\n"), text.size() - 13);
    struct stat status
    {
    };
    ASSERT_EQ(::stat(path("calendar.xml").c_str(), &status), 0);
    // The mask leaves the permission bits and drops the file type. A replacement file created with
    // default permissions would fail here.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(CalendarFile, ASaveThatCannotBeMadeLogsAndChangesNothing)
{
    calendarManager calendar;
    calendar.addRelayEvent({}, "http://a", "");
    // Two different failures: here the parent folder does not exist, and below the path itself is
    // a folder. Neither throws; both only log.
    calendar.save(path("missing/calendar.xml"), links);
    std::filesystem::create_directory(path("folder.xml"));
    calendar.save(path("folder.xml"), links);
    // The line the calendar has always logged comes first, then which file
    // and why.
    const std::string lines[] = {
        "[CALENDARMGR] Could not open file. " + path("missing/calendar.xml") + " (" + path("missing") +
            " cannot be reached: No such file or directory)",
        "[CALENDARMGR] Could not open file. " + path("folder.xml"),
    };
    // The first text includes the reason, the second stops after the path, so the wording of the
    // reason is fixed for the missing folder only.
    for (const std::string& line : lines)
    {
        EXPECT_EQ(playlistTest::logged(log, 'E', line), 1) << line;
    }
    // Save does not create parent folders, so a mistyped path leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(path("folder.xml")));
}

// A link where the calendar file goes has the file it leads to saved, and
// stays a link; another user's file is never written, named directly or
// through a link.
TEST_F(CalendarFile, ASaveWritesALinksTargetButNeverAnotherUsersFile)
{
    // One calendar with one event serves all the saves below; what varies is only where the path
    // leads and who owns the file there.
    calendarManager calendar;
    calendar.addRelayEvent({}, "http://a", "");
    testSupport::tempDir elsewhere;
    writeFile(elsewhere.file("target.xml"), "<eventlist/>\n");
    std::filesystem::create_symlink(elsewhere.file("target.xml"), path("link.xml"));
    // Links are recorded before the save that goes through them, as save is handed this record
    // along with the path.
    links.recordAtStartUp(path("link.xml"));
    calendar.save(path("link.xml"), links);
    EXPECT_EQ(playlistTest::logged(log, 'E', "[CALENDARMGR]"), 0);
    // Replacing the path itself would have turned the link into a plain file and left the target
    // as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.xml")));
    EXPECT_NE(readFile(elsewhere.file("target.xml")).find("http://a"), std::string::npos);
    // The target's folder holds just the target, so no temporary file stays behind there either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()), {}), 1);

    // The link checks above have already run at this point; without root only the part about
    // ownership is skipped, and the skip is reported.
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    // Root could write this file whatever its permissions, so it is the owner check alone that
    // must stop the save.
    writeFile(path("theirs.xml"), "theirs\n");
    ASSERT_EQ(::chown(path("theirs.xml").c_str(), 65534, 65534), 0);
    calendar.save(path("theirs.xml"), links);
    EXPECT_EQ(playlistTest::logged(log, 'E', "[CALENDARMGR] Could not open file. " + path("theirs.xml") +
                                                 " (" + path("theirs.xml") + " belongs to another user)"),
              1);
    EXPECT_EQ(readFile(path("theirs.xml")), "theirs\n");
    std::filesystem::create_symlink(path("theirs.xml"), path("theirs-link.xml"));
    links.recordAtStartUp(path("theirs-link.xml"));
    calendar.save(path("theirs-link.xml"), links);
    // The line starts with the path that was asked for, and the reason names the file the link
    // leads to. Both are needed to find out which file is in the way.
    EXPECT_EQ(playlistTest::logged(log, 'E', "[CALENDARMGR] Could not open file. " + path("theirs-link.xml") +
                                                 " (" + path("theirs.xml") + " belongs to another user)"),
              1);
    EXPECT_EQ(readFile(path("theirs.xml")), "theirs\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path("theirs-link.xml")));
    // The three entries are link.xml, theirs.xml and theirs-link.xml, so the refused saves left no
    // temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

} // namespace

namespace
{

// A huge name from the file is kept whole in the calendar but reaches the
// log cut, and a type holding a CR and a C1 control reaches it escaped.
TEST_F(CalendarFile, NamesFromTheFileReachTheLogEscapedAndCut)
{
    // 5 MiB, or 5,242,880 bytes: far beyond any line the log may hold.
    const std::string hugeName = std::string(5 * 1024 * 1024, 'p');
    // The control characters are written as character references because an XML parser turns a
    // literal carriage return into a line feed, and the CR would never reach the type.
    writeFile(path("calendar.xml"), head + "<event type=\"playlist\"><playlist>" + hugeName +
                                        "</playlist><calendar /></event>\n"
                                        "<event type=\"n&#13;&#x9B;x\"><calendar /></event>\n</eventlist>\n");
    calendarManager calendar;
    ASSERT_TRUE(calendar.load(path("calendar.xml")));
    EXPECT_NE(calendar.eventListXML().toStdString().find(hugeName), std::string::npos);
    // Waits until the line about the second event is in the captured log, so the loop below does
    // not run over a log that lacks it.
    ASSERT_TRUE(log.waitFor("Bad entry type (n\\r\\u009Bx) for entry number 1"));
    std::size_t total = 0;
    for (const std::string& line : log.lines())
    {
        EXPECT_LE(line.size(), 1024u);
        // Neither cutting nor escaping may leave half a character at the end of a line.
        EXPECT_TRUE(isWellFormedUTF8(line)) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        total += line.size();
    }
    // The limit per line is not enough alone. Split into lines of 1024 bytes, the name would fill
    // 5120 of them, each passing the check above; the total of 16 KiB rules that out.
    EXPECT_LT(total, 16u * 1024);
}

} // namespace
