/*
 * Runs the comment editor on Ogg Vorbis streams that lie in memory, with two callbacks standing in
 * for fread and fwrite. A test encodes a stream, passes it through edit (open, change the
 * comments, write) and compares packets, pages and decoded samples of the result with the input.
 * Refusals go through openError instead, which returns the editor's error text. The order of calls
 * is fixed: a state is made, opened on its input, asked for its comments, and written once these
 * have been changed. Packets are picked by stream serial, 1234 for the Vorbis stream under test.
 */
#include "metadata/vorbis/commentEditor.h"

#include "tests/metadata/oggTestFiles.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace
{

// The bytes and how far they have been read; position never passes data.size(), because readMemory
// advances it only by what is left.
struct memoryInput
{
    std::string data;
    std::size_t position = 0;
};

// Follows the contract of fread: the result counts whole items, not bytes, and 0 means the end.
// The division needs a size of at least 1.
std::size_t readMemory(void* buffer, std::size_t size, std::size_t count, void* handle)
{
    auto& input = *static_cast<memoryInput*>(handle);
    // With 100 bytes left, a request for 4096 items of size 1 copies 100 and returns 100; the next
    // one copies nothing and returns 0.
    const std::size_t bytes = std::min(size * count, input.data.size() - input.position);
    std::memcpy(buffer, input.data.data() + input.position, bytes);
    input.position += bytes;
    return bytes / size;
}

// Takes at most limit bytes in all, like a disk that fills up.
struct memoryOutput
{
    std::string data;
    // The default sets no limit in practice; a test that wants a failure must lower it before the
    // first write, as writeMemory subtracts the bytes already held from it.
    std::size_t limit = std::numeric_limits<std::size_t>::max();
};

// Follows the contract of fwrite: a count below the requested one is how the caller learns of a
// failed write.
std::size_t writeMemory(const void* buffer, std::size_t size, std::size_t count, void* handle)
{
    auto& output = *static_cast<memoryOutput*>(handle);
    // The part that still fits is stored, so the output ends exactly at limit. The subtraction
    // cannot wrap around, because data never grows beyond limit.
    const std::size_t bytes = std::min(size * count, output.limit - output.data.size());
    output.data.append(static_cast<const char*>(buffer), bytes);
    return bytes / size;
}

using commentChange = std::function<void(vorbis_comment*)>;

// Default for edit, so that a test can have a stream rewritten with its comments untouched.
void noChange(vorbis_comment*) {}

class commentEditorTest : public ::testing::Test
{
protected:
    // Runs the editor over the bytes; the result is what it wrote.
    std::string edit(const std::string& bytes, const commentChange& change = noChange)
    {
        // The checks in edit are EXPECT and not ASSERT, because the fatal form returns without a
        // value and so compiles only in void functions.
        commentEditorHandle state = vcedit_createState();
        memoryInput input{bytes};
        EXPECT_EQ(vcedit_openWithCallbacks(*state, &input, readMemory, writeMemory), 0)
            << vcedit_lastError(*state);
        // The output handle is given to vcedit_write alone; opening gets the write callback but
        // nothing to write to.
        memoryOutput output;
        // After a failed open there are no comments; the write is then left out and the caller
        // gets an empty string next to the failure already reported.
        if (vorbis_comment* comments = vcedit_getComments(*state))
        {
            change(comments);
            EXPECT_EQ(vcedit_write(*state, &output), 0) << vcedit_lastError(*state);
        }
        return output.data;
    }

    // The text with which opening fails, or null when it succeeds.
    static std::string openError(const std::string& bytes)
    {
        commentEditorHandle state = vcedit_createState();
        memoryInput input{bytes};
        // A success yields the text "opened", which matches none of the expected errors, so a
        // wrongly accepted input shows up in the comparison.
        if (vcedit_openWithCallbacks(*state, &input, readMemory, writeMemory) == 0)
            return "opened";
        EXPECT_EQ(vcedit_getComments(*state), nullptr);
        // The text is copied into the returned string before state is destroyed at the end of the
        // function.
        return vcedit_lastError(*state);
    }

    // The decoder reads from a path, so the bytes go through a file in dir; name keeps the edited
    // and the original stream of one test apart.
    oggTest::decoded decode(const std::string& bytes, const std::string& name)
    {
        const std::string path = dir.file(name);
        testSupport::writeFile(path, bytes);
        return oggTest::decodeVorbis(path);
    }

    testSupport::tempDir dir;
};

// A running alphabet instead of one repeated letter makes lost or swapped pieces visible: 255 % 26
// is 21, so dropping one full Ogg segment shifts all later letters by 21.
std::string largeValue(std::size_t length)
{
    std::string value;
    for (std::size_t i = 0; i < length; ++i)
        value += static_cast<char>('a' + i % 26);
    return value;
}

TEST_F(commentEditorTest, UnchangedBlockGivesTheSamePacketsInTheSameOrder)
{
    const std::string original = oggTest::encodeVorbis({{"TITLE=Song", "ARTIST=Someone"}});
    const std::string edited = edit(original);
    const auto before = oggTest::packetsOf(original, 1234);
    const auto after = oggTest::packetsOf(edited, 1234);
    // Must stop the test on a mismatch, as the loop indexes both lists with the same i.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].bytes, before[i].bytes) << "packet " << i;
    EXPECT_EQ(decode(edited, "edited.ogg").samples, decode(original, "original.ogg").samples);
}

// One comment added to a list of existing ones; name becomes the end of the test's name, where
// googletest takes only letters, digits and underscores.
struct addedCommentCase
{
    const char* name;
    std::vector<std::string> existing;
    std::string added;
};

class addedComment : public commentEditorTest, public ::testing::WithParamInterface<addedCommentCase>
{
};

// The largest packet that fits on one page: 255 segments of 255 bytes.
constexpr std::size_t onePage = 255 * 255;

TEST_P(addedComment, GrowsOnlyTheCommentHeaderAndKeepsTheAudio)
{
    const addedCommentCase& c = GetParam();
    const std::string original = oggTest::encodeVorbis({c.existing});
    const std::string edited =
        edit(original, [&](vorbis_comment* comments) { vorbis_comment_add(comments, c.added.c_str()); });

    const auto before = oggTest::packetsOf(original, 1234);
    const auto after = oggTest::packetsOf(edited, 1234);
    ASSERT_EQ(after.size(), before.size());
    // An entry in the comment header is a 4-byte length followed by the text.
    // "REPLAYGAIN_TRACK_GAIN=-3.1 db" has 29 characters, so the packet must grow by 33 bytes.
    EXPECT_EQ(after[1].bytes.size(), before[1].bytes.size() + 4 + c.added.size());
    EXPECT_EQ(after[0].bytes, before[0].bytes);
    // Packet 0 identifies the stream and packet 1 holds the comments; from 2 on come the setup
    // header and the audio, which must not change.
    for (std::size_t i = 2; i < before.size(); ++i)
        EXPECT_EQ(after[i].bytes, before[i].bytes) << "packet " << i;
    // The last granule position tells a decoder how many samples the stream has, so a different
    // value would lengthen or cut the end.
    EXPECT_EQ(oggTest::pagesOf(edited).back().granule, oggTest::pagesOf(original).back().granule);

    const oggTest::decoded was = decode(original, "original.ogg");
    const oggTest::decoded now = decode(edited, "edited.ogg");
    std::vector<std::string> expected = c.existing;
    expected.push_back(c.added);
    EXPECT_EQ(now.comments, expected);
    EXPECT_EQ(now.vendor, was.vendor);
    // Without this, two decodes that both gave no samples would count as equal below.
    EXPECT_FALSE(was.samples.empty());
    EXPECT_EQ(now.samples, was.samples);
}

// A page holds at most 65025 bytes of packet data. The lyrics value of 70025 bytes needs a second
// page before the edit; the added value of 130050 bytes, with its key, no longer fits on two, so
// the header gains pages and the later ones move back.
INSTANTIATE_TEST_SUITE_P(
    commentEditor, addedComment,
    ::testing::Values(addedCommentCase{"small", {"TITLE=Song"}, "REPLAYGAIN_TRACK_GAIN=-3.1 db"},
                      addedCommentCase{"empty", {}, "TITLE=First"},
                      addedCommentCase{"headerAlreadySpansPages",
                                       {"TITLE=Song", "LYRICS=" + largeValue(onePage + 5000)},
                                       "REPLAYGAIN_TRACK_GAIN=1.5 db"},
                      addedCommentCase{
                          "addedCommentSpansPages", {"TITLE=Song"}, "COMMENT=" + largeValue(2 * onePage)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(commentEditorTest, RepagedAudioGetsTheGranulePositionsOfItsPackets)
{
    // One packet per page gives every packet's true granule position; the
    // large pages of the input make the editor close pages on packets that
    // had none.
    const auto truth = oggTest::packetsOf(oggTest::encodeVorbis({{}, 1234, 44100, 2, 44100, 1}), 1234);
    // Only the last argument differs from the truth stream, so packets correspond one to one while
    // the pages are larger.
    const std::string original = oggTest::encodeVorbis({{}, 1234, 44100, 2, 44100, 40});
    const auto input = oggTest::packetsOf(original, 1234);
    const std::string edited = edit(original);
    const auto output = oggTest::packetsOf(edited, 1234);
    ASSERT_EQ(output.size(), truth.size());
    ASSERT_EQ(input.size(), truth.size());
    // Becomes true once the output states a position for a packet that had none in the input,
    // which means that the editor worked it out itself.
    bool computed = false;
    // Starts after the three header packets, which carry no audio.
    for (std::size_t i = 3; i < output.size(); ++i)
    {
        // -1 marks a packet that does not close a page, so there is no position to compare.
        if (output[i].granule == -1)
            continue;
        EXPECT_EQ(output[i].granule, truth[i].granule) << "packet " << i;
        computed = computed || input[i].granule == -1;
    }
    // Guards the test itself: if the page breaks had stayed as they were, the loop would pass on
    // copied positions alone.
    EXPECT_TRUE(computed);
    EXPECT_EQ(decode(edited, "edited.ogg").samples, decode(original, "original.ogg").samples);
}

TEST_F(commentEditorTest, ChainedStreamAfterTheFirstIsCopiedByteForByte)
{
    const std::string first = oggTest::encodeVorbis({{"TITLE=One"}, 1234});
    const std::string second = oggTest::encodeVorbis({{"TITLE=Two"}, 5678, 44100 / 4});
    const std::string edited = edit(first + second, [](vorbis_comment* comments)
                                    { vorbis_comment_add_tag(comments, "REPLAYGAIN_TRACK_GAIN", "2 db"); });
    // Keeps the unsigned differences below from wrapping around, which would make substr throw.
    ASSERT_GT(edited.size(), second.size());
    // Equality with the unedited second stream also shows that the gain went into the first stream
    // only.
    EXPECT_EQ(edited.substr(edited.size() - second.size()), second);
    // Cuts off the second stream and takes packet 1 of the first, its comment header.
    const auto comment =
        oggTest::packetsOf(edited.substr(0, edited.size() - second.size()), 1234).at(1).bytes;
    EXPECT_NE(comment.find("REPLAYGAIN_TRACK_GAIN=2 db"), std::string::npos);
}

struct multiplexCase
{
    const char* name;
    bool foreignFirst;
};

class multiplexed : public commentEditorTest, public ::testing::WithParamInterface<multiplexCase>
{
};

TEST_P(multiplexed, PagesOfTheOtherStreamAreKeptInOrder)
{
    const auto vorbis = oggTest::pagesOf(oggTest::encodeVorbis({{"TITLE=Song"}, 1234, 44100 * 2}));
    const auto foreign = oggTest::foreignStream(99, 6);
    // Foreign page k, for k from 1, goes in after Vorbis page k. Strictly more Vorbis pages give
    // each one a place and leave at least one Vorbis page behind the last of them.
    ASSERT_GT(vorbis.size(), foreign.size());
    // Beginning pages first, then one foreign page after each of the
    // following Vorbis pages.
    std::vector<oggTest::page> mixed;
    // Ogg wants the beginning pages of multiplexed streams ahead of all other pages; which of the
    // two comes first is free, so both orders are tried.
    if (GetParam().foreignFirst)
        mixed = {foreign[0], vorbis[0]};
    else
        mixed = {vorbis[0], foreign[0]};
    std::size_t next = 1;
    for (std::size_t i = 1; i < vorbis.size(); ++i)
    {
        mixed.push_back(vorbis[i]);
        if (next < foreign.size())
            mixed.push_back(foreign[next++]);
    }
    ASSERT_EQ(next, foreign.size());

    const std::string edited = edit(oggTest::joinPages(mixed), [](vorbis_comment* comments)
                                    { vorbis_comment_add_tag(comments, "REPLAYGAIN_TRACK_GAIN", "-1 db"); });
    const auto pages = oggTest::pagesOf(edited);
    std::vector<std::string> foreignOut;
    // Stays 0 if no Vorbis page carries the end mark; the position check below then fails, as no
    // index is less than 0.
    std::size_t vorbisEnd = 0;
    bool beginningsDone = false;
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        if (pages[i].beginning)
            EXPECT_FALSE(beginningsDone) << "beginning page after the stream started, page " << i;
        else
            beginningsDone = true;
        // The end mark of the foreign stream is passed over here, so vorbisEnd can only come from
        // the Vorbis pages.
        if (pages[i].serial == 99)
            foreignOut.push_back(pages[i].bytes);
        else if (pages[i].end)
            vorbisEnd = i;
    }
    std::vector<std::string> foreignIn;
    for (const auto& p : foreign)
        foreignIn.push_back(p.bytes);
    // Whole pages are compared, header included, so even renumbering a foreign page would fail.
    EXPECT_EQ(foreignOut, foreignIn);
    // The foreign pages stay among the audio pages instead of trailing them.
    EXPECT_LT(std::find_if(pages.begin(), pages.end(),
                           [&](const oggTest::page& p) { return p.bytes == foreign[1].bytes; }) -
                  pages.begin(),
              static_cast<std::ptrdiff_t>(vorbisEnd));
    const auto before = oggTest::packetsOf(oggTest::joinPages(vorbis), 1234);
    const auto after = oggTest::packetsOf(edited, 1234);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 2; i < before.size(); ++i)
        EXPECT_EQ(after[i].bytes, before[i].bytes) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(commentEditor, multiplexed,
                         ::testing::Values(multiplexCase{"foreignBeginsFirst", true},
                                           multiplexCase{"vorbisBeginsFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Drops one whole page and leaves the others as they are, which opens a gap in the page numbering.
// The index must be that of an existing page.
std::string withoutPage(const std::string& bytes, std::size_t index)
{
    auto pages = oggTest::pagesOf(bytes);
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(index));
    return oggTest::joinPages(pages);
}

// Cuts on a page boundary, so that the input ends early without a damaged page; count must not
// exceed the number of pages.
std::string firstPages(const std::string& bytes, std::size_t count)
{
    auto pages = oggTest::pagesOf(bytes);
    pages.resize(count);
    return oggTest::joinPages(pages);
}

struct openErrorCase
{
    const char* name;
    // A function, so that the stream is encoded when its test runs and not while the tests are
    // being registered.
    std::function<std::string()> input;
    std::string error;
};

class openErrors : public commentEditorTest, public ::testing::WithParamInterface<openErrorCase>
{
};

TEST_P(openErrors, AreRefusedWithTheirText)
{
    EXPECT_EQ(openError(GetParam().input()), GetParam().error);
}

// The comment entry has 65132 bytes and overflows a page, so page 1 holds only the start of the
// comment header. Keeping two pages cuts the header short; removing page 1 leaves a continuation
// without its start.
std::string largeCommentFile()
{
    return oggTest::encodeVorbis({{"LYRICS=" + largeValue(onePage + 100)}});
}

// Junk gives one of two errors depending on its length: 100 bytes run out while the search for a
// page is still going on, whereas 45056 bytes are enough for it to give up.
INSTANTIATE_TEST_SUITE_P(
    commentEditor, openErrors,
    ::testing::Values(
        openErrorCase{"empty", [] { return std::string(); }, "Input truncated or empty."},
        openErrorCase{"shortJunk", [] { return std::string(100, 'x'); }, "Input truncated or empty."},
        openErrorCase{"elevenPiecesOfJunk", [] { return std::string(11 * 4096, '\0'); },
                      "Input is not an Ogg bitstream."},
        openErrorCase{"otherCodecOnly", [] { return oggTest::joinPages(oggTest::foreignStream(7, 3)); },
                      "Ogg bitstream does not contain a supported data-type."},
        openErrorCase{"noBeginningPage", [] { return withoutPage(oggTest::encodeVorbis({}), 0); },
                      "First page of Ogg bitstream does not begin a stream."},
        openErrorCase{"onlyTheBeginningPage", [] { return firstPages(oggTest::encodeVorbis({}), 1); },
                      "EOF before recognised stream."},
        openErrorCase{"headersCut", [] { return firstPages(largeCommentFile(), 2); },
                      "EOF before end of Vorbis headers."},
        openErrorCase{"gapInHeaders", [] { return withoutPage(largeCommentFile(), 1); },
                      "Corrupt secondary header."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(commentEditorTest, JunkBeforeTheFirstPageIsSkipped)
{
    const std::string original = oggTest::encodeVorbis({{"TITLE=Song"}});
    // The output is parsed from its first byte, and only the number of packets is compared.
    const std::string edited = edit(std::string(300, 'j') + original);
    EXPECT_EQ(oggTest::packetsOf(edited, 1234).size(), oggTest::packetsOf(original, 1234).size());
}

TEST_F(commentEditorTest, ShortWriteFailsWhereverItHappens)
{
    const std::string original = oggTest::encodeVorbis({{"TITLE=Song"}});
    // The size of a complete output, from which the limits are derived: nothing fits, the first
    // page breaks off, half fits, and all but the last byte fits, so that the very last write must
    // be checked as well.
    const std::size_t full = edit(original).size();
    for (std::size_t limit : {std::size_t{0}, std::size_t{30}, full / 2, full - 1})
    {
        // Each limit needs a fresh state and input, since the round before has consumed both.
        commentEditorHandle state = vcedit_createState();
        memoryInput input{original};
        ASSERT_EQ(vcedit_openWithCallbacks(*state, &input, readMemory, writeMemory), 0);
        memoryOutput output;
        output.limit = limit;
        EXPECT_EQ(vcedit_write(*state, &output), -1) << "limit " << limit;
        EXPECT_STREQ(vcedit_lastError(*state),
                     "Error writing stream to output. Output stream may be corrupted or truncated.");
    }
}

TEST_F(commentEditorTest, StateWithoutAStreamHasNoCommentsAndDoesNotWrite)
{
    commentEditorHandle state = vcedit_createState();
    EXPECT_EQ(vcedit_getComments(*state), nullptr);
    // Has to come before the write: asking a fresh state for its comments gives null without
    // recording an error.
    EXPECT_EQ(vcedit_lastError(*state), nullptr);
    memoryOutput output;
    EXPECT_EQ(vcedit_write(*state, &output), -1);
    EXPECT_TRUE(output.data.empty());
    // Destroying takes the handle over, hence the move; a null handle is accepted too, as the next
    // call shows.
    vcedit_destroyState(std::move(state));
    vcedit_destroyState(nullptr);
}

} // namespace
