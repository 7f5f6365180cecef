// The intro and backup files of a Kessabar 2.1 broadcaster: queued by the
// converter, announced (0x1050), sent in 0x1051 frames between audio
// frames, kept to be sent again after a reconnect.

#include "broadcast/kessabar/kbar2Broadcaster.h"

#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/kessabar/kbarMessage.h"
#include "runtime/files/heldFolder.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace
{
std::runtime_error refusedOn20()
{
    return std::runtime_error("Kessabar 2.0 does not support special file relays");
}
} // namespace

// Takes over the open file: the queued request keeps the handle until deleteTempFile closes it. At
// most one request per type waits behind a transfer under way, so a burst of new files of one type
// leaves just the latest to send.
void kbar2Broadcaster::relaySpecialFile(FILE* file, const uniString::utf8& path, int type)
{
    if (!m_kbar21)
    {
        throw refusedOn20();
    }
    if (file == nullptr || path.empty())
    {
        warn("relaySpecialFile() got null file handle or empty name");
        return;
    }
    specialFileRequest request{file, path, type};
    stackLock guard(m_specialFileLock);
    // A newer file of a type whose older one has not started replaces it.
    for (std::size_t i = 0; i < m_specialFileQueue.size(); ++i)
    {
        // Only the front request can be under way, and it is once its announcement has set
        // m_specialFileOffset to 0 or more. Replacing it then would continue the new file at the
        // old one's offset and length.
        const bool underWay = i == 0 && m_specialFileOffset != -1;
        if (m_specialFileQueue[i].type == type && !underWay)
        {
            // The replaced request's handle and name must go before the slot is overwritten, as
            // the slot holds the last copy of them.
            deleteTempFile(m_specialFileQueue[i]);
            m_specialFileQueue[i] = request;
            return;
        }
    }
    m_specialFileQueue.push_back(request);
}

void kbar2Broadcaster::clearSpecialFile(int type)
{
    if (!m_kbar21)
    {
        throw refusedOn20();
    }
    // A null file marks a clear request. It queues under the same rule as an upload, so a clear
    // displaces a waiting upload of its type and a later upload displaces a waiting clear.
    specialFileRequest request{nullptr, "", type};
    stackLock guard(m_specialFileLock);
    for (std::size_t i = 0; i < m_specialFileQueue.size(); ++i)
    {
        const bool underWay = i == 0 && m_specialFileOffset != -1;
        if (m_specialFileQueue[i].type == type && !underWay)
        {
            deleteTempFile(m_specialFileQueue[i]);
            m_specialFileQueue[i] = request;
            return;
        }
    }
    m_specialFileQueue.push_back(request);
}

std::size_t kbar2Broadcaster::specialFilesQueued()
{
    stackLock guard(m_specialFileLock);
    return m_specialFileQueue.size();
}

// Counts types rather than transfers: the map holds one entry per type, and a clear that was sent
// counts too.
std::size_t kbar2Broadcaster::specialFilesSent()
{
    stackLock guard(m_specialFileLock);
    return m_sentSpecialFiles.size();
}

// Called by state_SendData between packets. True means a packet was queued and its states were
// pushed, so the caller must return and let them run; false lets it go on to audio.
bool kbar2Broadcaster::specialFileCheck()
{
    // Each second call declines without looking at the queue, which leaves a step for audio
    // between two chunks.
    const bool turn = m_specialFileTurn;
    m_specialFileTurn = !m_specialFileTurn;
    if (!turn)
    {
        return false;
    }
    // Taken outside the try, so the handlers below still hold it while abandonSpecialFile changes
    // the queue.
    stackLock guard(m_specialFileLock);
    const std::size_t depth = m_stateStack.size();
    try
    {
        return specialFileCheckLocked();
    }
    catch (const std::exception& e)
    {
        // A failure costs the front request and leaves the connection up; the next request gets
        // its chance on a later turn.
        abandonSpecialFile();
        processLog(makeErrorMessage(std::string("[KBAR2] specialFileCheck ") + e.what()));
    }
    catch (...)
    {
        abandonSpecialFile();
        processLog(makeErrorMessage("[KBAR2] specialFileCheck unknown exception"));
    }
    // An exception may come after beginRequest has pushed its states. Comparing the depth tells
    // the caller that those must run first, even though the file was given up.
    return m_stateStack.size() != depth;
}

bool kbar2Broadcaster::specialFileCheckLocked()
{
    // An offset of -1 means that no file is announced. From 0 on the front request is in transfer,
    // and each pass sends one chunk of it.
    if (m_specialFileOffset != -1)
    {
        if (m_specialFileQueue.empty())
        {
            throw std::runtime_error(
                "specialFileCheck Fatal internal error, somehow the special file queue got cleared mid-file");
        }
        // Audio that is due goes first, and a chunk waits for a socket that
        // takes it, so a slow link finishes the upload without starving the
        // stream.
        const bool audioDue = m_encoderBuffer->dataSizeLocked() > 0 &&
                              m_credit.credit(clockMs(), m_encoderBuffer->measuredBitrate()).credit > 0;
        if (audioDue || !waitWritable(m_socket, 0))
        {
            return false;
        }
        specialFileRequest& front = m_specialFileQueue.front();
        // The last chunk is whatever remains: 40000 bytes with a payload limit of 16000 go out as
        // 16000, 16000 and 8000.
        const int n = std::min(m_specialFileLength - m_specialFileOffset, m_maxPayload);
        std::vector<unsigned char> chunk(static_cast<std::size_t>(n), 0);
        // The length was fixed by the announcement, so a file that has become shorter since ends
        // here as an error instead of being padded with zeros.
        if (std::fread(chunk.data(), 1, chunk.size(), front.file) < chunk.size())
        {
            throw std::runtime_error("I/O error reading from file " + front.name.toStdString());
        }
        m_packetBuffer.reset();
        queuePacket(chunk.data(), static_cast<std::uint32_t>(n), kbarMessage::specialFileData);
        pushState(&kbar2Broadcaster::state_SendBuffered);
        // Counts bytes queued, not bytes taken by the server; state_SendBuffered, pushed above,
        // works off the packet before state_SendData runs again.
        m_specialFileOffset += n;
        if (m_specialFileOffset >= m_specialFileLength)
        {
            // Logged before finishSpecialFile, which pops the request that front refers to.
            info(specialFileTypeWord(front.type) + " succesfully transfered to server");
            finishSpecialFile();
        }
        return true;
    }
    if (m_specialFileQueue.empty())
    {
        return false;
    }
    specialFileRequest& front = m_specialFileQueue.front();
    const std::string word = specialFileTypeWord(front.type);
    if (front.file == nullptr)
    {
        // Must come before the packet is queued, because beginRequest empties the packet buffer.
        beginRequest(&kbar2Broadcaster::state_SpecialFileResponse);
        queueStringPacket(word + ":0", kbarMessage::specialFile);
        info("Clearing " + word + " file from server.");
        // A clear has no data to follow, so it leaves the queue before its answer comes. It is
        // kept among the sent requests and is repeated after a reconnect like a file.
        finishSpecialFile();
        // Tells state_SpecialFileResponse that the answer belongs to no queued request, so that a
        // refusal does not take the next one off the queue.
        m_clearAnswerPending = true;
        return true;
    }
    const std::string name = front.name.toStdString();
    if (std::fflush(front.file) != 0)
    {
        throw std::runtime_error("Attempt to flush file " + name + " caused and error " +
                                 std::to_string(errno));
    }
    if (std::fseek(front.file, 0, SEEK_END) != 0)
    {
        throw std::runtime_error("Attempt to seek file " + name + " to the end caused an error " +
                                 std::to_string(errno));
    }
    const long length = std::ftell(front.file);
    if (length < 0)
    {
        throw std::runtime_error("Attempt to get file length for file " + name + " failed with error " +
                                 std::to_string(errno));
    }
    // A length of 0 is how a clear is announced, so an empty file would wipe the server's copy; it
    // is dropped instead.
    if (length == 0)
    {
        throw std::runtime_error("Length of file " + name + " is zero");
    }
    // The chunks are read from the current position, which the measuring above has moved to the
    // end. A file sent again after a reconnect also starts over here.
    if (std::fseek(front.file, 0, SEEK_SET) != 0)
    {
        throw std::runtime_error("Attempt to seek file " + name + " to the beginning caused an error " +
                                 std::to_string(errno));
    }
    m_specialFileLength = static_cast<int>(length);
    beginRequest(&kbar2Broadcaster::state_SpecialFileResponse);
    queueStringPacket(word + ":" + std::to_string(length), kbarMessage::specialFile);
    // Marks the front request as under way: it can no longer be replaced, and later passes send
    // its chunks once the answer has been handled.
    m_specialFileOffset = 0;
    m_clearAnswerPending = false;
    info("Transfering " + word + " file to server. Length=" + std::to_string(length));
    return true;
}

// Handles the answer to an announcement or a clear. On ACK it does nothing more: state_SendData
// lies below it on the stack and the first chunk follows from there. A refusal is logged without a
// disconnect, so the stream goes on.
void kbar2Broadcaster::state_SpecialFileResponse()
{
    const bool forClear = m_clearAnswerPending;
    // Cleared before the parsing, which can throw, so the flag cannot carry over to a later
    // answer.
    m_clearAnswerPending = false;
    try
    {
        std::uint16_t type = 0;
        const auto fields = kbarMessage::parseResponse(m_recvBuffer.get(), m_recvCount, type);
        if (type != kbarMessage::specialFile)
        {
            throw std::runtime_error("Unexpected message type (" + std::to_string(type) +
                                     ") in file transfer response.");
        }
        if (fields[0] == "NAK")
        {
            throw std::runtime_error(
                fields.size() < 2 ? "Badly formed file transfer NAK response. Needs 2 fields, only 1 received"
                                  : "File transfer failed because " + fields[1]);
        }
        if (fields[0] != "ACK")
        {
            throw std::runtime_error("Unknown file transfer response [" + fields[0] + "]");
        }
    }
    catch (const std::exception& e)
    {
        if (!forClear)
        {
            // The refused file is still the front request; a refused clear
            // request has left the queue and takes nothing else with it.
            stackLock guard(m_specialFileLock);
            abandonSpecialFile();
        }
        processLog(makeErrorMessage(std::string("[KBAR2] ") + e.what()));
    }
}

// Ends the request's ownership of its file. Both members are emptied, so a second call on the same
// request does nothing, and a clear request passes through unharmed.
void kbar2Broadcaster::deleteTempFile(specialFileRequest& request)
{
    // The name goes only while it still leads to the file this request
    // holds open: in a shared folder anybody may have taken it meanwhile.
    if (!request.name.empty())
    {
        debug("Deleting temp file " + request.name.toStdString());
        if (request.file != nullptr)
        {
            // Needs the descriptor, so it has to run before the fclose below.
            static_cast<void>(heldFolder::removeOpenFile(request.name.toStdString(), ::fileno(request.file)));
        }
        request.name.clear();
    }
    if (request.file != nullptr)
    {
        std::fclose(request.file);
        request.file = nullptr;
    }
}

void kbar2Broadcaster::forgetSentSpecialFile(int type)
{
    const auto it = m_sentSpecialFiles.find(type);
    if (it != m_sentSpecialFiles.end())
    {
        deleteTempFile(it->second);
        m_sentSpecialFiles.erase(it);
    }
}

void kbar2Broadcaster::storeSentSpecialFile(const specialFileRequest& request)
{
    // Assigning over an older entry would lose its open handle, so that one is closed and its file
    // removed first.
    forgetSentSpecialFile(request.type);
    m_sentSpecialFiles[request.type] = request;
}

// Moves the front request to the sent ones with its file still open, ready for
// requeueSentSpecialFiles. The pop closes nothing, as the stored copy now owns the handle.
void kbar2Broadcaster::finishSpecialFile()
{
    if (!m_specialFileQueue.empty())
    {
        storeSentSpecialFile(m_specialFileQueue.front());
        m_specialFileQueue.pop_front();
    }
    m_specialFileOffset = -1;
    m_specialFileLength = -1;
}

// The counterpart of finishSpecialFile for failures: the file is closed and removed, and nothing
// is kept for a reconnect. The callers hold m_specialFileLock.
void kbar2Broadcaster::abandonSpecialFile()
{
    if (!m_specialFileQueue.empty())
    {
        deleteTempFile(m_specialFileQueue.front());
        m_specialFileQueue.pop_front();
    }
    m_specialFileOffset = -1;
    m_specialFileLength = -1;
}

// Puts what the last connection had sent back at the front of the queue. It takes no lock itself,
// so the caller must see to m_specialFileLock.
void kbar2Broadcaster::requeueSentSpecialFiles()
{
    for (auto& [type, request] : m_sentSpecialFiles)
    {
        bool superseded = false;
        for (const auto& queued : m_specialFileQueue)
        {
            superseded = superseded || queued.type == type;
        }
        if (superseded)
        {
            // A newer one of this type waits already: the server gets that.
            deleteTempFile(request);
            continue;
        }
        m_specialFileQueue.push_front(request);
    }
    // Drops the entries without closing files: the handles have moved to the queue or were closed
    // above.
    m_sentSpecialFiles.clear();
    // A file cut off halfway is still in the queue; without this the new connection would get its
    // remaining chunks with no announcement.
    m_specialFileOffset = -1;
    m_specialFileLength = -1;
}
