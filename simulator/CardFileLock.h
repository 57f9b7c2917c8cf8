#pragma once
// The card file on disk: one run at a time, and saves that replace it whole.
//
// A run holds its card file locked from start to end (flock), so a second run on the same file cannot take
// the same state and lose one run's work: it waits a little, then fails. A save puts a new file in place with
// a rename, which gives the name another inode; the saving run locks the new file before it takes the name,
// and a waiter that gets the old inode sees that the name holds another file now and tries again.
//
// A missing card file is a new card. It is locked by creating it empty (exclusively, so two runs cannot both
// create it), and an empty card file stands for a new card until its first save. A run that created the file
// and never saves removes it when it lets go; one killed first leaves the empty file, which the next run
// takes for the new card it is.
//
// A card file that is a link is written through: the file at the end of the links is replaced, beside itself,
// and keeps its permission bits; the links stay. Anything but a regular file (a folder, a FIFO, a device) is
// refused before it is opened, and never opened in a way that could block.
//
// On Windows the lock is LockFileEx's on a byte far past the file's end, and a file's links are followed as
// far as the system resolves them; CardFileLock.cpp says how a save gets past Windows' rename rules.
#include <cstdint>
#include <functional>
#include <string>

#include "Clock.h"

namespace sim {

class CardFileLock {
 public:
  CardFileLock() = default;
  CardFileLock(CardFileLock&& other) noexcept;
  CardFileLock& operator=(CardFileLock&& other) noexcept;
  CardFileLock(const CardFileLock&) = delete;
  CardFileLock& operator=(const CardFileLock&) = delete;
  ~CardFileLock() { Release(); }

  bool Held() const { return fd_ >= 0; }
  // As the caller named it.
  const std::string& Path() const { return path_; }
  // The file is empty: a new card, with nothing to read.
  bool IsNew() const { return new_; }
  // Lets go early; removes the file if this lock created it and nothing was saved.
  void Release() noexcept;

 private:
  friend CardFileLock LockCardFile(const std::string&, Clock&, uint64_t, const std::function<void()>&);
  friend std::string ReadCardFileBytes(const CardFileLock&);
  friend void ReplaceCardFileBytes(const std::string&, const std::string&, CardFileLock*);

  int fd_ = -1;
  std::string path_;
  std::string target_;  // the file at the end of path_'s links
  bool new_ = false;
  bool created_ = false;
};

// Tries until timeoutMicros have passed on the clock, calling `pause` between tries (a short sleep in a
// program; in a test on a virtual clock, nothing or an advance of the clock), then raises
// "<path>: card file in use by another run".
CardFileLock LockCardFile(const std::string& path, Clock& clock, uint64_t timeoutMicros,
                          const std::function<void()>& pause);

// For the start of a run: raises "<path>: cannot be written: <why>" when a save at its end could not replace
// the file (its mode forbids writing, or its folder is missing or takes no new files), and refuses anything
// but a regular file ("<path>: is a FIFO, not a card file").
void CheckCardFileWritable(const std::string& path);

// The bytes under CardFile.h's reading and writing; errors name the file as the caller did.
// At most kMaxCardFileBytes + 1 bytes: a larger file is refused by its size, one still growing by the parser.
std::string ReadCardFileBytes(const std::string& path);
std::string ReadCardFileBytes(const CardFileLock& lock);
// Through a new temporary file beside the file, created exclusively and removed on any failure. With a lock,
// the file must still be the one locked, and the lock moves on to the new file.
void ReplaceCardFileBytes(const std::string& path, const std::string& bytes, CardFileLock* lock);

}  // namespace sim
