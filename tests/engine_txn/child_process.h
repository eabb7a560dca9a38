// A forked child process for the multi-process tests: it runs a body, reports single bytes to
// the parent through a pipe and hears single bytes from it; an alarm ends a child that hangs,
// and the parent kills whatever is left when the Child goes out of scope.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace txntest {

inline int hearFd = -1;  // in a child: the parent's messages

// Waits for the parent's next byte.
inline char hear() {
    char c = 0;
    return read(hearFd, &c, 1) == 1 ? c : 0;
}

// A forked child running `body`, reporting single bytes to the parent and hearing from it.
class Child {
  public:
    explicit Child(const std::function<int(int writeFd)>& body) {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            hearFd = down[0];
            alarm(60);  // never outlive a hung test
            const int rc = body(up[1]);
            _exit(rc);
        }
        close(up[1]);
        close(down[0]);
        readFd = up[0];
        tellFd = down[1];
    }
    void tell(char c) { (void)!write(tellFd, &c, 1); }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readFd >= 0) {
            close(readFd);
        }
        if (tellFd >= 0) {
            close(tellFd);
        }
    }
    // The next byte from the child, or -1 when none comes within `ms`.
    int next(int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(readFd, &set);
            timeval tv{0, 20000};
            if (select(readFd + 1, &set, nullptr, nullptr, &tv) > 0) {
                char c;
                return read(readFd, &c, 1) == 1 ? c : -1;
            }
        }
        return -1;
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void killNow() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

  private:
    pid_t pid = -1;
    int readFd = -1;
    int tellFd = -1;
};

inline void say(int fd, char c) {
    (void)!write(fd, &c, 1);
}

}  // namespace txntest
