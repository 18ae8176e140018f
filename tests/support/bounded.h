// Work that must never wait, run under a time limit by tests: an open of a
// FIFO with nobody at its other end waits for ever, and a test of that
// fault must end and say so rather than hang. Test thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs `work` on a thread of its own and waits up to `ms` for it. True when
// it ended in time. Otherwise every FIFO named in `fifos` is opened and
// closed again, which ends an open that waits on it (a write that follows
// fails with EPIPE: SIGPIPE is ignored meanwhile), until the work ends;
// then false.
bool EndsWithin(int ms, const std::function<void()>& work, const std::vector<std::string>& fifos = {});
