/*
 * Changes and reads standard options by name, under the one lock. A change request is handled as a
 * batch: every value is checked first, then each is either assigned at once or parked in
 * m_pendingValues until a restart, and last the notifiers of the assigned options run. Reading
 * prefers a parked value, so a caller sees what was last accepted even while the old value is
 * still in force.
 */
#include "config/access/config.h"

#include "config/options/ownPorts.h"
#include "config/access/restartPending.h"

#include <algorithm>
#include <stdexcept>

namespace
{

// The order in which collected change notifiers run.
void (*const notifierOrder[])() = {
    &config::notifyServerIntroFileChanged, &config::notifyServerBackupFileChanged,
    &config::notifyCaptureChanged,         &config::notifyCaptureReplayGainChanged,
    &config::notifyDjReplayGainChanged,    &config::notifyVuImagesChanged,
    &config::notifyDjPortChanged,          &config::notifyAdminPortChanged,
    &config::notifyFlashPolicyPortChanged, &config::notifyFlashPolicyFileChanged,
};

// Finds the row by exact name and throws for an unknown name or a row whose group is not 0. The
// reference points into the map passed in, so it is valid only as long as that row.
const optionHandler& standardOption(const config::optionMap& options, const uniString::utf8& name)
{
    const auto found = options.find(name);
    if (found == options.end())
    {
        throw std::runtime_error("Unknown option " + name.toStdString());
    }
    if (found->second.group != 0)
    {
        throw std::runtime_error("The option " + name.toStdString() + " is not a standard option");
    }
    return found->second;
}

} // namespace

void config::setOption(const std::map<uniString::utf8, uniString::utf8>& values, changeOrigin origin)
{
    stackLock guard(m_lock);
    for (const auto& [name, value] : values)
    {
        const auto row = m_options.find(name);
        // Before the group test, so that a file-only option of another group
        // is refused for the reason that matters.
        if (origin == changeOrigin::network && row != m_options.end() && row->second.rules.fileOnly)
        {
            throw std::runtime_error(name.toStdString() + " can only be changed in the config file");
        }
        const optionHandler& handler = standardOption(m_options, name);
        const std::string problem = storedValueProblem(name, handler.rules, value);
        if (!problem.empty())
        {
            throw std::runtime_error("The value for option " + name.toStdString() + " is refused: " + problem);
        }
    }
    // Runs after the single-value checks because it needs the whole batch: ports are compared with
    // the other new values as well as the present ones. Nothing has been assigned yet, so a
    // refusal in either loop leaves all options as they were.
    for (const auto& [name, value] : values)
    {
        const std::string clash = sharedPortProblem(m_options, values, name);
        if (!clash.empty())
        {
            throw std::runtime_error("The value for option " + name.toStdString() + " is refused: " + clash);
        }
    }
    // A set, so that several changed options with the same notifier cause one call, not one each.
    std::set<void (*)()> notifiers;
    for (const auto& [name, value] : values)
    {
        const optionHandler& handler = m_options.at(name);
        if (handler.storage->toString(0) == value)
        {
            // Set back to the value in force: the later request wins over
            // an earlier one still waiting for the restart.
            m_pendingValues.erase(name);
            continue;
        }
        // The stored value stays untouched here and no notifier is collected; only the flag and
        // the parked text record the change.
        if (handler.deferred)
        {
            restartPendingFlag = true;
            m_pendingValues[name] = value;
            continue;
        }
        assignLocked(handler, 0, value);
        notifiers.insert(handler.changeNotifier);
    }
    // Walks the fixed order, since the set is sorted by pointer value. A notifier missing from
    // notifierOrder is never called, as with noChangeNotifier, so a new one must be added there
    // too.
    for (void (*notifier)() : notifierOrder)
    {
        if (notifiers.count(notifier) != 0)
        {
            notifier();
        }
    }
}

uniString::utf8 config::getOption(const std::vector<uniString::utf8>& names, const optionFormatter& format)
{
    stackLock guard(m_lock);
    uniString::utf8 result;
    for (const uniString::utf8& name : names)
    {
        const optionHandler& handler = standardOption(m_options, name);
        const auto pending = m_pendingValues.find(name);
        const uniString::utf8 value =
            pending != m_pendingValues.end() ? pending->second : handler.storage->toString(0);
        result += format(*m_options.find(name), value);
    }
    return result;
}
