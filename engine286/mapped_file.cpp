// dbMappedFile on POSIX: one MAP_SHARED mapping of the whole file inside a reserved range, so
// that growth maps the longer file at the same address (see mapped_file.h).
#include "mapped_file.h"

#include "test_seam.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

dbTestSeam dbTestHooks;

namespace {
const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));

// Gives the file real blocks for [offset, offset + length), extending it when needed, so that a
// write through the mapping never meets a full disk (which would kill the process with SIGBUS).
// On failure the file keeps its former length. Returns 0 or the error number (ENOSPC when the
// disk is full).
int reserveSpace(int fd, off_t oldLength, off_t offset, off_t length) {
    int rc;
    if (dbTestHooks.reserveSpace != nullptr) {
        rc = dbTestHooks.reserveSpace(fd, offset, length);
    } else {
        do {
            rc = posix_fallocate(fd, offset, length);
        } while (rc == EINTR);
    }
    if (rc != 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > oldLength) {
            (void)!ftruncate(fd, oldLength);  // a partial reservation is given back
        }
    }
    return rc;
}

int mapAt(char* address, size_t size, int fd, bool readOnly) {
    if (size == 0) {
        return 0;
    }
    void* p = mmap(address, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, fd, 0);
    return p == MAP_FAILED ? errno : 0;
}
}  // namespace

int dbMappedFile::open(const char* fileName, const char* mappingName, bool ro, size_t initialSize) {
    close();
    readOnly = ro;
    snprintf(name, sizeof name, "%s", mappingName ? mappingName : "");
    fd = ::open(fileName, ro ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int rc = errno;
        close();
        return rc;
    }
    if (uint64_t(st.st_size) > UINT32_MAX) {
        close();
        return EFBIG;
    }
    if (!ro) {
        futimens(fd, nullptr);  // last-write time: now
    }
    size = size_t(st.st_size);
    if (size == 0 && !ro) {
        if (int rc = reserveSpace(fd, 0, 0, off_t(initialSize)); rc != 0) {
            close();
            return rc;
        }
        size = initialSize;
    } else if (!ro && size != 0) {
        // A file written before its space was reserved may have holes: fill them now.
        if (int rc = reserveSpace(fd, off_t(size), 0, off_t(size)); rc != 0) {
            close();
            return rc;
        }
    }
    void* reserved =
        mmap(nullptr, reservedSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        int rc = errno;
        close();
        return rc;
    }
    address = static_cast<char*>(reserved);
    if (int rc = mapAt(address, size, fd, ro); rc != 0) {
        close();
        return rc;
    }
    posix_madvise(address, size, POSIX_MADV_RANDOM);
    return 0;
}

int dbMappedFile::setSize(size_t newSize, const char* mappingName, bool /*zeroNewPart*/) {
    if (fd < 0) {
        return EBADF;
    }
    if (newSize > reservedSpan) {
        return EFBIG;
    }
    snprintf(name, sizeof name, "%s", mappingName ? mappingName : "");
    if (!readOnly) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            return errno;
        }
        // The new part reads as zeros, which is the zeroing of the new part.
        if (size_t(st.st_size) < newSize) {
            if (int rc = reserveSpace(fd, st.st_size, st.st_size, off_t(newSize) - st.st_size);
                rc != 0) {
                printf("CreateFileMapping failed: %d\n", rc);
                return rc;
            }
        }
    }
    if (newSize > size && size != 0 && size % pageSize == 0) {
        // Growth maps only the new part, next to the old one: the pages already mapped keep
        // their entries and are not faulted in again.
        void* p =
            mmap(address + size, newSize - size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_FIXED, fd, off_t(size));
        if (p == MAP_FAILED) {
            int rc = errno;
            printf("CreateFileMapping failed: %d\n", rc);
            return rc;
        }
        size = newSize;
        return 0;
    }
    if (newSize < size) {
        // Give the tail back to the reservation.
        if (mmap(address + newSize, size - newSize, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
            return errno;
        }
    }
    if (int rc = mapAt(address, newSize, fd, readOnly); rc != 0) {
        printf("CreateFileMapping failed: %d\n", rc);
        return rc;
    }
    size = newSize;
    return 0;
}

// msync(MS_SYNC) of a shared mapping writes the dirty pages of the range and waits for them
// with the guarantee of fdatasync: the data and the metadata needed to read it back (the
// allocation of its blocks) are on the device when it returns, one device flush in all. An
// fsync after it would add a second journal commit and device flush, for the modification
// time only, so it is made only by the first flush of an open and when the mapped length has
// changed since the last one (this process or another extended the file): the file's length
// is then made durable by the call documented to do so on every file system.
int dbMappedFile::flush() {
    if (address == nullptr || size == 0) {
        return 0;
    }
    int rc = msync(address, size, MS_SYNC) != 0 ? errno : 0;
    if (rc == 0 && size != syncedLength && !readOnly) {
        rc = fsync(fd) != 0 ? errno : 0;
        if (rc == 0) {
            syncedLength = size;
        }
    }
    if (dbTestHooks.flushResult != nullptr) {
        rc = dbTestHooks.flushResult(rc);
    }
    return rc;
}

int dbMappedFile::flush(size_t, size_t) {
    return 0;
}

int dbMappedFile::close() {
    int rc = 0;
    if (address != nullptr) {
        if (munmap(address, reservedSpan) != 0 && rc == 0) {
            rc = errno;
        }
        address = nullptr;
    }
    if (fd >= 0) {
        if (::close(fd) != 0 && rc == 0) {
            rc = errno;
        }
        fd = -1;
    }
    size = 0;
    syncedLength = 0;
    return rc;
}
