/* Makes one file-system call of the program fail for real (Linux, through LD_PRELOAD), so
 * that tests can see what a failing stat, open, write, rename ... does to the user's files.
 *
 * Set by environment variables, read on every call:
 *   QUORVANTA_FAULT_CALL   the call to fail: stat, fstat, open, read, write, close, fchmod,
 *                          rename, mkdir, unlink or readlink; "*" for any of them
 *   QUORVANTA_FAULT_PATH   fnmatch pattern ("*" also matches "/") of the path: the argument
 *                          of a path call (either one of rename), the file an fd names
 *   QUORVANTA_FAULT_NTH    fail only the nth matching call, counted from 1; 0: none (the
 *                          calls are only logged); absent or empty: every matching call
 *   QUORVANTA_FAULT_ERRNO  the errno of the failure (a number; default EIO)
 *   QUORVANTA_FAULT_LOG    a file that gets one line per matching call:
 *                          "<n> <call> <path>[ <second path>]", with " FAILED" when it failed
 * The count starts again whenever the variables change, so that a test process can set up
 * one fault after another. Without QUORVANTA_FAULT_CALL nothing is touched: a call passed
 * through sees the errno it was called with. The end-to-end suite checks that these are all
 * the file calls the program imports. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char seen[8192];
static unsigned long matched;

static const char* Variable(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? value : "";
}

/* Whether the call on these paths is to fail; logs every matching call. */
static int ShouldFail(const char* call, const char* path, const char* second) {
    const char* wanted = getenv("QUORVANTA_FAULT_CALL");
    if (wanted == NULL || (strcmp(wanted, "*") != 0 && strcmp(wanted, call) != 0)) {
        return 0;
    }
    const char* pattern = Variable("QUORVANTA_FAULT_PATH");
    int matches = (path != NULL && fnmatch(pattern, path, 0) == 0) ||
                  (second != NULL && fnmatch(pattern, second, 0) == 0);
    if (!matches) {
        return 0;
    }
    int fail = 0;
    pthread_mutex_lock(&lock);
    char configuration[sizeof seen];
    snprintf(configuration, sizeof configuration, "%s\n%s\n%s\n%s\n%s", wanted, pattern,
             Variable("QUORVANTA_FAULT_NTH"), Variable("QUORVANTA_FAULT_ERRNO"),
             Variable("QUORVANTA_FAULT_LOG"));
    if (strcmp(configuration, seen) != 0) {
        strcpy(seen, configuration);
        matched = 0;
    }
    const unsigned long number = ++matched;
    const char* nth = Variable("QUORVANTA_FAULT_NTH");
    fail = *nth == '\0' || strtoul(nth, NULL, 10) == number;
    const char* logPath = getenv("QUORVANTA_FAULT_LOG");
    if (logPath != NULL && *logPath != '\0') {
        FILE* log = fopen(logPath, "a");
        if (log != NULL) {
            fprintf(log, "%lu %s %s%s%s%s\n", number, call, path != NULL ? path : "",
                    second != NULL ? " " : "", second != NULL ? second : "", fail ? " FAILED" : "");
            fclose(log);
        }
    }
    pthread_mutex_unlock(&lock);
    return fail;
}

static int Fail(void) {
    const char* number = getenv("QUORVANTA_FAULT_ERRNO");
    errno = number != NULL && *number != '\0' ? atoi(number) : EIO;
    return -1;
}

/* The C library's own function; without it nothing could be passed through. */
static void* Real(const char* name) {
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        fprintf(stderr, "fault_shim: no %s to pass the call on to: %s\n", name, dlerror());
        abort();
    }
    return function;
}

#define REAL(name, type) ((type)Real(name))

/* The file an open descriptor names, or NULL. */
static const char* PathOf(int fd, char* buffer, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int saved = errno;
    const ssize_t length =
        REAL("readlink", ssize_t(*)(const char*, char*, size_t))(link, buffer, size - 1);
    errno = saved;
    if (length < 0) {
        return NULL;
    }
    buffer[length] = '\0';
    return buffer;
}

/* Each call below saves errno first, and a call passed through gets it back just before. */

int stat(const char* path, struct stat* info) {
    const int saved = errno;
    if (ShouldFail("stat", path, NULL)) {
        return Fail();
    }
    int (*real)(const char*, struct stat*) = REAL("stat", int (*)(const char*, struct stat*));
    errno = saved;
    return real(path, info);
}

int fstat(int fd, struct stat* info) {
    const int saved = errno;
    char buffer[4096];
    if (ShouldFail("fstat", PathOf(fd, buffer, sizeof buffer), NULL)) {
        return Fail();
    }
    int (*real)(int, struct stat*) = REAL("fstat", int (*)(int, struct stat*));
    errno = saved;
    return real(fd, info);
}

int open(const char* path, int flags, ...) {
    const int saved = errno;
    mode_t mode = 0;
    /* Only then is a mode passed. O_TMPFILE holds O_DIRECTORY's bit: all of it must be set. */
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    if (ShouldFail("open", path, NULL)) {
        return Fail();
    }
    int (*real)(const char*, int, ...) = REAL("open", int (*)(const char*, int, ...));
    errno = saved;
    return real(path, flags, mode);
}

ssize_t read(int fd, void* data, size_t size) {
    const int saved = errno;
    char buffer[4096];
    if (ShouldFail("read", PathOf(fd, buffer, sizeof buffer), NULL)) {
        return Fail();
    }
    ssize_t (*real)(int, void*, size_t) = REAL("read", ssize_t(*)(int, void*, size_t));
    errno = saved;
    return real(fd, data, size);
}

ssize_t write(int fd, const void* data, size_t size) {
    const int saved = errno;
    char buffer[4096];
    if (ShouldFail("write", PathOf(fd, buffer, sizeof buffer), NULL)) {
        return Fail();
    }
    ssize_t (*real)(int, const void*, size_t) = REAL("write", ssize_t(*)(int, const void*, size_t));
    errno = saved;
    return real(fd, data, size);
}

/* A failing close still releases the descriptor, as the kernel's does. */
int close(int fd) {
    const int saved = errno;
    char buffer[4096];
    const int fail = ShouldFail("close", PathOf(fd, buffer, sizeof buffer), NULL);
    int (*real)(int) = REAL("close", int (*)(int));
    errno = saved;
    const int result = real(fd);
    return fail ? Fail() : result;
}

int fchmod(int fd, mode_t mode) {
    const int saved = errno;
    char buffer[4096];
    if (ShouldFail("fchmod", PathOf(fd, buffer, sizeof buffer), NULL)) {
        return Fail();
    }
    int (*real)(int, mode_t) = REAL("fchmod", int (*)(int, mode_t));
    errno = saved;
    return real(fd, mode);
}

int rename(const char* from, const char* to) {
    const int saved = errno;
    if (ShouldFail("rename", from, to)) {
        return Fail();
    }
    int (*real)(const char*, const char*) = REAL("rename", int (*)(const char*, const char*));
    errno = saved;
    return real(from, to);
}

int mkdir(const char* path, mode_t mode) {
    const int saved = errno;
    if (ShouldFail("mkdir", path, NULL)) {
        return Fail();
    }
    int (*real)(const char*, mode_t) = REAL("mkdir", int (*)(const char*, mode_t));
    errno = saved;
    return real(path, mode);
}

int unlink(const char* path) {
    const int saved = errno;
    if (ShouldFail("unlink", path, NULL)) {
        return Fail();
    }
    int (*real)(const char*) = REAL("unlink", int (*)(const char*));
    errno = saved;
    return real(path);
}

ssize_t readlink(const char* path, char* target, size_t size) {
    const int saved = errno;
    if (ShouldFail("readlink", path, NULL)) {
        return Fail();
    }
    ssize_t (*real)(const char*, char*, size_t) =
        REAL("readlink", ssize_t(*)(const char*, char*, size_t));
    errno = saved;
    return real(path, target, size);
}
