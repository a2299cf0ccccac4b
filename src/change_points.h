// The points where a run changes a folder, for builds that test how a run ends when it is cut
// there. The shipped program does nothing at them (src/change_points.cpp); a test build may end
// the process at one or steer the rename way.
#pragma once

// Called just before each change on disk, with the path it changes: the journal made, each
// delete, rename, link and unlink, the journal removed.
void before_change(const char* path);

// False when renames must take the link-and-unlink way, as on a file system that refuses
// RENAME_NOREPLACE.
bool renames_may_refuse_to_replace();

struct stat;

// Called with the status of each file the journal's steps are held against; a test build may
// give every name its own inode number, as a FUSE file system does for the two names of a hard
// link.
void seen_status(const char* path, struct stat& status);
