// Descriptor helpers: a call that a signal interrupts is repeated, until the process has been
// told to stop; from then on it is given up at its next interruption.
#include "fdio.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dmstest.h"

namespace {

// Whether the next signal tells the process to stop, as a daemon child's SIGTERM does.
volatile sig_atomic_t gSignalStops = 0;

void onSignal(int)
{
    if (gSignalStops != 0)
        fdio::stopRequested = 1;
}

// A call that waits until released; its result is 1 when it succeeded, else -1 (errno set).
// The release never waits and may come again and again, also before the call has begun.
struct Blocking {
    const char *id;
    std::function<int()> call;
    std::function<void()> release;
};

// Makes the pipe's write end full, so that a blocking write waits for a reader.
void fill(int writeEnd)
{
    const int flags = fcntl(writeEnd, F_GETFL);
    fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (write(writeEnd, block.data(), block.size()) > 0) {
    }
    fcntl(writeEnd, F_SETFL, flags);
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(pipe_), 0);
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        struct sigaction action {};
        action.sa_handler = onSignal;  // no SA_RESTART: the waiting call is interrupted
        ASSERT_EQ(sigaction(SIGUSR1, &action, &old_), 0);
    }
    void TearDown() override
    {
        sigaction(SIGUSR1, &old_, nullptr);
        close(pipe_[0]);
        close(pipe_[1]);
        fdio::stopRequested = 0;
        gSignalStops = 0;
    }
    std::vector<Blocking> calls()
    {
        return {
            {"open of a FIFO without its writer",
             [this] {
                 fdio::Fd fd(fdio::openRetrying(fifo_.c_str(), O_RDONLY));
                 return fd.ok() ? 1 : -1;
             },
             [this] {
                 const int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
                 if (writer >= 0)
                     close(writer);
             }},
            {"read of an empty pipe",
             [this] {
                 char byte = 0;
                 return fdio::readRetrying(pipe_[0], &byte, 1) == 1 ? 1 : -1;
             },
             [this] { (void)!write(pipe_[1], "x", 1); }},
            {"write to a full pipe",
             [this] {
                 fill(pipe_[1]);
                 return fdio::writeAll(pipe_[1], "y", 1) ? 1 : -1;
             },
             [this] {
                 std::string drain(1 << 20, '\0');
                 fcntl(pipe_[0], F_SETFL, fcntl(pipe_[0], F_GETFL) | O_NONBLOCK);
                 (void)!read(pipe_[0], drain.data(), drain.size());
             }},
        };
    }
    // Runs call while another thread interrupts it every 20 ms until it returns, and from
    // 200 ms + `releaseAfter` on also releases it each time (a call that began late on a busy
    // machine still meets both); the call's result and its errno.
    std::pair<int, int> runInterrupted(const Blocking &b, std::chrono::milliseconds releaseAfter)
    {
        const pthread_t caller = pthread_self();
        std::atomic<bool> done{false};
        std::thread helper([&] {
            const auto release =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(200) + releaseAfter;
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (done)
                    break;
                pthread_kill(caller, SIGUSR1);
                if (std::chrono::steady_clock::now() >= release)
                    b.release();
            }
        });
        const int result = b.call();
        const int error = errno;
        done = true;
        helper.join();
        return {result, error};
    }

    dmstest::TempDir dir_{"fdio"};
    std::string fifo_ = dir_ / "fifo";
    int pipe_[2] = {-1, -1};
    struct sigaction old_ {};
};

TEST_F(Interrupted, RepeatedUntilTheProcessIsToldToStop)
{
    for (const Blocking &b : calls()) {
        SCOPED_TRACE(b.id);
        gSignalStops = 0;
        fdio::stopRequested = 0;
        EXPECT_EQ(runInterrupted(b, std::chrono::milliseconds(0)).first, 1);
    }
}

TEST_F(Interrupted, GivenUpOnceTheProcessIsToldToStop)
{
    for (const Blocking &b : calls()) {
        SCOPED_TRACE(b.id);
        gSignalStops = 1;
        fdio::stopRequested = 0;
        // The release comes long after the first interruption: a repeated call would get it.
        const auto [result, error] = runInterrupted(b, std::chrono::milliseconds(2000));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, EINTR);
        EXPECT_EQ(fdio::stopRequested, 1);
    }
}

}  // namespace
