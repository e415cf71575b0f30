// Shared by the POSIX backend: the one way a file is opened for writing by name.
#pragma once

// Opens `name` (relative to the folder `dirFd`, or AT_FDCWD) as PLAT_OpenForWriting
// describes, close-on-exec. Returns the descriptor, PLAT_E_LINK, or -1.
int PLAT_OpenWriteDescriptor(int dirFd, const char* name, bool append);
