#pragma once
// The symbolic links the daemon may write through: those the operator set up
// for the files it rewrites (the config and calendar files), found when the
// daemon started. The model is the kernel's fs.protected_symlinks: a link is
// followed only when every link on the way is owned by the daemon's user or
// root and lies in a folder no other user can write to, and, beyond the
// kernel's rule, only when it was there at start-up and still leads where it
// led then. A link that appeared or was re-pointed while the daemon runs,
// that another user owns or that lies in a shared folder (sticky or not) is
// never written through.
// Threading: reentrant; one mutex guards the record.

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

    // The file a write of path must replace: path itself when it is no link
    // (the write replaces the name, so a link put there meanwhile is
    // replaced, not followed) and its folder is still the one found at
    // start-up, the recorded target when it is a trusted link. Throws std::runtime_error with the reason ("... is a symbolic
    // link that ...") when the link must not be followed.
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
