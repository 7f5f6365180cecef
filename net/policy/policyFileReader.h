#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Reads the configured policy file for "/crossdomain.xml" and the Flash
// policy server. The path comes from the configuration, which an admin can
// point elsewhere, so the reader only serves a regular file reached without
// a symbolic link in its last component and no larger than maxBytes. Each
// refusal is logged once, until the outcome changes.
// Threading: read may be called from any thread.
class policyFileReader
{
public:
    static constexpr std::size_t maxBytes = 64 * 1024;

    enum class outcome
    {
        ok,
        missing, // absent, empty or unreadable
        refused, // a symbolic link, not a regular file, or too large
    };

    struct result
    {
        outcome what = outcome::missing;
        std::string bytes;
        // True unless the previous read had the same outcome for the same
        // path and reason, so that callers can report a missing file once
        // instead of per request.
        bool firstOfItsKind = false;
    };

    // tag opens the warnings this reader logs ("[FLASHPOLICYSERVER]").
    explicit policyFileReader(std::string tag);

    result read(const std::string& path);

private:
    result open(const std::string& path, std::string& refusal) const;

    const std::string m_tag;
    std::mutex m_lock;
    // The outcome, reason and path of the last read.
    std::string m_lastKind;
};
