#pragma once
// The copy through which the replay-gain calculator rewrites an audio file.
// The file's folder is held by its descriptor (heldFolder) and everything
// happens relative to it: the file is opened once, never through a link at
// its name; the copy is a locked temporary file beside it (temporaryFile,
// so that no start-up clean-up takes it while it is in use), filled with
// the file's bytes, analysed, tagged and given the file's owner, mode and
// times through its descriptor, flushed to the disk and renamed over the
// file. Nothing is opened again by name. The file itself is never written
// or unlinked, so a failure at any step leaves it as it was; a file that
// changed since the copy was taken, or a copy whose name was taken over, is
// not put in place. The tag writers' scratch files are made beside it in
// the same way.
// Threading: one owner.

#include "metadata/rewrite/tagFileRewrite.h"
#include "runtime/files/heldFolder.h"
#include "runtime/files/leftoverFiles.h"
#include "runtime/files/temporaryFile.h"

#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

class gainFileReplacement : public tagScratchFolder
{
public:
    // Copies target (a path to a regular file, links resolved) into
    // ".vbk.mirolane-tmp-XXXXXX" beside it. Throws std::runtime_error texts
    // that begin with "calcFileGain" and name target, the operator's file.
    explicit gainFileReplacement(const std::string& target);
    gainFileReplacement(const gainFileReplacement&) = delete;
    gainFileReplacement& operator=(const gainFileReplacement&) = delete;

    // For the debug log only: no line of the operator's names the copy.
    std::string copyPath() const { return m_copy->path(); }
    // A stream over the copy, at its start, for the analysis; null on
    // failure.
    fileUtil::cFile readCopy() const;
    // The copy as the tag writers rewrite it, named as target.
    tagFile& copy() { return *m_copyForWriters; }
    // The names of the copies, and of the tag writers' scratch files, that a
    // killed run may have left in a folder.
    static leftoverPattern leftoverNames();
    // Puts the copy in the file's place; throws when the file or the copy's
    // name changed since the copy was taken or a step fails (the file then
    // stays as it was).
    void replaceTarget();

    std::unique_ptr<tagScratchFile> makeScratchFile(const std::string& context) const override;

private:
    std::string m_target;
    std::optional<reachedFile> m_place;
    struct stat m_original
    {
    };
    std::optional<temporaryFile> m_copy;
    std::optional<tagFile> m_copyForWriters;
};
