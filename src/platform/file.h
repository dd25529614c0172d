// Reading a small configuration file whole. One backend defines this per
// library target.
#pragma once

#include <cstddef>
#include <string>

namespace kvr::platform {

// How readSmallTextFile ended.
enum class FileRead {
  kRead,        // all of it is in `content`
  kCut,         // longer than `limit`: its first `limit` bytes are in `content`
  kMissing,     // cannot be opened (no such file, no access)
  kNotRegular,  // a FIFO, a device, a directory or the like: not read at all
};

// Reads the regular file `path` (UTF-8) as text, at most `limit` bytes of
// it, the way the platform's C runtime reads a file opened in text mode: on
// Windows a Ctrl-Z byte (0x1A) ends the text and CR LF becomes LF; on POSIX
// the bytes are taken as they are. Never waits for a writer or a device:
// opening and checking come first, without blocking, and anything but a
// regular file is refused. A read error ends the content where it happened.
// Blocks only for the disk's read of at most `limit` bytes; the initialising
// host thread calls it, holding the lifecycle lock and no lock a library
// thread takes.
FileRead readSmallTextFile(const char* path, size_t limit, std::string* content);

}  // namespace kvr::platform
