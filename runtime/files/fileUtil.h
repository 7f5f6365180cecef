#pragma once
// Small file-system helpers. Paths go to the system as their bytes.
// Threading: reentrant; currentDirectory reads process-wide state.

#include "runtime/files/fileDescriptor.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fileUtil
{

struct cFileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// An open C stream, closed when the owner goes.
using cFile = std::unique_ptr<std::FILE, cFileCloser>;

// Names matching the pattern in directory order. A relative pattern is
// matched from "./" and its results carry that prefix.
std::vector<std::string> expandWildcard(const std::string& pattern);
// True when the pattern, unchanged, matches at least one name.
bool wildcardMatches(const std::string& pattern);

bool exists(const std::string& path);
bool exists(const uniString::utf8& path);
bool exists(const char* path);
// Low 32 bits of the size; 0 when the status cannot be read.
std::uint32_t fileSize(const uniString::utf8& path);
// A failure is ignored.
void unlink(const uniString::utf8& path);
// Null on failure.
cFile fopen(const uniString::utf8& path, const char* mode);

// Opens an existing file for reading without ever waiting in open(): a FIFO,
// device or socket put in a file's place would hold the caller until a peer
// turns up, so anything but a regular file is refused. The descriptor is
// blocking again once it is known to be a regular file. On failure the result
// is empty and refusal says why: notRegularFile, or the system's text.
// extraFlags are added to the open flags (O_NOFOLLOW, say).
fileDescriptor openRegularFile(const std::string& path, std::string& refusal, int extraFlags = 0);
// The same as a "rb" stream.
cFile fopenRegularFile(const uniString::utf8& path, std::string& refusal);
inline constexpr const char* notRegularFile = "is not a regular file";

// With a trailing "/"; throws std::runtime_error when it cannot be read.
std::string currentDirectory();
// A path as the operator finds it from anywhere: a relative one joined to
// the current folder (the folder the daemon was started in, which it reads
// relative paths against); unchanged when that cannot be read.
std::string shownPath(const std::string& path);
// Throws std::runtime_error for an empty name or a file that cannot be read.
std::string readFile(const std::string& name);

// True when at least one backslash was replaced.
bool backslashToSlash(uniString::utf8& path);

} // namespace fileUtil
