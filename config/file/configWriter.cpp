#include "config/access/config.h"

#include "config/file/configFileWriter.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

namespace
{

// Written from the managers' lists (or the configuration's own), never
// option by option.
const std::set<uniString::utf8> listedElsewhere = {
    "include", "playlistfilename", "playlistfilepath", "playlistcommands", "djlogin", "djpassword", "djpriority",
};

// A value that would not read back as the same single line is left out.
bool writable(const uniString::utf8& name, const uniString::utf8& value)
{
    if (fitsOnConfigLine(name, value))
    {
        return true;
    }
    processLog(
        makeWarningMessage("[CONFIG] Not writing " + name +
                           ": its value holds a line break or NUL byte, or is too long for a config line"));
    return false;
}

// Secrets whose default comes from the installation defaults file: the
// default is written into no config file, which is often readable by more
// accounts than the defaults file is.
const std::set<uniString::utf8> installationSecrets = {"adminpassword", "djcipher", "password"};

void appendLine(std::string& text, const uniString::utf8& name, const uniString::utf8& value)
{
    text += name.toStdString();
    text += '=';
    text += value.toStdString();
    text += '\n';
}

} // namespace

std::string config::configText()
{
    std::string text;
    const auto append = [&](const uniString::utf8& key, const uniString::utf8& value)
    {
        if (writable(key, value))
        {
            appendLine(text, key, value);
        }
    };
    for (const auto& [name, handler] : m_options)
    {
        if (listedElsewhere.count(name) != 0)
        {
            continue;
        }
        const bool fromDefaultsFile = installationSecrets.count(name) != 0;
        const auto pendingValue = m_pendingValues.find(name);
        if (pendingValue != m_pendingValues.end())
        {
            append(name, asWrittenLocked(name, pendingValue->second));
        }
        else if (!handler.storage->isMulti())
        {
            if (!fromDefaultsFile || handler.storage->isGiven(0))
            {
                append(name, asWrittenLocked(name, handler.storage->toString(0)));
            }
        }
        else
        {
            const std::size_t count = handler.storage->count();
            for (std::size_t n = 1; n < count; ++n)
            {
                if (!fromDefaultsFile || handler.storage->isGiven(n))
                {
                    append(name + "_" + tos(n), asWrittenLocked(name, handler.storage->toString(n)));
                }
            }
        }
    }

    const std::map<uniString::utf8, uniString::utf8> playlists =
        m_playlistSource ? m_playlistSource->getRegistry() : ownPlaylistList();
    // A playlist that must not run commands (one the API registered: its
    // file may hold bytes from the network) keeps that mark in the file, so
    // the next start reads it the same way.
    const std::set<uniString::utf8> commandFree =
        m_playlistSource ? m_playlistSource->commandFreeNames() : ownCommandFreePlaylists();
    std::size_t k = 0;
    for (const auto& [name, path] : playlists)
    {
        const std::string n = tos(k + 1);
        const uniString::utf8 nameKey = "playlistfilename_" + n;
        const uniString::utf8 pathKey = "playlistfilepath_" + n;
        // The registry holds the main playlist too, under the path the
        // playlistfile option was read as.
        uniString::utf8 pathText = asWrittenLocked("playlistfilepath", path);
        if (pathText == path)
        {
            pathText = asWrittenLocked("playlistfile", path);
        }
        if (writable(nameKey, name) && writable(pathKey, pathText))
        {
            appendLine(text, nameKey, name);
            appendLine(text, pathKey, pathText);
            if (commandFree.count(name) != 0)
            {
                appendLine(text, "playlistcommands_" + n, "0");
            }
            ++k;
        }
    }

    const std::map<uniString::utf8, djInfo> accounts =
        m_djListSource ? m_djListSource->getDJList() : ownDjList();
    k = 0;
    for (const auto& [name, account] : accounts)
    {
        const std::string n = tos(k + 1);
        const uniString::utf8 loginKey = "djlogin_" + n;
        const uniString::utf8 passwordKey = "djpassword_" + n;
        if (writable(loginKey, name) && writable(passwordKey, account.password))
        {
            appendLine(text, loginKey, name);
            // An account on the installation's default password reads it
            // from the defaults file again.
            if (account.password != m_djpassword.defaultValue())
            {
                append(passwordKey, account.password);
            }
            appendLine(text, "djpriority_" + n, tos(account.priority));
            ++k;
        }
    }
    return text;
}

writtenFile config::rewriteConfigurationFile()
{
    stackLock guard(m_lock);
    const uniString::utf8 path = m_configFilePath.empty() ? uniString::utf8() : m_configFilePath[0];
    return writeConfigFile(path.toStdString(), configText(), m_links);
}
