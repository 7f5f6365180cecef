// The VU image pushers with real loopback clients, read by the tests' own
// multipart reader.
#include "admin/vu/VUPush.h"

#include "tests/admin/multipartReader.h"
#include "tests/support/logCapture.h"
#include "tests/admin/vuTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// The tests compare this text whole with what the reader returns, so a change to the status line,
// the content type or the boundary in the pusher's reply has to be made here as well.
const std::string replyHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=zimbrolette\r\n";

class VUPushTest : public ::testing::Test
{
protected:
    // The folder goes in with its trailing slash and the suffix without a dot. The tests write
    // their images before calling this, and a test that needs a short stall limit passes its own.
    std::unique_ptr<VUPush> makePush(const std::string& type = "image/png",
                                     std::chrono::milliseconds stallLimit = VUPush::defaultStallLimit)
    {
        return std::make_unique<VUPush>(uniString::utf8(dir.path().string() + "/"), uniString::utf8("png"), type,
                                        stallLimit);
    }

    // Reads parts until one shows the image, at most a few dozen.
    static bool showsImage(vuTest::multipartReader& reader, const std::string& name)
    {
        // A level change may arrive behind parts that were already under way with the previous
        // image, so other images are skipped. The bound of 40 makes a level that never shows up
        // fail the test instead of looping for ever.
        for (int n = 0; n < 40; ++n)
        {
            const auto p = reader.next();
            if (!p)
            {
                return false;
            }
            // The name is cut at the first dot, so padded images match as well as short ones.
            if (vuTest::imageName(p->body) == name)
            {
                return true;
            }
        }
        return false;
    }

    // Both members outlive the locals of a test body, so the log capture and the image folder
    // still exist while a test's pusher is being destroyed.
    testSupport::logCapture log;
    testSupport::tempDir dir;
};

TEST_F(VUPushTest, EachChannelShowsTheImageOfItsLevel)
{
    vuTest::writeImages(dir, 10);
    auto push = makePush();
    vuTest::connection left = vuTest::connect();
    vuTest::connection right = vuTest::connect();
    // The pusher takes over the server end here. The client end stays with the connection object,
    // and the reader only borrows its descriptor, so the connection must stay in scope as long as
    // its reader.
    push->setLeftSocket(left.server);
    push->setRightSocket(right.server);
    vuTest::multipartReader leftReader(left.client.get());
    vuTest::multipartReader rightReader(right.client.get());
    ASSERT_EQ(leftReader.readHeader(), replyHeader);
    ASSERT_EQ(rightReader.readHeader(), replyHeader);

    struct row
    {
        int left;
        int right;
        const char* leftImage;
        const char* rightImage;
    };
    // With ten images the valid levels are 0 to 9. Level 50 is therefore pulled down to 9 and -4
    // up to 0, each channel on its own.
    const row rows[] = {
        {3, 7, "image-3", "image-7"},
        {0, 9, "image-0", "image-9"},
        {50, 102, "image-9", "image-9"}, // past the list: the last image
        {-4, 2, "image-0", "image-2"},   // negative: as 0
    };
    for (const row& r : rows)
    {
        push->setLevels(r.left, r.right, 0);
        EXPECT_TRUE(showsImage(leftReader, r.leftImage)) << r.left;
        EXPECT_TRUE(showsImage(rightReader, r.rightImage)) << r.right;
    }
    // The left level is still -4, so one more part must come without a new level being set, again
    // with image 0. Here the part header and the unpadded body are compared exactly.
    const auto p = leftReader.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->headers, "Content-Type: image/png\r\n");
    EXPECT_EQ(p->body, "image-0");
}

TEST_F(VUPushTest, ALongContentTypeStillFitsEveryPart)
{
    vuTest::writeImages(dir, 3);
    // The type is 406 characters long, 6 for the prefix and 400 for the filler, so the part's
    // header line takes 422 bytes with its name and line end.
    const std::string type = "image/" + std::string(400, 'x');
    auto push = makePush(type);
    // Setting the level before a client is attached means the very first part must already show
    // image 2, so no parts need skipping.
    push->setLevels(2, 2, 0);
    vuTest::connection left = vuTest::connect();
    push->setLeftSocket(left.server);
    vuTest::multipartReader reader(left.client.get());
    ASSERT_FALSE(reader.readHeader().empty());
    const auto p = reader.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->headers, "Content-Type: " + type + "\r\n");
    EXPECT_EQ(p->body, "image-2");
}

TEST_F(VUPushTest, ANewClientReplacesTheOldOneOfItsChannelOnly)
{
    vuTest::writeImages(dir, 4);
    auto push = makePush();
    vuTest::connection first = vuTest::connect();
    vuTest::connection right = vuTest::connect();
    push->setLeftSocket(first.server);
    push->setRightSocket(right.server);
    vuTest::multipartReader firstReader(first.client.get());
    vuTest::multipartReader rightReader(right.client.get());
    // Having read the header, the test knows that the first client was really being served before
    // the second one takes its place.
    ASSERT_FALSE(firstReader.readHeader().empty());

    vuTest::connection second = vuTest::connect();
    push->setLeftSocket(second.server);
    EXPECT_TRUE(firstReader.closed());
    vuTest::multipartReader secondReader(second.client.get());
    ASSERT_EQ(secondReader.readHeader(), replyHeader);
    EXPECT_TRUE(secondReader.next());
    ASSERT_FALSE(rightReader.readHeader().empty());
    EXPECT_TRUE(rightReader.next()) << "the right channel keeps its client";

    push->disconnectAll();
    EXPECT_TRUE(secondReader.closed());
    EXPECT_TRUE(rightReader.closed());
}

TEST_F(VUPushTest, TheImageListEndsAtTheFirstMissingOrUnreadableFile)
{
    struct row
    {
        const char* name;
        // The position in the list gives the number of a folder, while a file carries its number
        // in its own name. In the second row the empty entry at index 1 creates a folder called
        // vuimage_1.png.
        std::vector<std::string> files; // "" marks a folder in place of a file
        int level;
        const char* expected; // null: nothing is ever sent
    };
    const row rows[] = {
        {"gap after two", {"vuimage_0.png", "vuimage_1.png", "vuimage_3.png"}, 5, "image-1"},
        {"folder in place of the second", {"vuimage_0.png", "", "vuimage_2.png"}, 5, "image-0"},
        {"no first image", {"vuimage_1.png"}, 1, nullptr},
    };
    for (const row& r : rows)
    {
        // A fresh folder for each row keeps the files of one row from filling the gap of the next.
        testSupport::tempDir images;
        for (std::size_t i = 0; i < r.files.size(); ++i)
        {
            if (r.files[i].empty())
            {
                std::filesystem::create_directory(images.file("vuimage_" + std::to_string(i) + ".png"));
            }
            else
            {
                // The prefix "vuimage_" has 8 characters, so index 8 holds the digit: '3' - '0'
                // gives 3 and the file holds "image-3". This works for single-digit numbers only.
                testSupport::writeFile(images.file(r.files[i]),
                                       vuTest::image(unsigned(r.files[i][8] - '0')));
            }
        }
        VUPush push(uniString::utf8(images.path().string() + "/"), uniString::utf8("png"), "image/png");
        // Level 5 lies past the end of every list here, so the image shown is the last one loaded:
        // in the first row 0 and 1 load, 2 is missing, and the part shows image 1, never 3.
        push.setLevels(r.level, r.level, 0);
        vuTest::connection c = vuTest::connect();
        push.setLeftSocket(c.server);
        vuTest::multipartReader reader(c.client.get());
        if (r.expected == nullptr)
        {
            // With no images not even the reply header is sent, so the read has to run out its 1.5
            // seconds and come back empty.
            EXPECT_EQ(reader.readHeader(1500ms), "") << r.name;
            continue;
        }
        ASSERT_FALSE(reader.readHeader().empty()) << r.name;
        const auto p = reader.next();
        ASSERT_TRUE(p) << r.name;
        EXPECT_EQ(p->body, r.expected) << r.name;
    }
    log.lines(); // everything logged so far is written
    // Only the folder row logs this, once for left and once for right. A file that is simply
    // absent ends the list without the warning, or the count would be higher.
    EXPECT_EQ(log.count('W', "[VUPUSH] Bad file"), 2) << "once per channel";
    EXPECT_EQ(log.count('I', "[VUPUSH] 2 VU images loaded for left channel"), 1);
    EXPECT_EQ(log.count('I', "[VUPUSH] 0 VU images loaded for right channel"), 1);
}

TEST_F(VUPushTest, AVanishedClientIsForgottenAndTheNextOneServed)
{
    vuTest::writeImages(dir, 2);
    auto push = makePush();
    {
        // The inner scope ends the client's life while the pusher still holds the server end.
        vuTest::connection gone = vuTest::connect();
        push->setLeftSocket(gone.server);
        vuTest::multipartReader reader(gone.client.get());
        ASSERT_FALSE(reader.readHeader().empty());
    }
    // Waiting for the message makes sure the dead client has been noticed by itself, not merely
    // replaced by the next one.
    ASSERT_TRUE(log.waitFor("I [VUPUSH] Socket error"));
    vuTest::connection next = vuTest::connect();
    push->setLeftSocket(next.server);
    vuTest::multipartReader reader(next.client.get());
    ASSERT_FALSE(reader.readHeader().empty());
    EXPECT_TRUE(reader.next());
}

TEST_F(VUPushTest, AClientThatStopsReadingIsDroppedWhileTheLevelsGoOn)
{
    // Large images fill the socket buffers within a few parts.
    vuTest::writeImages(dir, 3, "png", 512 * 1024);
    auto push = makePush("image/png", 500ms);
    // The small receive buffer leaves little room for unread data, so sending to this client soon
    // blocks. Nothing reads from it until the loop is over.
    vuTest::connection stuck = vuTest::connect(4096);
    push->setLeftSocket(stuck.server);
    vuTest::connection reading = vuTest::connect();
    push->setRightSocket(reading.server);
    vuTest::multipartReader readingReader(reading.client.get());
    ASSERT_FALSE(readingReader.readHeader().empty());
    int parts = 0;
    bool dropped = false;
    // Each round changes the level and takes a part from the right client, which keeps that
    // channel moving while the left one is stuck. The loop ends at the drop message or after 400
    // rounds.
    for (int round = 0; round < 400 && !dropped; ++round)
    {
        push->setLevels(round % 3, round % 3, 0);
        if (readingReader.next())
        {
            ++parts;
        }
        dropped = log.countContaining("[VUPUSH] Client stopped reading and was dropped") > 0;
    }
    EXPECT_TRUE(dropped);
    EXPECT_GT(parts, 0);
    // Data sent before the drop may still be queued for this client, hence the long limit for
    // seeing the close.
    vuTest::multipartReader stuckReader(stuck.client.get());
    EXPECT_TRUE(stuckReader.closed(30s));
}

TEST_F(VUPushTest, ARestartLoadsTheImagesAgainAndDropsTheClients)
{
    vuTest::writeImages(dir, 2);
    auto push = makePush();
    // Level 5 is used on both sides of the restart: with two images it shows image 1, with six it
    // shows image 5, so the picture tells which list is loaded.
    push->setLevels(5, 5, 0);
    vuTest::connection before = vuTest::connect();
    push->setLeftSocket(before.server);
    vuTest::multipartReader beforeReader(before.client.get());
    ASSERT_FALSE(beforeReader.readHeader().empty());
    ASSERT_TRUE(showsImage(beforeReader, "image-1"));

    vuTest::writeImages(dir, 6);
    push->restart(uniString::utf8(dir.path().string() + "/"), uniString::utf8("png"), "image/png");
    EXPECT_TRUE(beforeReader.closed());
    // The level is set again so that the check does not depend on levels surviving a restart.
    push->setLevels(5, 5, 0);
    vuTest::connection after = vuTest::connect();
    push->setLeftSocket(after.server);
    vuTest::multipartReader afterReader(after.client.get());
    ASSERT_FALSE(afterReader.readHeader().empty());
    EXPECT_TRUE(showsImage(afterReader, "image-5"));
}

} // namespace
