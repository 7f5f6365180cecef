#pragma once
// A fresh config object with files in a temporary folder. Every load finds an
// installation defaults file beside the config file, so load messages hold
// only what the config file itself gives.

#include "config/access/config.h"

#include "tests/support/tempDir.h"

#include <string>
#include <vector>

namespace configTest
{

inline std::vector<std::string> asStrings(const std::vector<uniString::utf8>& texts)
{
    std::vector<std::string> result;
    for (const uniString::utf8& t : texts)
    {
        result.push_back(t.toStdString());
    }
    return result;
}

class configFiles
{
public:
    configFiles()
    {
        write("mirolane-defaults.conf",
              "adminpassword=adminsecret\ndjpassword=djsecret\ncipherkey=testkey\n");
    }

    // Writes a file into the folder; answers its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = dir.file(name);
        testSupport::writeFile(path, content);
        return path;
    }

    // Loads content as main.conf; answers the load messages.
    std::vector<std::string> load(const std::string& content)
    {
        loaded = cfg.loadConfigFile(write("main.conf", content));
        return asStrings(cfg.loadMessages());
    }

    // Text form of an option at an instance, or "<none>" for a name the
    // table lacks.
    std::string text(const std::string& name, std::size_t instance = 1) const
    {
        const auto found = cfg.options().find(name);
        return found == cfg.options().end() ? "<none>"
                                            : found->second.storage->toString(instance).toStdString();
    }

    testSupport::tempDir dir;
    config cfg;
    bool loaded = false;
};

} // namespace configTest
