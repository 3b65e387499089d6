/*
 * Replaces a file's content by way of a temporary file: the text becomes bytes in memory,
 * writeNew() creates and fills the temporary file, and renameOver() moves it onto the target. The
 * rename runs only if the write succeeded, so the target is not touched before the bytes are
 * complete. Windows goes through JUCE's stream and replace call, other systems through POSIX
 * calls.
 */
#include "common/WholeFile.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
juce::MemoryBlock utf8Bytes(const juce::String& text, const char* lineEnds)
{
    juce::MemoryOutputStream bytes;
    bytes.writeText(text, false, false, lineEnds);
    return bytes.getMemoryBlock();
}

// A name no other writer picks, hidden, in the target's folder (a rename within one folder
// replaces the target in one step).
juce::File temporaryBeside(const juce::File& target)
{
    return target.getSiblingFile("." + target.getFileName() + "-" + juce::Uuid().toString() + ".tmp");
}

#if JUCE_WINDOWS
bool writeNew(const juce::File& file, const juce::MemoryBlock& bytes)
{
    // Declared outside the inner scope, whose end closes the stream before the caller renames the
    // file.
    bool written = false;
    {
        juce::FileOutputStream out(file, 0); // no buffer: each write reaches the file and is checked
        written = out.openedOk() && out.write(bytes.getData(), bytes.getSize());
        if (written)
        {
            out.flush();
            written = out.getStatus().wasOk();
        }
    }
    return written;
}

bool renameOver(const juce::File& from, const juce::File& target)
{
    return from.replaceFileIn(target);
}
#else
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // write() may take only part of the data, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        const auto wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

bool writeNew(const juce::File& file, const juce::MemoryBlock& bytes)
{
    // O_EXCL makes the call fail when the name already exists, so no existing file is overwritten.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, static_cast<const char*>(bytes.getData()), bytes.getSize());
    // fsync() is skipped after a failed write, but close() below runs either way, so the
    // descriptor is released.
    const bool synced = written && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0; // network file systems may report a failed write only here
    return written && synced && closed;
}

bool renameOver(const juce::File& from, const juce::File& target)
{
    return ::rename(from.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}
#endif
} // namespace

bool writeWholeFile(const juce::File& target, const juce::String& text, const char* lineEnds)
{
    if (target.isDirectory())
        return false;

    const auto bytes = utf8Bytes(text, lineEnds);
    const auto temporary = temporaryBeside(target);
    if (writeNew(temporary, bytes) && renameOver(temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}
