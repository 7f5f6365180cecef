// The calendar file: read at start-up, written at shutdown and on request.
#include "config/file/configFileWriter.h"
#include "control/calendar/calendarManager.h"
#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"
#include "runtime/xml/xmlNode.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace
{

void error(const uniString::utf8& text)
{
    processLog(makeErrorMessage("[CALENDARMGR] " + text));
}

// Looks at direct children only and returns the first match. The node stays owned by the tree, so
// the pointer is good only while the root lives.
const xmlNode* child(const xmlNode& node, const std::string& name)
{
    for (auto it = node.childrenBegin(); it != node.childrenEnd(); ++it)
    {
        if ((*it)->name() == name)
        {
            return it->get();
        }
    }
    return nullptr;
}

// Measures the file by seeking to its end, then reads it in one go. The size counts raw bytes,
// which is why load opens the file in binary mode. An empty file gives an empty string without an
// error here, and a short read throws instead of returning half a document.
std::string readWhole(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
    {
        throw std::runtime_error("could not seek to end of file.");
    }
    const long size = std::ftell(file);
    if (size == -1)
    {
        throw std::runtime_error("could not get file size.");
    }
    if (std::fseek(file, 0, SEEK_SET) != 0)
    {
        throw std::runtime_error("could not seek to beginning of file.");
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size())
    {
        throw std::runtime_error("error reading from file.");
    }
    return buffer;
}

} // namespace

bool calendarManager::load(const uniString::utf8& path)
{
    stackLock lock(m_lock);
    // The old events go before the file is opened, so a failed load does not bring them back. They
    // are dropped without being stopped.
    clear();
    bool opened = false;
    try
    {
        fileUtil::cFile file = fileUtil::fopen(path, "rb");
        if (!file)
        {
            throw std::runtime_error("could not open file.");
        }
        // Set between opening and reading, so the code after the handlers can tell a file that
        // would not open from one that opened but failed.
        opened = true;
        loadEvents(readWhole(file.get()));
        // Reading the file in full lifts the ban on saving, but only for this path; a ban on
        // another file stays.
        if (m_unsavablePath == path.toStdString())
        {
            m_unsavablePath.clear();
        }
        return true;
    }
    catch (const std::exception& e)
    {
        error("Could not load calendar file (" + path + ") " + e.what());
    }
    catch (...)
    {
        error("Could not load calendar file (" + path + ") due to an unknown exception");
    }
    // A file that is there but could not be read in full holds events this
    // run does not know; writing the calendar over it would lose them.
    if (opened)
    {
        // A file that could not be opened is not marked, so at a first start without a calendar
        // file save can still create one.
        m_unsavablePath = path.toStdString();
    }
    return false;
}

// Throws when the document as a whole does not parse. A faulty event is logged and skipped
// instead, and load still answers true.
void calendarManager::loadEvents(const std::string& document)
{
    const std::unique_ptr<const xmlNode> root = xmlNode::parse(document);
    if (!root)
    {
        throw std::runtime_error("xml parse failed");
    }
    // These pointers lead into the tree that root owns, so root has to outlive the loop.
    const std::vector<const xmlNode*> events = root->findAll("/eventlist/event");
    for (std::size_t n = 0; n < events.size(); ++n)
    {
        const xmlNode& event = *events[n];
        // Entry numbers in the log count from 0 and include skipped events, so the third event
        // element is always number 2.
        const std::string number = tos(n);
        const std::string type = event.attributeOr("type", "");
        const xmlNode* calendar = child(event, "calendar");
        if (calendar == nullptr)
        {
            error("Bad entry. missing calendar node. Entry number " + number);
            continue;
        }
        // All kinds share these texts. A missing attribute stays empty, and the add functions fill
        // in the defaults just as they do for API calls.
        calendarSchedule schedule;
        schedule.startdate = calendar->attributeOr("startdate", "");
        schedule.enddate = calendar->attributeOr("enddate", "");
        schedule.starttime = calendar->attributeOr("starttime", "");
        schedule.duration = calendar->attributeOr("duration", "");
        schedule.timeoffset = calendar->attributeOr("timeoffset", "");
        schedule.repeat = calendar->attributeOr("repeat", "");
        // One bad element is skipped with its line; the ones after it are
        // still read.
        try
        {
            if (type == "playlist")
            {
                const xmlNode* kind = child(event, "playlist");
                if (kind == nullptr)
                {
                    error("Bad entry. Missing playlist subtag for entry number " + number);
                    continue;
                }
                // The name is element text, so line breaks and indentation around it would
                // otherwise become part of the name, and checkText would refuse a line break.
                const std::string name = stripWhitespace(kind->text());
                if (name.empty())
                {
                    error("Bad entry. playlist is empty. Entry number " + number);
                    continue;
                }
                addPlaylistEventLocked(schedule, kind->attributeOr("loopatend", ""),
                                       kind->attributeOr("shuffle", ""), kind->attributeOr("priority", ""),
                                       uniString::utf8(name));
            }
            else if (type == "relay")
            {
                const xmlNode* kind = child(event, "relay");
                if (kind == nullptr)
                {
                    error("Bad entry. Missing relay subtag for entry number " + number);
                    continue;
                }
                // No check for an empty URL is needed here: addRelayEventLocked throws for it, and
                // the handler below logs the entry number.
                addRelayEventLocked(schedule, kind->attributeOr("url", ""),
                                    kind->attributeOr("priority", ""));
            }
            else if (type == "dj")
            {
                const xmlNode* kind = child(event, "dj");
                if (kind == nullptr)
                {
                    error("Bad entry. Missing dj subtag for entry number " + number);
                    continue;
                }
                const std::string name = stripWhitespace(kind->text());
                if (name.empty())
                {
                    error("Bad entry. dj name is empty for entry number " + number);
                    continue;
                }
                addDJEventLocked(schedule, kind->attributeOr("archive", ""), uniString::utf8(name));
            }
            else
            {
                error("Bad entry type (" + logSafeText(type) + ") for entry number " + number);
            }
        }
        catch (const std::runtime_error& e)
        {
            // Only std::runtime_error, the type the add functions throw for bad values, skips a
            // single entry. Another exception, such as std::bad_alloc, ends the whole load and
            // leaves the file marked as not to be written.
            error(std::string("Bad entry. ") + e.what() + ". Entry number " + number);
        }
    }
}

std::string calendarManager::save(const uniString::utf8& path, const linkTrust& links)
{
    stackLock lock(m_lock);
    try
    {
        // Compares the path texts as given, so load and save must be called with the same spelling
        // of the path for the ban to work.
        if (!m_unsavablePath.empty() && m_unsavablePath == path.toStdString())
        {
            throw std::runtime_error("Calendar file (" + m_unsavablePath +
                                     ") failed to load; it is kept as it is and not written");
        }
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n";
        // The map gives the events in id order, but the ids are not written. Events 2, 5 and 7
        // saved here become 1, 2 and 3 when a new process loads them, in the same order.
        for (const auto& [id, entry] : m_entries)
        {
            text += entry->toXML(true).toStdString();
        }
        text += "</eventlist>\n";
        const std::string file = path.toStdString();
        const std::string shown = fileUtil::shownPath(file);
        // The full text is built before the file is touched, so an exception from toXML leaves the
        // existing file as it was.
        return replaceFileAtomically(file, text, "Could not open file. " + shown,
                                     "I/O error writing to file " + shown, links);
    }
    catch (const std::exception& e)
    {
        error(e.what());
    }
    catch (...)
    {
        error("Unknown exception");
    }
    // Reached only after a failure has been logged; the empty string tells the caller that nothing
    // was saved.
    return {};
}
