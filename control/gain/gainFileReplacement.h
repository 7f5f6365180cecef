#pragma once
// The copy through which the replay-gain calculator rewrites an audio file:
// a private temporary file beside it, filled with the file's bytes and given
// its mode and owner; once tagged, given the file's times, flushed to the
// disk and renamed over the file. The file itself is never unlinked or
// written, so a failure at any step leaves it as it was; a file that changed
// since the copy was taken is not replaced.
// Threading: one owner.

#include "runtime/files/leftoverFiles.h"

#include <string>

#include <sys/stat.h>

class gainFileReplacement
{
public:
    // Copies target (a resolved path to a regular file) into
    // ".vbk.mirolane-tmp-XXXXXX" beside it. Throws std::runtime_error texts
    // that begin with "calcFileGain" and name target, the operator's file.
    explicit gainFileReplacement(const std::string& target);
    gainFileReplacement(const gainFileReplacement&) = delete;
    gainFileReplacement& operator=(const gainFileReplacement&) = delete;

    const std::string& copyPath() const { return m_names.copy; }
    // The names of the copies, and of the tag writers' files named after
    // them, that a killed run may have left in a folder.
    static leftoverPattern leftoverNames();
    // Puts the copy in the file's place; throws when the file changed since
    // the copy was taken or a step fails (the file then stays as it was).
    void replaceTarget();

private:
    // The copy's name. Going, it removes the copy unless the copy replaced
    // the file, and every temporary file whose name the tag writers made from
    // it. A member, so that it also cleans up after a constructor that
    // throws half-way (a disk that fills while the copy is written).
    struct temporaryNames
    {
        temporaryNames() = default;
        temporaryNames(const temporaryNames&) = delete;
        temporaryNames& operator=(const temporaryNames&) = delete;
        ~temporaryNames();

        std::string copy;
        bool kept = false;
    };

    std::string m_target;
    temporaryNames m_names;
    struct stat m_original
    {
    };
};
