#include "tap/tap.h"

#include <utility>

namespace {

// One chunk's bytes sent on at once: the device's (or the backend's) own
// timing is in them already.
ReplyPlan Forwarding(const ReceivedChunk& chunk, int sender)
{
    ReplyPlan plan;
    plan.parts.push_back({std::chrono::microseconds(0), std::vector<std::uint8_t>(chunk.data, chunk.data + chunk.count)});
    plan.sender = sender;
    plan.timed = true;
    return plan;
}

// The device link's port number: it only names a port where no device is
// set, and the tap always sets one.
constexpr int kDevicePortNumber = 1;

} // namespace

Tap::Tap(Channel channel, CChannelLink& backend, std::string device, std::chrono::milliseconds timeout, Record record)
    : m_channel(channel), m_backend(backend), m_deviceValue(std::move(device)), m_timeout(timeout),
      m_record(std::move(record))
{
}

Tap::~Tap()
{
    Stop();
}

void Tap::Start(LogSink* pane, UiRunner& ui)
{
    m_device.SetLogSink(pane);
    m_device.SetUiRunner(&ui);
    m_device.SetPollAnswerer(&m_deviceSide);
    m_device.SetDevice(m_deviceValue);
    m_device.SetFraming(FrameBy::Silence);
    const PortReadCallback callback = m_channel == Channel::k485 ? &ReadCallback485 : &ReadCallback232;
    if (!m_device.OpenPort(kDevicePortNumber, callback))
        m_device.KeepTrying(kDevicePortNumber, callback);
}

void Tap::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_device.ClosePort(); // its reader ends: no reply comes after this
    m_device.SetPollAnswerer(nullptr);
    m_device.SetUiRunner(nullptr);
    const std::lock_guard<std::mutex> lock(m_mutex);
    CloseOpen();
}

std::chrono::nanoseconds Tap::Character()
{
    const auto line = m_backend.OpenLine();
    return line ? line->CharacterTime() : std::chrono::nanoseconds(0);
}

void Tap::CloseOpen()
{
    if (!m_open)
        return;
    PollEvent event = m_open->Event();
    m_record(event);
    if (m_observer) {
        event.observer = m_observer;
        m_observer->PollDone(event);
    }
    m_open.reset();
    m_timer.Disarm();
}

ReplyPlan Tap::Answer(Line, const ReceivedChunk& request)
{
    const auto wallTime = std::chrono::system_clock::now();
    const std::uint8_t address = request.count > 0 ? request.data[0] : 0;
    unsigned long ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        CloseOpen();
        m_open.emplace(m_channel, m_polls.Count(m_channel, address), request, Character(), wallTime);
        ticket = ++m_ticket;
        if (m_observer) // in the line's order, as the request comes
            m_observer->PollArrived(m_open->Event());
    }
    ReplyPlan forward = Forwarding(request, -1);
    forward.done = [this, ticket](const TransmitTimeline::Outcome& outcome, bool) { ForwardDone(ticket, outcome); };
    m_device.Transmit(std::move(forward), request.lastByte);
    return {}; // the backend hears the device's reply, when it comes
}

void Tap::ForwardDone(unsigned long ticket, const TransmitTimeline::Outcome& outcome)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || ticket != m_ticket)
        return; // the next request came first
    if (outcome.end == TransmitTimeline::End::AllSent)
        m_open->Forwarded(outcome.lastSent);
    else
        m_open->NotForwarded();
    m_timer.Arm(*m_open->Deadline(m_timeout), ticket);
}

void Tap::Expired(unsigned long ticket)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open && ticket == m_ticket)
        CloseOpen();
}

ReplyPlan Tap::DeviceSide::Answer(Line, const ReceivedChunk& chunk)
{
    m_tap.FromDevice(chunk);
    return {}; // the device is not answered
}

void Tap::FromDevice(const ReceivedChunk& chunk)
{
    const auto wallTime = std::chrono::system_clock::now();
    const std::chrono::nanoseconds character = Character();
    int sender = -1;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open && !m_open->Awaits(FirstByteOf(chunk.count, chunk.lastByte, character), m_timeout))
            CloseOpen(); // its time ran out before the timer's thread got to it
        if (m_open) {
            m_open->AddReply(chunk.data, chunk.count, chunk.lastByte);
            sender = m_open->Address();
        } else {
            m_record(UnsolicitedEvent(m_channel, chunk, character, wallTime));
            if (m_channel == Channel::k485)
                sender = chunk.data[0];
        }
    }
    m_backend.Transmit(Forwarding(chunk, sender), chunk.lastByte);
}
