#pragma once
// Where a step sends what it has to tell the window. The worker is the sink in the launcher;
// tests may hold their own.

#include "messages/messages.hpp"

namespace qel {

class EventSink {
public:
    virtual void send_event(WorkerEvent event) = 0;

protected:
    ~EventSink() = default;
};

} // namespace qel
