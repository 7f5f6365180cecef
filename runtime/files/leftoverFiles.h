#pragma once
// Temporary files a killed process left behind. The daemon writes through
// temporary files (temporaryFile) and removes them itself; after a kill -9
// nobody does, so start-up removes them in the folders it writes. Their
// names carry a marker of the daemon's own (".<stem>.mirolane-tmp-" and six
// letters or digits), which no person or other program picks, so that no
// file of the operator's is ever taken for one; only the daemon's own
// user's files go, since anybody may give a file that name; and none that a
// running process holds locked, since a second daemon beside a first one
// finds the first one's live files under the same names.
// Threading: reentrant.

#include <functional>
#include <string>
#include <vector>

// The prefix of the daemon's marked temporary names for stem:
// "." + stem + ".mirolane-tmp-", to which temporaryFile adds six letters or
// digits.
std::string markedTemporaryPrefix(const std::string& stem);

// The mkstemp template of a temporary file in folder named after stem:
// folder + "/." + stem + ".mirolane-tmp-XXXXXX".
std::string temporaryFileTemplate(const std::string& folder, const std::string& stem);

struct leftoverPattern
{
    // The text before the six characters mkstemp fills in.
    std::string stem;
    // Whether anything may follow them (temporary files named after a
    // temporary file); otherwise the name ends there.
    bool anyTail = false;
};

// The names temporaryFileTemplate makes for stem.
leftoverPattern temporaryFilesOf(const std::string& stem, bool anyTail);

// True when name is stem, six letters or digits and (with anyTail) anything.
bool matchesLeftover(const std::string& name, const leftoverPattern& pattern);

// Removes the regular files of folder owned by the daemon's user (not its
// subfolders, never what a symbolic link points to) whose names match and
// whose lock (the one temporaryFile holds) no process holds; answers the
// paths removed. The folder is reached as heldFolder reaches it; one that
// cannot be reached or read removes nothing.
std::vector<std::string> removeMatchingFiles(const std::string& folder,
                                             const std::function<bool(const std::string&)>& matches);
std::vector<std::string> removeLeftovers(const std::string& folder, const leftoverPattern& pattern);
