#pragma once
// What the tag-writer tests share: a file handed to a writer by descriptor
// with its scratch files beside it, the names left in a folder, a file's
// mode and inode, and a run in a child process whose files may not grow
// beyond a limit, so that a write fails part-way like on a full disk.

#include "metadata/rewrite/tagFileRewrite.h"
#include "runtime/files/fileDescriptor.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tagWriteSupport
{

// Scratch files named prefix + six random characters, removed when they go.
class scratchBeside : public tagScratchFolder
{
public:
    explicit scratchBeside(std::string prefix) : m_prefix(std::move(prefix)) {}

    std::unique_ptr<tagScratchFile> makeScratchFile(const std::string& context) const override
    {
        std::string name = m_prefix + "XXXXXX";
        const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0)
            throw std::runtime_error(context + " could not create temporary file " + m_prefix + "XXXXXX");
        return std::make_unique<namedScratch>(descriptor, name);
    }

private:
    class namedScratch : public tagScratchFile
    {
    public:
        namedScratch(int descriptor, std::string name) : m_descriptor(descriptor), m_name(std::move(name)) {}
        ~namedScratch() override { ::unlink(m_name.c_str()); }
        int descriptor() const override { return m_descriptor.get(); }
        const std::string& name() const override { return m_name; }

    private:
        fileDescriptor m_descriptor;
        std::string m_name;
    };

    std::string m_prefix;
};

// Hands path to a writer as the calculator hands it its copy: by a
// descriptor, with scratch files beside it (path + "_tmp_" + six
// characters). A file that cannot be opened for writing is still handed over
// (read only, or as no descriptor at all), so that the writer's refusal shows.
template <typename Writer> void writeThroughDescriptor(const std::string& path, Writer&& writer)
{
    fileDescriptor descriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!descriptor.valid())
        descriptor.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const scratchBeside scratch(path + "_tmp_");
    tagFile file(descriptor.get(), path, scratch);
    writer(file);
}

inline std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline struct stat statusOf(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        throw std::runtime_error("stat failed for " + path);
    return status;
}

// Runs body in a child whose files cannot grow beyond limit bytes; the
// result is the text of the std::exception that body threw, or "" when it
// returned.
inline std::string inChildWithFileSizeLimit(rlim_t limit, const std::function<void()>& body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        ::close(pipeEnds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        std::string text;
        try
        {
            body();
        }
        catch (const std::exception& e)
        {
            text = e.what();
        }
        const ssize_t written = ::write(pipeEnds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child did not finish cleanly");
    return text;
}

} // namespace tagWriteSupport
