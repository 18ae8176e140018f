// Work that talks to an audio or MIDI server which may never answer (a
// stopped or hung JACK server), given a time limit so the player can still
// leave. Main thread, at shutdown.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

// A device close normally takes a few milliseconds.
constexpr auto closeLimit = std::chrono::milliseconds(2000);

// Runs `work` on a thread of its own and waits up to `limit` for it. False
// when it has not finished: the thread is then left running, detached.
template <typename Work>
bool RunWithin(Work work, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([done, work]() mutable {
        work();
        done->set_value();
    });
    if (finished.wait_for(limit) == std::future_status::ready) {
        worker.join();
        return true;
    }
    worker.detach();
    return false;
}
