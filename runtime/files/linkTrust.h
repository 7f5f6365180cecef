#pragma once
// The symbolic links the daemon may write through at the names of the files
// it rewrites (the config and calendar files): those the operator set up,
// found when the daemon started. Every link on the way is held to
// linkRefusal's rule (owned by root or the daemon's user, in a folder no
// other user can write to), as heldFolder holds every write; beyond that, a
// link at the file's name is followed only when it was there at start-up
// and still leads where it led then, and the file's folder must be the one
// found then. A link that appeared or was re-pointed while the daemon runs,
// that another user owns or that lies in a shared folder (sticky or not) is
// never written through.
// Threading: reentrant; one mutex guards the record.

#include "runtime/files/heldFolder.h"

#include <map>
#include <mutex>
#include <string>

class linkTrust
{
public:
    // Records what path is now (a link's resolved target, or that it is no
    // link), the first time path is seen only: what was there when the
    // daemon first saw the name is what stays trusted, across restarts.
    void recordAtStartUp(const std::string& path);

    // The place of the file a write of path must replace, its folder held:
    // path itself when it is no link (the write replaces the name, so a link
    // put there meanwhile is replaced, not followed) and its folder is still
    // the one found at start-up; the file a trusted link leads to otherwise.
    // Throws std::runtime_error with the reason ("... is a symbolic link
    // that ...", "... lies in a folder reached through ...") when a link
    // must not be followed, and what heldFolder throws for a folder that
    // cannot be reached.
    reachedFile placeToWrite(const std::string& path) const;
    // The same place as a path: path itself, or the link's target.
    std::string writeTarget(const std::string& path) const;

private:
    mutable std::mutex m_lock;
    struct found
    {
        // The link's resolved target; empty when path was no link.
        std::string target;
        // Why the link found then was not to be followed.
        std::string refusal;
        // The path's folder, links resolved; empty when it did not exist.
        std::string folder;
    };
    std::map<std::string, found> m_found;
};
