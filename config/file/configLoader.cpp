/*
 * Loads the configuration in layers, the later ones laid over the earlier: defaults, the main file
 * with its includes, the inherited config, then the values kept by keepPendingForNextLoad.
 * parseFile and parseLine call each other to follow includes, and m_filesBeingRead and the depth
 * bound that recursion. A bad line does not end the load; its message goes to m_loadMessages.
 * Relative paths are resolved against the daemon's start folder, while m_pathsAsWritten remembers
 * how they were spelled. loadConfigFile holds m_lock from start to end, and the steps it calls run
 * under it.
 */
#include "config/access/config.h"

#include "config/file/configLineReader.h"
#include "config/options/optionRules.h"
#include "config/options/ownPorts.h"
#include "runtime/files/fileUtil.h"
#include "runtime/service/serviceMain.h"
#include "runtime/text/stringUtil.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{

// The options whose values are paths: backslashes become slashes.
const std::set<uniString::utf8> pathOptions = {
    "calendarfile",     "flashpolicyfile",  "logfile",          "inheritconfig",    "include",
    "serverbackupfile", "serverintrofile",  "playlistfile",     "playlists",        "archive",
    "playlistfilename", "playlistfilepath", "replaygaintmpdir", "vuimagedirectory",
};

// The options whose relative paths a daemon reads against the folder it was
// started in, since it runs in "/" (given values and defaults alike).
const std::set<uniString::utf8> startRelativeOptions = {
    "calendarfile",    "flashpolicyfile", "logfile",      "inheritconfig", "include",
    "serverbackupfile", "serverintrofile", "playlistfile", "playlists",     "archive",
    "playlistfilepath", "replaygaintmpdir", "vuimagedirectory", "djbroadcasts",
};

bool equalsIgnoreCase(const uniString::utf8& a, const char* b);

// The two parts are joined as they are, so the start folder has to end in a slash: "/srv/radio/"
// and "logs/a.log" give "/srv/radio/logs/a.log". "none" passes unchanged because settleFileLogging
// looks for that word in logfile.
uniString::utf8 fromStartFolder(const uniString::utf8& path)
{
    if (daemonStartFolder.empty() || path.empty() || path[0] == '/' || equalsIgnoreCase(path, "none"))
    {
        return path;
    }
    return daemonStartFolder + path;
}

// A name that stays the same however the file is reached, for cycle checks.
std::string canonicalName(const uniString::utf8& path)
{
    const std::string name = path.toStdString();
    // realpath allocates its result with malloc, hence std::free as the deleter. It returns null
    // for a path it cannot resolve, such as a missing file, and the name then stands as given.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : name;
}

bool equalsIgnoreCase(const uniString::utf8& a, const char* b)
{
    return toLower(a) == toLower(uniString::utf8(b));
}

// Why a value read from the file became the value stored, for the warning.
std::string howValueWasTaken(optionKind kind, const uniString::utf8& taken, const uniString::utf8& text)
{
    const std::string shown = "\"" + text.toStdString() + "\"";
    if (kind == optionKind::flag)
    {
        return taken == "1"
                   ? "a flag is on when its text begins with a whole number other than 0, as " + shown +
                         " does"
                   : "a flag is on only when its text begins with a whole number other than 0, and " + shown +
                         " does not";
    }
    return std::string("only the ") + (kind == optionKind::real ? "number" : "whole number") +
           " at the start of " + shown + " counts";
}

} // namespace

uniString::utf8 config::startRelativeLocked(const uniString::utf8& option, const uniString::utf8& path)
{
    const uniString::utf8 resolved = fromStartFolder(path);
    if (resolved != path)
    {
        // Keyed by the resolved path, so that asWrittenLocked can get from a stored value back to
        // the text it came from. A path that needed no change gets no entry.
        m_pathsAsWritten[option].emplace(resolved, path);
    }
    return resolved;
}

// Undoes startRelativeLocked when the config text is written, so that a rewritten file keeps
// "logs/a.log" without the folder of this start.
uniString::utf8 config::asWrittenLocked(const uniString::utf8& option, const uniString::utf8& value) const
{
    const auto paths = m_pathsAsWritten.find(option);
    if (paths == m_pathsAsWritten.end())
    {
        return value;
    }
    const auto written = paths->second.find(value);
    return written == paths->second.end() ? value : written->second;
}

bool config::loadConfigFile(const uniString::utf8& path)
{
    stackLock guard(m_lock);
    m_configFilePath.assign(1, path);
    m_links.recordAtStartUp(path.toStdString());
    loadInstallationDefaults(path);
    // From the table's default at every load: after a restart the default
    // already holds the start folder, and read from there it would no longer
    // be known as the default the operator never wrote.
    for (const uniString::utf8& name : startRelativeOptions)
    {
        const auto found = m_options.find(name);
        if (found != m_options.end())
        {
            std::unique_lock<std::shared_mutex> values(m_valueLock);
            found->second.storage->setDefaultFromText(
                startRelativeLocked(name, found->second.storage->tableDefaultToString()));
        }
    }
    const bool opened = parseFile(path, true, 0);
    // Has to follow parseFile, since the main file is what names the inherited config, and to
    // precede the kept values, so that those win over both files.
    if (!inheritconfig().empty())
    {
        applyInheritedConfig();
    }
    applyValuesKeptForThisLoad();
    m_links.recordAtStartUp(calendarfile().toStdString());
    // Comes after the kept values because they may change log and logfile too.
    settleFileLogging(opened);
    return opened;
}

std::vector<uniString::utf8> config::loadMessages()
{
    stackLock guard(m_lock);
    // The copy is made under the lock, so the caller can go through it while another load adds
    // messages.
    return m_loadMessages;
}

bool config::parseFile(const uniString::utf8& path, bool prompt, int depth)
{
    const std::string identity = canonicalName(path);
    // The set holds the chain of files open at this moment, from the main file down to the
    // innermost include. If a.conf includes b.conf and that includes a.conf, the second a.conf is
    // refused. The erase after reading lets a file be included twice in a row.
    m_filesBeingRead.insert(identity);
    const bool opened = readConfigLines(path, [&](const configLine& line, long lineNumber)
                                        { parseLine(line, lineNumber, path, depth); });
    m_filesBeingRead.erase(identity);
    if (!opened)
    {
        m_loadMessages.push_back("[CONFIG] Could not find `" + path +
                                 (prompt ? "' - will now prompt for a config file to load" : "'"));
    }
    // Runs after each file, includes too, so a slot may be called "endpoint2" before the including
    // file names it; that later line then replaces the name.
    nameUnnamedEndpoints();
    return opened;
}

// A refused line adds one message and changes no option, and reading goes on with the next line.
void config::parseLine(const configLine& line, long lineNumber, const uniString::utf8& path, int depth)
{
    const std::string number = tos(lineNumber);
    switch (line.what)
    {
    case configLine::kind::ignored:
        return;
    case configLine::kind::noSeparator:
        m_loadMessages.push_back("[CONFIG] Invalid statement on line " + number);
        return;
    case configLine::kind::entry:
        break;
    }
    // Both "name_0" and "name_abc" arrive here as instance 0, while the slots count from 1.
    if (line.instance < 1)
    {
        m_loadMessages.push_back("[CONFIG] Deprecated statement found on line " + number + " -> " +
                                 line.nameText + " (use " + line.firstPiece + "_1 and higher.");
        return;
    }
    if (line.instance > maxInstance)
    {
        m_loadMessages.push_back("[CONFIG] Instance number out of range on line " + number + " -> " +
                                 line.nameText + " (use " + line.firstPiece + "_1 to " + line.firstPiece +
                                 "_" + tos(maxInstance) + ")");
        return;
    }
    const auto found = m_options.find(line.name);
    if (found == m_options.end())
    {
        m_loadMessages.push_back("[CONFIG] Invalid item on line " + number + " of `" + path + "' -> " +
                                 line.nameText);
        return;
    }
    uniString::utf8 value = line.value;
    if (pathOptions.count(line.name) != 0)
    {
        // Has to come before the start folder is added, since that step knows an absolute path by
        // its leading "/": "\logs\a.log" must be "/logs/a.log" by then.
        fileUtil::backslashToSlash(value);
    }
    if (startRelativeOptions.count(line.name) != 0)
    {
        value = startRelativeLocked(line.name, value);
    }
    // An include is read on the spot and not stored, so it replaces what earlier lines set, and
    // the lines after it replace what it set.
    if (line.name == "include")
    {
        // The main file has depth 0. With a limit of 2, say, its include is read at depth 1 and
        // the next one at 2, where further includes are skipped.
        if (depth >= maxIncludeDepth)
        {
            m_loadMessages.push_back("[CONFIG] Include of `" + value + "' on line " + number +
                                     " skipped: includes nest deeper than " + tos(maxIncludeDepth));
        }
        else if (m_filesBeingRead.count(canonicalName(value)) != 0)
        {
            m_loadMessages.push_back("[CONFIG] Include of `" + value + "' on line " + number +
                                     " skipped: that file is already being read");
        }
        else
        {
            parseFile(value, false, depth + 1);
        }
        return;
    }
    const std::size_t instance = static_cast<std::size_t>(line.instance);
    const uniString::utf8 option =
        found->second.storage->isMulti() ? line.name + "_" + tos(line.instance) : line.name;
    // An empty problem means the value is good so far. For a whole-number option "2.5" first gives
    // a problem, then leadingValue yields "2" and the problem is dropped.
    std::string problem = valueProblem(found->second.rules, value);
    // Files written for earlier versions hold values such as 2.5 for a whole
    // number, which were always read as far as the number goes: they keep
    // that meaning, and the operator learns what was taken.
    const std::optional<uniString::utf8> taken =
        problem.empty() ? std::nullopt : leadingValue(found->second.rules, value);
    if (taken)
    {
        problem.clear();
    }
    if (problem.empty())
    {
        // Tests the value that would be stored, so the shortened one where there is one. A clash
        // of ports refuses the line even when the value itself fits the rules.
        problem = sharedPortProblem(m_options, {{line.name, taken.value_or(value)}}, line.name, false);
    }
    if (problem.empty() && taken)
    {
        // Assigned before the message is built, because the message quotes the stored value
        // through toString.
        assignLocked(found->second, instance, *taken);
        m_loadMessages.push_back("[CONFIG] Value on line " + number + " of `" + path + "' for " + option +
                                 " taken as " + found->second.storage->toString(instance) + ": " +
                                 howValueWasTaken(found->second.rules.kind, *taken, value));
        return;
    }
    if (!problem.empty())
    {
        // The option keeps what it had, its default unless an earlier line
        // set it, so that one typo cannot put a port or a rate out of range.
        m_loadMessages.push_back("[CONFIG] Bad value on line " + number + " of `" + path + "' for " + option +
                                 ": " + problem + " (" + option + " stays " +
                                 found->second.storage->toString(instance) + ")");
        return;
    }
    assignLocked(found->second, instance, value);
}

// Saves run-time changes for the next loadConfigFile to lay over the files. Repeated calls merge
// by name: a newer value replaces the older one, and the other names stay.
void config::keepPendingForNextLoad()
{
    stackLock guard(m_lock);
    for (const auto& [name, value] : m_pendingValues)
    {
        m_valuesForNextLoad[name] = value;
    }
    if (m_endpointsChanged)
    {
        std::vector<endpointRecord> endpoints;
        // Slot 0 is left out and slotCount is one past the last slot: a count of 3 copies slots 1
        // and 2 to entries 0 and 1, which applyValuesKeptForThisLoad puts back with i + 1.
        for (std::size_t slot = 1; slot < slotCount(); ++slot)
        {
            endpoints.push_back(getEndpoint(slot));
        }
        m_endpointsForNextLoad = std::move(endpoints);
    }
}

void config::applyValuesKeptForThisLoad()
{
    for (const auto& [name, value] : m_valuesForNextLoad)
    {
        const auto found = m_options.find(name);
        if (found != m_options.end())
        {
            assignLocked(found->second, 0, value);
        }
    }
    // Kept values serve one load; the next one goes by the files again unless more is kept.
    m_valuesForNextLoad.clear();
    if (m_endpointsForNextLoad)
    {
        {
            // Held for the clearing alone; the block ends it before setEndpoint runs.
            std::unique_lock<std::shared_mutex> values(m_valueLock);
            for (auto& [name, handler] : m_options)
            {
                // Without the clearing, slots beyond the kept list would survive: with three
                // endpoints in the file and two kept, the third would come back.
                if (handler.group == 1)
                {
                    handler.storage->clear();
                }
            }
        }
        for (std::size_t i = 0; i < m_endpointsForNextLoad->size(); ++i)
        {
            setEndpoint((*m_endpointsForNextLoad)[i], i + 1);
        }
        m_endpointsForNextLoad.reset();
    }
}

void config::nameUnnamedEndpoints()
{
    const std::size_t count = slotCount();
    for (std::size_t n = 1; n < count; ++n)
    {
        if (endpointname(n).empty())
        {
            setLocked(m_endpointname, n, uniString::utf8("endpoint" + tos(n)));
        }
    }
}

// Logging is switched on when nothing has set it. Once the main file has opened, logfile decides:
// no value switches logging on, while an empty one, "none" or "/dev/null" switches it off. Another
// path leaves m_log as it was.
void config::settleFileLogging(bool mainFileOpened)
{
    if (!m_log.hasValue())
    {
        setLocked(m_log, 0, true);
    }
    if (!mainFileOpened)
    {
        return;
    }
    if (!m_logfile.hasValue())
    {
        setLocked(m_log, 0, true);
        return;
    }
    const uniString::utf8 file = logfile();
    if (file.empty() || equalsIgnoreCase(file, "none") || equalsIgnoreCase(file, "/dev/null"))
    {
        setLocked(m_log, 0, false);
    }
}
