#pragma once

#include "config/access/config.h"
#include "tests/support/freshConfig.h"
#include "tests/support/tempDir.h"

#include <stdexcept>
#include <string>

namespace sourcesTest
{

// Loads the given option lines into the process configuration from a real
// config file, and empties the configuration again when it goes.
class configScope
{
public:
    explicit configScope(const std::string& lines)
    {
        const std::string path = m_dir.file("test.conf");
        testSupport::writeFile(path, lines);
        if (!testSupport::loadFreshConfig(path))
        {
            throw std::runtime_error("could not load " + path);
        }
    }
    configScope(const configScope&) = delete;
    configScope& operator=(const configScope&) = delete;
    ~configScope() { gConfig.clearAll(); }

private:
    testSupport::tempDir m_dir;
};

} // namespace sourcesTest
