/*
 * Keeps atomic request counts for each line and each 485 address, so that reader threads count
 * without a mutex and each increment hands its caller a number of its own.
 */
#include "responders/poll_counter.h"

PollNumber PollCounter::Count(Channel channel, std::uint8_t address)
{
    PollNumber n;
    n.line = ++m_lines[channel == Channel::k232 ? 0 : 1];
    if (channel == Channel::k485)
        n.address = ++m_addresses[address];
    return n;
}

unsigned long PollCounter::Polls(Channel channel) const
{
    return m_lines[channel == Channel::k232 ? 0 : 1];
}

unsigned long PollCounter::Polls485(std::uint8_t address) const
{
    return m_addresses[address];
}

void PollCounter::Reset()
{
    for (auto& n : m_lines)
        n = 0;
    for (auto& n : m_addresses)
        n = 0;
}
