/*
 * Runs the loop that brings queued title records to the server's title page. Each round first
 * repeats the last title if a reconnection asked for it, then takes a record that has fallen due,
 * keeps to the spacing between requests, and presents the record through waitToSend. A record that
 * could not be sent stays pending and is tried again until it is dropped or a newer due one
 * replaces it. The record and title delivered last are shared with other threads under m_lock, and
 * serve both to skip an unchanged title and to repeat one after a reconnection.
 */
#include "broadcast/calyxtone/calyxtoneMetadata.h"

#include "broadcast/broadcaster/serverConnect.h"
#include "broadcast/calyxtone/displayMetadataPattern.h"
#include "broadcast/calyxtone/titleUpdateRequest.h"
#include "config/access/config.h"
#include "metadata/filename/filenameMetadata.h"
#include "metadata/model/metadataText.h"
#include "runtime/logging/message.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"
#include "runtime/xml/xmlNode.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace
{
// Records later than this are dropped rather than sent.
constexpr std::int64_t staleSeconds = 300;

const char* const logTag = "[CALYXTONEMETADATA] ";

uniString::utf8 trimmed(const metadata& tags, const char* id)
{
    return stripWhitespace(tags.valueText(id));
}

// A DJ or an upstream sends the XML: its parse errors are its lines.
uniString::utf8 fromXml(const uniString::utf8& xml, const std::string& artistPath,
                        const std::string& albumPath, const std::string& titlePath, const char* kind,
                        const std::function<void(const Zelk_logger::message&, const std::string&)>& log)
{
    // The fixed part serves as the flood guard's kind, while the parser's own words go only into
    // the line, so differing parse errors still count as one kind.
    const std::string refusal = std::string("buildTitleUrlCould not parse ") + kind + " metadata";
    try
    {
        const auto root = xmlNode::parse(xml);
        return expandDisplayMetadataPattern(xmlNodeTextAt(root.get(), artistPath, ""),
                                            xmlNodeTextAt(root.get(), albumPath, ""),
                                            xmlNodeTextAt(root.get(), titlePath, ""), "", "");
    }
    catch (const std::exception& e)
    {
        log(makeErrorMessage(refusal + " " + e.what()), refusal);
    }
    catch (...)
    {
        log(makeErrorMessage(refusal + " due to unknown exception"), refusal);
    }
    // Text that does not parse gives an empty title instead of an exception, so waitToSend goes on
    // and does not retry the same record.
    return {};
}

} // namespace

calyxtoneMetadata::calyxtoneMetadata(const uniString::utf8& host, int port, const uniString::utf8& password)
    : calyxtoneMetadata(host, port, password, timing{})
{
}

calyxtoneMetadata::calyxtoneMetadata(const uniString::utf8& host, int port, const uniString::utf8& password,
                                     timing t)
    : m_host(host.toStdString()), m_port(port), m_password(password), m_timing(std::move(t))
{
}

void calyxtoneMetadata::queueMetadataRecord(const metadataRecord& record)
{
    m_queue.pushLatest(record);
}

metadataRecord calyxtoneMetadata::currentMetadata()
{
    stackLock guard(m_lock);
    return m_current;
}

std::pair<int, double> calyxtoneMetadata::metadataDelay()
{
    // The server puts a title into its listeners' streams where its source's
    // stream stands when the title arrives, and the stream sender holds
    // next to nothing outside the ring: only the correction is added.
    return {0, gConfig.calyxtonemetadatafudgefactor()};
}

std::int64_t calyxtoneMetadata::now() const
{
    return m_timing.now ? m_timing.now() : static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t calyxtoneMetadata::nowMilliseconds() const
{
    // A clock set through the timing counts whole seconds; scaling it here lets it drive the due
    // moments as well as the staleness check.
    if (m_timing.now)
    {
        return m_timing.now() * 1000;
    }
    return dueClockMilliseconds();
}

// Returns false only when quit was requested; a wake by a resend returns true like a full wait.
// The end is fixed at the start, so the short steps do not add up to a longer pause.
bool calyxtoneMetadata::pause(std::chrono::milliseconds length, bool wakeOnResend) const
{
    // Sleeps in short steps so that quit (and a resend, when asked) is seen soon.
    const auto end = std::chrono::steady_clock::now() + length;
    while (!quitRequested() && !(wakeOnResend && m_resend.load()))
    {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds::zero())
        {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return !quitRequested();
}

void calyxtoneMetadata::operator()()
{
    try
    {
        // A due record not yet presented: one the server refused, until it
        // is taken, given up, or a newer due one takes its place.
        std::optional<metadataRecord> pending;
        while (!quitRequested())
        {
            // The repeat goes before anything newer, as otherwise the older title could overwrite
            // a newer one on the server.
            if (!serviceResend())
            {
                // A failed resend has set m_resend again, so a pause that wakes on it would return
                // at once and the retries would follow without a wait.
                pause(m_timing.retry, false);
                continue;
            }
            metadataRecord due;
            if (m_queue.takeDue(nowMilliseconds(), due))
            {
                // The newer record starts with its own count of refusals; those of the title it
                // replaces must not shorten its tries.
                pending = due;
                m_recordRefusals = 0;
            }
            if (!pending)
            {
                waitForDue();
                continue;
            }
            // If the last request began 300 ms ago and the spacing is 1000 ms, 700 ms are left.
            // Rounding up keeps the pause from ending a fraction early, and going round the loop
            // again lets takeDue look for a newer record.
            if (const auto early = m_nextRequest - std::chrono::steady_clock::now();
                early > std::chrono::steady_clock::duration::zero())
            {
                // A newer title that falls due meanwhile takes this one's place.
                pause(std::min(m_timing.step, std::chrono::ceil<std::chrono::milliseconds>(early)), true);
                continue;
            }
            // True means the record is finished with, whether it was sent, already shown, stale or
            // dropped.
            if (waitToSend(*pending))
            {
                pending.reset();
            }
            else
            {
                pause(m_timing.retry, false);
            }
        }
    }
    catch (const std::exception& e)
    {
        logError(std::string("operator() - Fatal error ") + e.what());
    }
    catch (...)
    {
        logError("operator() - Fatal error unknown exception.");
    }
}

void calyxtoneMetadata::waitForDue()
{
    const std::int64_t next = m_queue.nextDue();
    // A negative due moment stands for an empty queue.
    if (next < 0)
    {
        m_queue.waitNotEmpty(static_cast<int>(m_timing.step.count()));
        return;
    }
    metadataRecord ahead;
    if (m_queue.peek(ahead))
    {
        stackLock guard(m_lock);
        m_current = ahead;
    }
    // Woken on time: a title a second late is a title of the wrong audio.
    const std::int64_t early = std::max<std::int64_t>(next - nowMilliseconds(), 1);
    pause(std::min(m_timing.step, std::chrono::milliseconds(early)), true);
}

bool calyxtoneMetadata::serviceResend()
{
    // The flag is cleared before the send, so a reconnection that happens during the send sets it
    // again and is not lost.
    if (!m_resend.exchange(false))
    {
        return true;
    }
    std::optional<metadataRecord> last;
    {
        stackLock guard(m_lock);
        last = m_lastDelivered;
    }
    // The request is used up here even when the stream is down. A caller must therefore call
    // setStreamUp(true) before resendLastTitle, or this thread may discard the request in between.
    if (!last || !m_streamUp.load())
    {
        return true;
    }
    try
    {
        logLine(makeInfoMessage(std::string(logTag) + "Sending metadata again after a reconnection"),
                "Sending metadata again after a reconnection");
        sendTitle(buildTitleUrl(*last));
        m_resendRefusals = 0;
        return true;
    }
    catch (const titleRefused& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
        // Only refusals are counted. Other failures, such as a server that cannot be reached, fall
        // through to the retry without a limit.
        if (refusedTooOften(m_resendRefusals, "the title sent again"))
        {
            return true;
        }
    }
    catch (const std::exception& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
    }
    catch (...)
    {
        logError("waitToSend - Unknown exception");
    }
    m_resend.store(true);
    return false;
}

// Leaves by exception whenever sending fails, and the handlers turn that into false (try again)
// or, after too many refusals, true (give up). What counts as delivered changes only through
// deliver, so a failed send leaves the earlier title in place.
bool calyxtoneMetadata::waitToSend(const metadataRecord& record)
{
    {
        stackLock guard(m_lock);
        m_current = record;
    }
    try
    {
        if (quitRequested())
        {
            return true;
        }
        // The due moment is in milliseconds and is cut to seconds: a record due at 1000000 ms is
        // still sent at second 1300 and dropped from second 1301 on.
        if (now() - metadataQueue::dueMilliseconds(record) / 1000 > staleSeconds)
        {
            logLine(makeWarningMessage(std::string(logTag) + "Dropped stale metadata"), "Dropped stale metadata");
            return true;
        }
        const uniString::utf8 title = displayTitle(record);
        std::optional<uniString::utf8> shown;
        {
            stackLock guard(m_lock);
            shown = m_lastDeliveredTitle;
        }
        // Before the first delivery shown is empty and equals no title, not even an empty one, so
        // the first title is sent whenever the stream is up.
        if (shown == title || !m_streamUp.load())
        {
            // Unchanged: the server shows it already. Without the stream,
            // the stream presents it once it is up.
            deliver(record, title);
            return true;
        }
        const std::string request = requestFor(title);
        logLine(makeInfoMessage(std::string(logTag) + "Sending metadata"), "Sending metadata");
        sendTitle(request);
        m_recordRefusals = 0;
        deliver(record, title);
        return true;
    }
    catch (const titleRefused& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
        if (refusedTooOften(m_recordRefusals, "the title"))
        {
            return true;
        }
    }
    catch (const std::exception& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
    }
    catch (...)
    {
        logError("waitToSend - Unknown exception");
    }
    return false;
}

std::string calyxtoneMetadata::titlePage() const
{
    return " (" + hostPort(m_host, m_port) + "/admin.cgi)";
}

// With the limit of 3, the first and second refusal return false; the third sets the count back to
// 0, logs the drop and returns true.
bool calyxtoneMetadata::refusedTooOften(int& count, const char* what)
{
    if (++count < refusedTriesBeforeDrop)
    {
        return false;
    }
    count = 0;
    logError(std::string("Dropped ") + what + " after " + std::to_string(refusedTriesBeforeDrop) +
             " refused tries");
    return true;
}

void calyxtoneMetadata::deliver(const metadataRecord& record, const uniString::utf8& title)
{
    // Both are set under one lock, so a reader never sees a record beside another record's title.
    stackLock guard(m_lock);
    m_lastDelivered = record;
    m_lastDeliveredTitle = title;
}

void calyxtoneMetadata::sendTitle(const std::string& request)
{
    // Set before the request, so that one that fails or throws also holds back the next, and the
    // spacing runs from start to start.
    m_nextRequest = std::chrono::steady_clock::now() + m_timing.spacing;
    sendTitleUpdate(m_host, m_port, request, m_timing.replyTimeout, &m_lines);
}

void calyxtoneMetadata::logLine(const Zelk_logger::message& line, const std::string& kind) const
{
    m_lines.log(line, logTag + kind, hostPort(m_host, m_port));
}

void calyxtoneMetadata::logError(const std::string& text) const
{
    m_lines.log(makeErrorMessage(logTag + text), lineKind(logTag + text), hostPort(m_host, m_port));
}

// Picks the title by the kind of record: either XML form first, then a plain title exactly as
// given, then the tags, and last the file name. Only the XML forms, the tags and the parsed file
// name go through the display pattern.
uniString::utf8 calyxtoneMetadata::displayTitle(const metadataRecord& record) const
{
    const auto log = [this](const Zelk_logger::message& line, const std::string& kind)
    { m_lines.log(line, kind, hostPort(m_host, m_port)); };
    if (record.metadataXml)
    {
        return fromXml(record.rawMetadata, "/metadata/song/artist", "/metadata/song/album",
                       "/metadata/song/name", "3901", log);
    }
    if (record.newMetadataXml)
    {
        return fromXml(record.rawMetadata, "/metadata/TPE1", "/metadata/TALB", "/metadata/TIT2", "3902", log);
    }
    if (record.plainTitle)
    {
        return record.text;
    }
    const metadata& tags = record.tags;
    // Tags without a title, or tags switched off in the configuration, send the record on to the
    // file name.
    if (!tags.titleMissing() && gConfig.usemetadata())
    {
        return expandDisplayMetadataPattern(trimmed(tags, "TPE1"), trimmed(tags, "TALB"),
                                            trimmed(tags, "TIT2"), trimmed(tags, "TYER"),
                                            trimmed(tags, "TCON"));
    }
    try
    {
        filenameMetadata fields;
        fields.setPattern(gConfig.metadatapattern());
        fields.parse(record.text);
        return expandDisplayMetadataPattern(fields["TPE1"], fields["TALB"], fields["TIT2"], fields["TYER"],
                                            fields["TCON"]);
    }
    catch (const std::exception& e)
    {
        log(makeErrorMessage(std::string("Failure converting filename to metadata ") + e.what()),
            "Failure converting filename to metadata");
    }
    // Reached only when the configured pattern could not be applied; the title then comes from the
    // name alone, so a bad pattern does not stop titles.
    return titleFromFileName(record.text);
}

std::string calyxtoneMetadata::buildTitleUrl(const metadataRecord& record) const
{
    return requestFor(displayTitle(record));
}

std::string calyxtoneMetadata::requestFor(const uniString::utf8& title) const
{
    logLine(makeInfoMessage(std::string(logTag) + "Metadata string [" + logSafeText(title.toStdString()) + "]"),
            "Metadata string");
    // Starts at the full size and is compared after the call: a title of 500 bytes with 400 kept
    // logs a cut, one kept whole logs nothing.
    std::size_t kept = title.size();
    const std::string request = titleUpdateRequest(m_password, title, &kept);
    if (kept < title.size())
    {
        logLine(makeWarningMessage(std::string(logTag) + "Title of " + std::to_string(title.size()) +
                                   " bytes cut to " + std::to_string(kept) + " for the title request"),
                "Title of N bytes cut");
    }
    return request;
}
