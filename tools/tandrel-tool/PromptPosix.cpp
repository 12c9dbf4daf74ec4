/*
 * Puts the question to the terminal and collects the answer byte by byte, waiting before each read
 * for either input or the interrupt signal. The terminal stays open for one call; the lock on
 * standard error is held only while the question is written, not during the wait.
 */
#include "tools/tandrel-tool/Prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

namespace {

// The controlling terminal, closed when the question is answered; standard input and error when
// there is none.
class TTerminal {
public:
    TTerminal() : fFd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
    ~TTerminal() {
        if (fFd >= 0) {
            ::close(fFd);
        }
    }
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;
    int In() const { return fFd >= 0 ? fFd : STDIN_FILENO; }
    int Out() const { return fFd >= 0 ? fFd : STDERR_FILENO; }

private:
    int fFd;
};

// Goes on after a short write and repeats one broken off by a signal; on another error the rest of
// text is dropped silently.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += size_t(n);
    }
}

} // namespace

TAnswer AskYesNo(const std::string& question) {
    TTerminal terminal;
    {
        std::lock_guard lock(StderrLock());
        WriteAll(terminal.Out(), question + " Fortfahren? [j/N] ");
    }
    std::string answer;
    for (;;) {
        // The interrupt signal is one of the waits: a Ctrl-C ends the question at once.
        const int ready = usb::WaitFdOrSignal(terminal.In(), POLLIN, {&InterruptSignal()}, -1);
        if (ready == 1 || Interrupted()) {
            WriteAll(terminal.Out(), "\n");
            return TAnswer::Interrupted;
        }
        // A wait that ended neither with input nor with the signal counts as No, so a failed wait
        // cannot confirm anything.
        if (ready != 0) {
            return TAnswer::No;
        }
        char c = 0;
        const ssize_t n = ::read(terminal.In(), &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        // Bytes beyond the limit are still read up to the line's end, so that they are not left
        // over as input for a later read.
        if (answer.size() < kMaxAnswerLength) {
            answer += c;
        }
    }
    return IsYes(answer) ? TAnswer::Yes : TAnswer::No;
}

} // namespace tandrel::tool
