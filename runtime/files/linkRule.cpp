/*
 * Decides whether one symbolic link may be followed, from its owner first, then from the owner and
 * write bits of its folder; a folder without a readable status refuses.
 */
#include "runtime/files/linkRule.h"

#include <unistd.h>

namespace
{

bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

} // namespace

std::string linkRefusal(int folderFd, const struct stat& link, const std::string& shown)
{
    if (!trustedOwner(link.st_uid))
    {
        return shown + " is a symbolic link owned by another user";
    }
    struct stat folder
    {
    };
    if (::fstat(folderFd, &folder) != 0)
    {
        return shown + " is a symbolic link in a folder that cannot be read";
    }
    // Mode 0755 passes here, 0775 is refused.
    if (!trustedOwner(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        return shown + " is a symbolic link in a folder other users can write to";
    }
    return {};
}
