#include "tests/support/bounded.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

bool EndsWithin(int ms, const std::function<void()>& work, const std::vector<std::string>& fifos) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    bool inTime = finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    if (!inTime) {
        struct sigaction ignore {}, saved;
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
        // A reader and a writer at once: either kind of waiting open ends.
        while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            for (const std::string& fifo : fifos) {
                int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) close(fd);
            }
        sigaction(SIGPIPE, &saved, nullptr);
    }
    worker.join();
    return inTime;
}
