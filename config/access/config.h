#pragma once
// The daemon's configuration: every option by name and instance, loaded from
// the config file, changed at run time by name, written back on request.
//
// Threading: the typed getters may run on any thread; they take a shared
// lock on the values, which every change takes exclusively. The entry
// operations (loading, access by name, endpoint operations, the writer,
// clearAll) serialise on m_lock and are called from the main thread; the
// change notifiers they run take the command queue's lock after m_lock.

#include "config/file/configFileWriter.h"
#include "config/file/configLine.h"
#include "config/records/djInfo.h"
#include "config/records/endpointRecord.h"
#include "config/records/inheritedStream.h"
#include "config/options/optionHandler.h"
#include "config/options/optionList.h"
#include "config/options/optionRules.h"
#include "config/options/optionText.h"
#include "config/options/optionValue.h"
#include "config/access/version.h"
#include "config/records/writerSources.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <mutex>
#include <optional>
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
    optionStored<type> member() const                                                                        \
    {                                                                                                        \
        return readValue(m_##member, 0);                                                                     \
    }
#define MIROLANE_NUMBERED_GETTER(member, name, type, def, group, deferred, notifier)                         \
    optionStored<type> member(std::size_t n = 1) const                                                       \
    {                                                                                                        \
        return readValue(m_##member, n);                                                                     \
    }
#define MIROLANE_INHERITED_SINGLE_GETTER(member, name, type, def, group, deferred, notifier)                 \
    optionStored<type> inherited_##member() const                                                            \
    {                                                                                                        \
        return readValue(m_inherited_##member, 0);                                                           \
    }
#define MIROLANE_INHERITED_NUMBERED_GETTER(member, name, type, def, group, deferred, notifier)               \
    optionStored<type> inherited_##member(std::size_t n = 1) const                                           \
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

    // Instances run from 1 to maxInstance; larger numbers are refused.
    static constexpr long maxInstance = 1000;
    // How deeply include lines may nest.
    static constexpr int maxIncludeDepth = 16;
    // The installation defaults file looked for beside the config file, then here.
    static constexpr const char* defaultsFileName = "mirolane-defaults.conf";
    static constexpr const char* systemDefaultsFile = "/etc/mirolane/mirolane-defaults.conf";

    // Loading (main thread). loadConfigFile: true when the main file opened;
    // every problem found becomes a load message. A value that breaks its
    // option's rules (optionRules.h, ownPorts.h) is such a problem: the line
    // is skipped and the option keeps what it had.
    bool loadConfigFile(const uniString::utf8& path);
    // Loads the first argument, when there is one, and answers the rest.
    std::vector<uniString::utf8> loadFromArgs(const std::vector<uniString::utf8>& args);
    // Lists ./*.conf on the console and loads the operator's choice; false at
    // once as a daemon, on "x", at the end of input or when the load fails.
    bool chooseConfigFile(std::istream& input);
    bool chooseConfigFile();
    // The messages collected while loading, in order.
    std::vector<uniString::utf8> loadMessages();

    // logfile while log is on, else empty.
    uniString::utf8 effectiveLogFile();
    // screenlog and log both on.
    bool screenAndFileLog();
    // Path of the loaded config file, empty when none.
    uniString::utf8 configFilePath();
    // The installation's default DJ password.
    uniString::utf8 defaultDjPassword() const;

    // Run-time access to standard options by name. setOption checks every
    // pair first (names, then values: valid UTF-8, a number within range for
    // a number option, no line break, no NUL, fits on one config line, no
    // listening port another one has (ownPorts.h); from the network, not a
    // file-only option: "<name> can only be changed in the config file") and
    // changes nothing
    // when one fails; then deferred options become pending (and set
    // restartPendingFlag), the others take the value, and the change codes
    // are posted. A value equal to the one in force drops a pending value.
    // Throws std::runtime_error.
    enum class changeOrigin
    {
        // The daemon itself (the shuffle signal) and its tests.
        local,
        // A request of the admin interface: no option that names a file or
        // folder may be changed, so that no request can make the daemon
        // read, serve or overwrite a file the operator did not name.
        network,
    };
    void setOption(const std::map<uniString::utf8, uniString::utf8>& values,
                   changeOrigin origin = changeOrigin::local);
    using optionFormatter =
        std::function<uniString::utf8(const optionMap::value_type& option, const uniString::utf8& value)>;
    // The formatted texts of the named options (pending values where set).
    uniString::utf8 getOption(const std::vector<uniString::utf8>& names, const optionFormatter& format);
    // The capture switch: no notification, nothing pending.
    void enableCapture();
    void disableCapture();

    // Endpoints: slots 1 to endpointSlotCount() - 1.
    void getEndpoints(std::vector<endpointRecord>& records);
    void getEndpoints(std::list<endpointRecord>& records);
    // Overwrites the slot with the record's name, or adds a slot; sets
    // restartPendingFlag.
    void addOrUpdateEndpoint(const endpointRecord& record);
    // Removes the named slot and moves the later ones down; sets
    // restartPendingFlag. False when no slot has the name.
    bool deleteEndpoint(const uniString::utf8& name, endpointRecord& record);
    // The length of the outprotocol list, at least 1.
    std::size_t endpointSlotCount();

    // The DJ accounts of the instances with a djlogin, by name.
    std::map<uniString::utf8, djInfo> djList();
    // playlistfilename to playlistfilepath for every instance with both.
    std::map<uniString::utf8, uniString::utf8> playlistList();
    // The names of playlistList whose instance has playlistcommands 0: their
    // files never run a "#!" line.
    std::set<uniString::utf8> commandFreePlaylists();

    // Writes the configuration back to the loaded file through a temporary
    // file in the same folder, replacing the old file only once the new one
    // is complete; answers the file written and its backup. Throws
    // std::runtime_error on failure; the old file stays.
    writtenFile rewriteConfigurationFile();
    // The links found at the config and calendar paths when this
    // configuration first loaded them: the only ones its files are written
    // through. Kept by clearAll, so that a restart trusts no link that
    // appeared or changed while the daemon ran.
    const linkTrust& writableLinks() const
    {
        return m_links;
    }
    // Where the writer takes DJ accounts and playlists from; null means this
    // configuration's own lists.
    void setDJListSource(djListSource* source);
    void setPlaylistRegistrySource(playlistRegistrySource* source);

    // Empties every option, the load messages and the pending values; the
    // inherited keys, the config file path and the values kept for the next
    // load stay.
    void clearAll();
    // Before the clearAll of a run that ends in a restart: the pending values
    // are kept, and so are the endpoints when addOrUpdateEndpoint or
    // deleteEndpoint changed them since the load; the next load makes them
    // live after its files (the kept endpoints replace the file's), so that
    // a change that waited for the restart takes effect at it whether or not
    // the file was rewritten.
    void keepPendingForNextLoad();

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

    // The caller holds m_lock for all of these.
    bool parseFile(const uniString::utf8& path, bool prompt, int depth);
    void parseLine(const configLine& line, long lineNumber, const uniString::utf8& path, int depth);
    void nameUnnamedEndpoints();
    // A relative path read against the folder the daemon started in; the
    // text as given is kept for the writer.
    uniString::utf8 startRelativeLocked(const uniString::utf8& option, const uniString::utf8& path);
    // The text the operator wrote for a value the loader resolved, the value
    // itself otherwise.
    uniString::utf8 asWrittenLocked(const uniString::utf8& option, const uniString::utf8& value) const;
    void settleFileLogging(bool mainFileOpened);
    void applyValuesKeptForThisLoad();
    bool parseInheritedConfig(const uniString::utf8& path);
    void applyInheritedConfig();
    void loadInstallationDefaults(const uniString::utf8& configPath);
    bool readInstallationDefaults(const uniString::utf8& path);
    void setSecretDefaults(const uniString::utf8& adminPassword, const uniString::utf8& djPassword,
                           const uniString::utf8& cipherKey);
    std::size_t slotCount() const;
    endpointRecord getEndpoint(std::size_t slot) const;
    void setEndpoint(const endpointRecord& record, std::size_t slot);
    std::map<uniString::utf8, djInfo> ownDjList() const;
    std::map<uniString::utf8, uniString::utf8> ownPlaylistList() const;
    std::set<uniString::utf8> ownCommandFreePlaylists() const;
    // The file's text.
    std::string configText();

    // Stores under the exclusive value lock.
    void assignLocked(const optionHandler& handler, std::size_t index, const uniString::utf8& text);
    template <typename T> void setLocked(optionValue<T>& value, std::size_t pos, const T& v)
    {
        std::unique_lock<std::shared_mutex> guard(m_valueLock);
        value.setByPos(pos, v);
    }

    djListSource* m_djListSource = nullptr;
    playlistRegistrySource* m_playlistSource = nullptr;
    // Canonical names of the files being read, for include cycles.
    std::set<std::string> m_filesBeingRead;
    linkTrust m_links;
    // Per option: a resolved path -> the relative text it was read from. The
    // daemon runs in "/" and needs the absolute form; the operator's file
    // keeps the relative one, so that a station folder can be moved.
    std::map<uniString::utf8, std::map<uniString::utf8, uniString::utf8>> m_pathsAsWritten;

    Zelk_namespace::mutex m_lock;
    mutable std::shared_mutex m_valueLock;
    optionMap m_options;
    optionMap m_inheritedOptions;
    std::vector<uniString::utf8> m_loadMessages;
    std::map<uniString::utf8, uniString::utf8> m_pendingValues;
    std::map<uniString::utf8, uniString::utf8> m_valuesForNextLoad;
    // Set by the endpoint operations, cleared by clearAll.
    bool m_endpointsChanged = false;
    std::optional<std::vector<endpointRecord>> m_endpointsForNextLoad;
    std::vector<uniString::utf8> m_configFilePath;

#define MIROLANE_SINGLE_MEMBER(member, name, type, def, group, deferred, notifier)                           \
    optionValue<optionStored<type>> m_##member{optionStored<type>(def), false};
#define MIROLANE_NUMBERED_MEMBER(member, name, type, def, group, deferred, notifier)                         \
    optionValue<optionStored<type>> m_##member{optionStored<type>(def), true};
#define MIROLANE_INHERITED_SINGLE_MEMBER(member, name, type, def, group, deferred, notifier)                 \
    optionValue<optionStored<type>> m_inherited_##member{optionStored<type>(def), false};
#define MIROLANE_INHERITED_NUMBERED_MEMBER(member, name, type, def, group, deferred, notifier)               \
    optionValue<optionStored<type>> m_inherited_##member{optionStored<type>(def), true};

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
