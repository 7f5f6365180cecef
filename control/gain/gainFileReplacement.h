#pragma once
// The copy through which the replay-gain calculator rewrites an audio file:
// a private temporary file beside it, filled with the file's bytes and given
// its mode and owner; once tagged, given the file's times, flushed to the
// disk and renamed over the file. The file itself is never unlinked or
// written, so a failure at any step leaves it as it was; a file that changed
// since the copy was taken is not replaced.
// Threading: one owner.

#include <string>

#include <sys/stat.h>

class gainFileReplacement
{
public:
    // Copies target (a resolved path to a regular file) into "vbk-XXXXXX"
    // beside it. Throws std::runtime_error texts that begin with
    // "calcFileGain".
    explicit gainFileReplacement(const std::string& target);
    // Removes the copy unless it replaced the file.
    ~gainFileReplacement();
    gainFileReplacement(const gainFileReplacement&) = delete;
    gainFileReplacement& operator=(const gainFileReplacement&) = delete;

    const std::string& copyPath() const { return m_copy; }
    // Puts the copy in the file's place; throws when the file changed since
    // the copy was taken or a step fails (the file then stays as it was).
    void replaceTarget();

private:
    std::string m_target;
    std::string m_copy;
    struct stat m_original
    {
    };
    bool m_done = false;
};
