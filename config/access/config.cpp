/*
 * Builds the tables that map option names to the typed value members, and implements the small
 * operations that read or change them under lock. Where both locks are needed, m_lock is taken
 * first and m_valueLock inside it; keeping that order avoids a deadlock.
 */
#include "config/access/config.h"

// Built during static initialisation, so static initialisers in other source files must not count
// on it being ready.
config gConfig;

config::config()
{
    registerOptions();
}

void config::registerOptions()
{
// Each row points at a member of this very object: a member argument of djpassword yields
// &m_djpassword. A copied table would still point into the original.
#define MIROLANE_ROW(member, name, type, def, group, deferred, notifier)                                     \
    m_options[name] = optionHandler{&m_##member, &config::notifier, deferred, group, rulesFor<type>()};
// Inherited keys go into a map of their own, so a name may appear in both tables without one row
// replacing the other.
#define MIROLANE_INHERITED_ROW(member, name, type, def, group, deferred, notifier)                           \
    m_inheritedOptions[name] =                                                                               \
        optionHandler{&m_inherited_##member, &config::notifier, deferred, group, rulesFor<type>()};

    MIROLANE_STANDARD_OPTIONS(MIROLANE_ROW)
    MIROLANE_INSTANCE_SINGLE_OPTIONS(MIROLANE_ROW)
    MIROLANE_NUMBERED_OPTIONS(MIROLANE_ROW)
    MIROLANE_INHERITED_SINGLE_OPTIONS(MIROLANE_INHERITED_ROW)
    MIROLANE_INHERITED_NUMBERED_OPTIONS(MIROLANE_INHERITED_ROW)

#undef MIROLANE_ROW
#undef MIROLANE_INHERITED_ROW
}

uniString::utf8 config::effectiveLogFile()
{
    // Each getter locks the values separately; holding m_lock across both keeps a change by name
    // from landing between the two reads.
    stackLock guard(m_lock);
    return log() ? logfile() : uniString::utf8();
}

bool config::screenAndFileLog()
{
    stackLock guard(m_lock);
    return screenlog() && log();
}

uniString::utf8 config::configFilePath()
{
    stackLock guard(m_lock);
    return m_configFilePath.empty() ? uniString::utf8() : m_configFilePath[0];
}

uniString::utf8 config::defaultDjPassword() const
{
    std::shared_lock<std::shared_mutex> guard(m_valueLock);
    // Gives the default even when an instance has its own password set.
    return m_djpassword.defaultValue();
}

void config::assignLocked(const optionHandler& handler, std::size_t index, const uniString::utf8& text)
{
    // std::shared_mutex is not recursive, so no typed getter may be called while this guard is
    // held.
    std::unique_lock<std::shared_mutex> guard(m_valueLock);
    handler.storage->assign(index, text);
}

void config::enableCapture()
{
    stackLock guard(m_lock);
    // Index 0 is the position a single option's getter reads. A missing "capture" row would make
    // at() throw.
    assignLocked(m_options.at("capture"), 0, "1");
}

void config::disableCapture()
{
    stackLock guard(m_lock);
    assignLocked(m_options.at("capture"), 0, "0");
}

void config::setDJListSource(djListSource* source)
{
    stackLock guard(m_lock);
    // Held as a raw pointer and never deleted here, so the source must outlive its use or be
    // replaced with null first.
    m_djListSource = source;
}

void config::setPlaylistRegistrySource(playlistRegistrySource* source)
{
    stackLock guard(m_lock);
    m_playlistSource = source;
}

void config::clearAll()
{
    stackLock guard(m_lock);
    {
        // One exclusive lock spans the whole loop, so no getter runs while only some options are
        // emptied. The block ends it early because the members below are guarded by m_lock alone.
        std::unique_lock<std::shared_mutex> values(m_valueLock);
        for (auto& [name, handler] : m_options)
        {
            // Empties the values through their rows; the rows stay, so the options need no new
            // registration before the next load.
            handler.storage->clear();
        }
    }
    m_loadMessages.clear();
    m_pendingValues.clear();
    m_pathsAsWritten.clear();
    m_endpointsChanged = false;
}
