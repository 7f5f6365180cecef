#pragma once
// The daemon's configuration: every option by name and instance, loaded from
// the config file, changed at run time by name, written back on request.
//
// Threading: the typed getters may run on any thread; they take a shared
// lock on the values, which every change takes exclusively. The entry
// operations (loading, access by name, endpoint operations, the writer,
// clearAll) serialise on m_lock and are called from the main thread; the
// change notifiers they run take the command queue's lock after m_lock.

#include "config/optionHandler.h"
#include "config/optionList.h"
#include "config/optionText.h"
#include "config/optionValue.h"
#include "config/version.h"
#include "runtime/mutex.h"
#include "runtime/uniString.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

class config
{
public:
    using optionMap = std::map<uniString::utf8, optionHandler>;

    config();
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // Typed getters, one per option, named after it. Numbered options take
    // the instance (1 when not given); instances never set read as the default.
#define MIROLANE_SINGLE_GETTER(member, name, type, def, group, deferred, notifier)                           \
    type member() const                                                                                      \
    {                                                                                                        \
        return readValue(m_##member, 0);                                                                     \
    }
#define MIROLANE_NUMBERED_GETTER(member, name, type, def, group, deferred, notifier)                         \
    type member(std::size_t n = 1) const                                                                     \
    {                                                                                                        \
        return readValue(m_##member, n);                                                                     \
    }
#define MIROLANE_INHERITED_SINGLE_GETTER(member, name, type, def, group, deferred, notifier)                 \
    type inherited_##member() const                                                                          \
    {                                                                                                        \
        return readValue(m_inherited_##member, 0);                                                           \
    }
#define MIROLANE_INHERITED_NUMBERED_GETTER(member, name, type, def, group, deferred, notifier)               \
    type inherited_##member(std::size_t n = 1) const                                                         \
    {                                                                                                        \
        return readValue(m_inherited_##member, n);                                                           \
    }

    MIROLANE_STANDARD_OPTIONS(MIROLANE_SINGLE_GETTER)
    MIROLANE_INSTANCE_SINGLE_OPTIONS(MIROLANE_SINGLE_GETTER)
    MIROLANE_NUMBERED_OPTIONS(MIROLANE_NUMBERED_GETTER)
    MIROLANE_INHERITED_SINGLE_OPTIONS(MIROLANE_INHERITED_SINGLE_GETTER)
    MIROLANE_INHERITED_NUMBERED_OPTIONS(MIROLANE_INHERITED_NUMBERED_GETTER)

#undef MIROLANE_SINGLE_GETTER
#undef MIROLANE_NUMBERED_GETTER
#undef MIROLANE_INHERITED_SINGLE_GETTER
#undef MIROLANE_INHERITED_NUMBERED_GETTER

    // logfile while log is on, else empty.
    uniString::utf8 effectiveLogFile();
    // screenlog and log both on.
    bool screenAndFileLog();

    // Path of the loaded config file, empty when none.
    uniString::utf8 configFilePath();

    // The rows of the option table and of the inherited keys.
    const optionMap& options() const
    {
        return m_options;
    }
    const optionMap& inheritedOptions() const
    {
        return m_inheritedOptions;
    }

    // Change notifiers: each posts its change code(s) to the current command
    // queue (nothing while there is none).
    static void noChangeNotifier();
    static void notifyCaptureChanged();
    static void notifyAdminPortChanged();
    static void notifyDjPortChanged();
    static void notifyVuImagesChanged();
    static void notifyDjReplayGainChanged();
    static void notifyCaptureReplayGainChanged();
    static void notifyFlashPolicyPortChanged();
    static void notifyFlashPolicyFileChanged();
    static void notifyServerBackupFileChanged();
    static void notifyServerIntroFileChanged();

private:
    template <typename T> T readValue(const optionValue<T>& value, std::size_t pos) const
    {
        std::shared_lock<std::shared_mutex> guard(m_valueLock);
        return value.fetchByPos(pos);
    }

    void registerOptions();

    Zelk_namespace::mutex m_lock;
    mutable std::shared_mutex m_valueLock;
    optionMap m_options;
    optionMap m_inheritedOptions;
    std::vector<uniString::utf8> m_loadMessages;
    std::map<uniString::utf8, uniString::utf8> m_pendingValues;
    std::vector<uniString::utf8> m_configFilePath;

#define MIROLANE_SINGLE_MEMBER(member, name, type, def, group, deferred, notifier)                           \
    optionValue<type> m_##member{type(def), false};
#define MIROLANE_NUMBERED_MEMBER(member, name, type, def, group, deferred, notifier)                         \
    optionValue<type> m_##member{type(def), true};
#define MIROLANE_INHERITED_SINGLE_MEMBER(member, name, type, def, group, deferred, notifier)                 \
    optionValue<type> m_inherited_##member{type(def), false};
#define MIROLANE_INHERITED_NUMBERED_MEMBER(member, name, type, def, group, deferred, notifier)               \
    optionValue<type> m_inherited_##member{type(def), true};

    MIROLANE_STANDARD_OPTIONS(MIROLANE_SINGLE_MEMBER)
    MIROLANE_INSTANCE_SINGLE_OPTIONS(MIROLANE_SINGLE_MEMBER)
    MIROLANE_NUMBERED_OPTIONS(MIROLANE_NUMBERED_MEMBER)
    MIROLANE_INHERITED_SINGLE_OPTIONS(MIROLANE_INHERITED_SINGLE_MEMBER)
    MIROLANE_INHERITED_NUMBERED_OPTIONS(MIROLANE_INHERITED_NUMBERED_MEMBER)

#undef MIROLANE_SINGLE_MEMBER
#undef MIROLANE_NUMBERED_MEMBER
#undef MIROLANE_INHERITED_SINGLE_MEMBER
#undef MIROLANE_INHERITED_NUMBERED_MEMBER
};

// The one configuration of the process.
extern config gConfig;
