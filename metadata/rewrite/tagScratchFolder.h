#pragma once
// Where the tag writers get the scratch files a rewrite needs: a file they
// write a whole new version into before copying it back over the file they
// rewrite. The caller that hands a writer its file says where those go
// (beside the file, in the folder it holds), so that a writer never makes or
// opens a file by name.
// Threading: as the implementation says; the writers use one from one thread.

#include <memory>
#include <string>

// One scratch file, open for reading and writing; whoever made it removes
// it when it goes.
class tagScratchFile
{
public:
    virtual ~tagScratchFile() = default;
    virtual int descriptor() const = 0;
    // For messages.
    virtual const std::string& name() const = 0;
};

class tagScratchFolder
{
public:
    virtual ~tagScratchFolder() = default;
    // Throws std::runtime_error context + " could not create temporary file "
    // + where and why.
    virtual std::unique_ptr<tagScratchFile> makeScratchFile(const std::string& context) const = 0;
};
