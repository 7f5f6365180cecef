#pragma once
// The title sender of an ICY-style endpoint: takes the records the
// source-and-endpoint manager queues, waits for each one's due moment, and
// sends its display title to the server's title-update page. A title equal
// to the one the server has is not sent again, and a server is sent at most
// one title a second: of titles that change faster, the latest due is sent,
// so the server ends up with the last one given. Its lines, which a DJ, an upstream or the server
// can cause with every title, go through a flood guard.
// Threading: queueMetadataRecord, currentMetadata and resendLastTitle from
// any thread; operator() is the sender's own thread (Tthread).

#include "broadcast/broadcaster/metadataQueue.h"
#include "broadcast/broadcaster/metadataSink.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class calyxtoneMetadata : public metadataSink
{
public:
    // A title the server refuses (or resets, or leaves unanswered) this many
    // times in a row is dropped, so that it cannot hold back the ones after
    // it. A server that cannot be reached is waited for without a limit.
    static constexpr int refusedTriesBeforeDrop = 3;

    struct timing
    {
        // The wait between checks while the queue is empty or a record is
        // not yet due, and before a failed send is tried again.
        std::chrono::milliseconds step{1000};
        std::chrono::milliseconds retry{5000};
        // The server's time to accept and to answer each request.
        std::chrono::milliseconds replyTimeout{15000};
        // The least time between two title requests.
        std::chrono::milliseconds spacing{1000};
        // Seconds since the epoch; the wall clock unless a test sets it.
        std::function<std::int64_t()> now;
    };

    calyxtoneMetadata(const uniString::utf8& host, int port, const uniString::utf8& password);
    calyxtoneMetadata(const uniString::utf8& host, int port, const uniString::utf8& password, timing t);

    void queueMetadataRecord(const metadataRecord& record) override;
    metadataRecord currentMetadata() override;
    std::pair<int, double> metadataDelay() override;
    std::pair<int, double> bytesQueued() override { return {0, 0.0}; }

    // The server forgot the title with the source connection: present the
    // title delivered last once more, before anything newer.
    void resendLastTitle() { m_resend.store(true); }
    // Titles go to the server only while the endpoint's stream is up there;
    // one that falls due meanwhile is kept as the title to present once it
    // is. Up when the sender is made, for a sender without a stream.
    void setStreamUp(bool up) { m_streamUp.store(up); }

    void operator()();

    // The title-update request for a record (its display title, escaped).
    std::string buildTitleUrl(const metadataRecord& record) const;
    // The display title alone.
    uniString::utf8 displayTitle(const metadataRecord& record) const;

private:
    // Presents a due record: sent, or dropped (stale, unchanged, refused too
    // often); false when it is to be tried again.
    bool waitToSend(const metadataRecord& record);
    // Waits for the next record to fall due, making the one ahead current.
    void waitForDue();
    // " (host:port/admin.cgi)", naming the title page in an error line.
    std::string titlePage() const;
    // Counts one refusal of what `count` counts; true once the title is to
    // be dropped (the count then starts again).
    bool refusedTooOften(int& count, const char* what);
    void sendTitle(const std::string& request);
    // Sends the last delivered title when a resend was asked for; false when
    // that failed (the request stays).
    bool serviceResend();
    void deliver(const metadataRecord& record, const uniString::utf8& title);
    std::int64_t now() const;
    std::int64_t nowMilliseconds() const;
    bool pause(std::chrono::milliseconds length, bool wakeOnResend) const;
    // The request for a display title, with its "Metadata string" line.
    std::string requestFor(const uniString::utf8& title) const;
    // A line through the flood guard, as one of `kind` (a fixed text after the tag).
    void logLine(const Zelk_logger::message& line, const std::string& kind) const;
    void logError(const std::string& text) const;

    metadataRecord m_current;
    Zelk_namespace::mutex m_lock;
    metadataQueue m_queue;
    std::string m_host;
    int m_port;
    uniString::utf8 m_password;
    timing m_timing;
    std::optional<metadataRecord> m_lastDelivered;
    // The display title of m_lastDelivered: what the server shows.
    std::optional<uniString::utf8> m_lastDeliveredTitle;
    std::atomic<bool> m_resend{false};
    std::atomic<bool> m_streamUp{true};
    int m_recordRefusals = 0;
    int m_resendRefusals = 0;
    // No title request goes before this; the sender's thread.
    std::chrono::steady_clock::time_point m_nextRequest{};
    // Declared last: its destructor writes its counts while the rest stands.
    mutable logFloodGuard m_lines;
};
