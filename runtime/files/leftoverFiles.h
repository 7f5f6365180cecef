#pragma once
// Temporary files a killed process left behind. The daemon writes through
// temporary files made by mkstemp (a stem and six letters or digits) and
// removes them itself; after a kill -9 nobody does, so start-up removes the
// daemon's own name patterns in the folders it writes.
// Threading: reentrant.

#include <functional>
#include <string>
#include <vector>

struct leftoverPattern
{
    // The text before the six characters mkstemp fills in.
    std::string stem;
    // Whether anything may follow them (temporary files named after a
    // temporary file); otherwise the name ends there.
    bool anyTail = false;
};

// True when name is stem, six letters or digits and (with anyTail) anything.
bool matchesLeftover(const std::string& name, const leftoverPattern& pattern);

// Removes the regular files of folder (not its subfolders, never what a
// symbolic link points to) whose names match; answers the paths removed.
// A folder that cannot be read removes nothing.
std::vector<std::string> removeMatchingFiles(const std::string& folder,
                                             const std::function<bool(const std::string&)>& matches);
std::vector<std::string> removeLeftovers(const std::string& folder, const leftoverPattern& pattern);
