// What the POSIX files share: the kernel's answers, which linux.cpp and
// darwin.cpp each give in their own way, the guard against the signals
// that would strand a new file beside foo.wav (signals.cpp), and the byte
// comparison (fresh_bytes.cpp).
#ifndef PLATFORM_POSIX_H
#define PLATFORM_POSIX_H

#include <sys/stat.h>

#include <csignal>
#include <cstdint>

#include "platform/output_file.h"

// The kernel's answers.

// Whether the file system of the file open on fd keeps one device and
// inode pair per file, however the file is reached.  One that is not
// known to is not taken at its numbers.
bool file_system_trusted(int fd);

// The file's attributes as the file system holds them now, not as a cache
// last heard them, where the kernel can be asked so; else as it answers.
bool fresh_stat(int fd, struct stat &st);

// Whether the file or folder's own flags let a name in it be replaced or
// removed; one that cannot be asked is taken to allow it.
bool flags_allow_replacing(int fd);

// Whether the runner may write the file, asked of the file held, or of its
// name where the kernel cannot be asked of a descriptor.
bool may_write(int fd, const char *name);

// Gives the file open on to the access ACL of the one open on from, or
// takes away the one the folder's default ACL gave it where from has none;
// true where the system keeps no ACL of its own.  False where neither can
// be done, or where from's file system may hide an ACL it has: to may then
// still hold one of its own.
bool copy_acl(int from, int to);

// Takes away the access ACL that the folder's default one gave the file
// open on fd, if any; false where one may be left.
bool clear_acl(int fd);

// Renames from to to only while no file stands at to, failing with EEXIST
// where one does; with EINVAL, ENOSYS or ENOTSUP where the kernel or the
// file system cannot tell.
int rename_exclusive(const char *from, const char *to);

// Whether the file is a mount point of its own, which no rename can
// replace.
bool mount_point(int fd);

// Whether the file system grants an exclusive flock only to a descriptor
// open for writing, and opening one there copies nothing.
bool locks_only_for_writers(int fd);

// Whether the loop device open on fd shows the file whose attributes are
// st, so that a write to either is a write to the other; false where fd is
// no loop device, or the system has none.
bool loop_device_shows(int fd, const struct stat &st);

// Asks a file system that may answer from a cache to let go of the file's
// pages, so that its bytes are read from where they are kept.
void drop_cached(int fd);

// The signals that the C library keeps from every handler, as the
// kernel's own call holds them off (how is SIG_BLOCK or SIG_UNBLOCK) and
// returns the mask it had before; none and 0 where it keeps none.
std::uint64_t hold_kept_signals(int how, std::uint64_t kept);
std::uint64_t kept_signal_bit(int sig);

// The guard against signals.

// Catches every signal that ends the run and that the caller does not
// ignore, so that it removes the record's new file first, and holds off
// the ones the C library keeps from any handler, in out.kept_held.
void remove_on_signals(output_file &out);

// Ends the guard once the record holds no new file, and lets go of the
// kept signals it held off.
void stop_removing_on_signals(output_file &out);

// Holds off every signal that ends the run, and tells which of them to
// let go again: the ones held off already stay so.
sigset_t hold_ending_signals();
void let_go(const sigset_t &held);

// The byte comparison (fresh_bytes.cpp).

// Where the numbers cannot tell the two files apart, their bytes can:
// whether a and b hold the same bytes to the last.  Neither length
// decides, since a cache may have made either up, and a read that fails
// takes the two for one file.  a's length, as last asked, only places the
// first blocks read.
bool fresh_same_bytes(int a, int b, const struct stat &a_st);

#endif
