#include "serial/channel_link.h"

#include "serial/log_text.h"
#include "serial/port_map.h"

CChannelLink g_link232;
CChannelLink g_link485;

CChannelLink::~CChannelLink()
{
    ClosePort();
    JoinProbe();
}

void CChannelLink::SetUiRunner(UiRunner* ui)
{
    if (ui == m_ui)
        return;
    JoinProbe();
    m_ui = ui;
}

void CChannelLink::JoinProbe()
{
    if (m_probe.joinable())
        m_probe.join();
}

int CChannelLink::OpenPort(int port, PortReadCallback callback)
{
    ClosePort();
    if (port <= 0)
        return 0;
    if (OpenQuietly(port, callback)) {
        LogOpened(port);
        return 1;
    }
    AppendLogLine("打开串口" + PortName(port) + "失败");
    if (!m_openError.empty())
        AppendLogLine(m_openError);
    return 0;
}

void CChannelLink::LogOpened(int port)
{
    AppendLogLine("打开串口" + PortName(port) + "成功");
    // Where a TCP endpoint listens or dials, as the system bound it (a
    // device named by its value is said again only when that differs).
    const std::string endpoint = m_pPort->Endpoint();
    if (m_device.empty() && !endpoint.empty())
        AppendLogLine("COM" + std::to_string(port) + ": " + endpoint);
    else if (!endpoint.empty() && endpoint != PortName(port))
        AppendLogLine(PortName(port) + ": " + endpoint);
}

std::string CChannelLink::PortName(int port) const
{
    return m_device.empty() ? std::to_string(port) : DeviceDisplayName(m_device);
}

std::string CChannelLink::Endpoint()
{
    const std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_pPort ? m_pPort->Endpoint() : std::string();
}

int CChannelLink::Clients()
{
    const std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_pPort ? m_pPort->Clients() : 0;
}

void CChannelLink::KeepTrying(int port, PortReadCallback callback)
{
    if (port <= 0 || m_pPort)
        return;
    m_nRetryPort = port;
    m_retryCallback = callback;
    ScheduleRetry();
}

bool CChannelLink::OpenQuietly(int port, PortReadCallback callback)
{
    // Opened apart and given to the link whole: another thread may be
    // writing a frame (a tap forwards from the other line's reader), and
    // must find no port or a whole one. The send lock is held through the
    // open: the new port's reader may answer a request before Open returns
    // (a dialled TCP peer that speaks at once), and its reply waits for the
    // port to be the link's instead of being lost.
    auto opened = std::make_unique<CSerialPort>();
    opened->m_pfnReadCallback = callback;
    opened->m_pfnLostCallback = &CChannelLink::OnPortLost;
    opened->m_pfnNoiseCallback = &CChannelLink::OnNoise;
    opened->m_pfnNoteCallback = &CChannelLink::OnNote;
    opened->m_framing = m_framing;
    std::unique_lock<std::mutex> publish(m_sendMutex);
    if (!(m_device.empty() ? opened->Open(this, port) : opened->OpenDevice(this, port, m_device))) {
        m_openError = opened->m_lineError;
        return false;
    }
    const LineSettings line = *opened->m_lineSettings;
    const bool byUart = opened->PacedByUart();
    m_pPort = std::move(opened);
    publish.unlock();
    // Only a UART spaces characters; on the 485 pair every device shares the line.
    m_timeline.SetWiring({line.pace && !byUart, line.CharacterTime(), callback == &ReadCallback485});
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    m_line = line;
    m_spaced = line.pace || byUart;
    return true;
}

int CChannelLink::ClosePort()
{
    ++m_generation;
    if (!m_pPort)
        return 0;
    ClosePortNow();
    return 1;
}

void CChannelLink::ClosePortNow()
{
    // Replies held back on purpose are given up, and none is being
    // written once this returns; the reader never waits for this (UI)
    // thread, so joining it is safe.
    m_timeline.Hold();
    // Taken from the link before it is closed: a write from another thread
    // finds no port rather than one being closed.
    std::unique_ptr<CSerialPort> closing;
    {
        const std::lock_guard<std::mutex> lock(m_sendMutex);
        closing = std::move(m_pPort);
        m_closing = true;
    }
    closing->Close();
    {
        const std::lock_guard<std::mutex> lock(m_lineMutex);
        m_line.reset();
        m_spaced = false;
    }
    m_timeline.SetWiring({}); // no line: a frame sent by hand fails at once
    closing.reset();
    {
        const std::lock_guard<std::mutex> lock(m_sendMutex);
        m_closing = false;
    }
    m_timeline.Resume();
}

bool CChannelLink::Spaced()
{
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    return m_spaced;
}

std::optional<LineSettings> CChannelLink::OpenLine()
{
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    return m_line;
}

void CChannelLink::SetTurnaround(int sender, std::optional<MsRange> range)
{
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    if (range)
        m_turnarounds[sender] = *range;
    else
        m_turnarounds.erase(sender);
}

std::map<int, MsRange> CChannelLink::Turnarounds()
{
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    return m_turnarounds;
}

MsRange CChannelLink::Turnaround(int sender)
{
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    const auto found = m_turnarounds.find(sender);
    if (found != m_turnarounds.end())
        return found->second;
    return m_line ? m_line->turnaround : MsRange {};
}

void CChannelLink::Transmit(ReplyPlan plan, std::chrono::steady_clock::time_point origin)
{
    if (plan.saved)
        NoteSettingsWrite(*plan.saved);
    const auto tell = [&plan](const TransmitTimeline::Outcome& outcome, bool ignored) {
        if (plan.done)
            plan.done(outcome, ignored);
    };
    if (plan.recovery) {
        const auto last = m_timeline.LastReplyEnd(plan.sender);
        if (last && origin < *last + *plan.recovery) {
            AppendLogLine(GetTimeStamp() + " " + plan.unanswered);
            tell({}, true);
            return;
        }
    }
    if (plan.disconnect) {
        const bool dropped = [this] {
            const std::lock_guard<std::mutex> lock(m_sendMutex);
            return m_pPort && m_pPort->DropConnections();
        }();
        AppendLogLine(GetTimeStamp() + " " + (dropped ? std::string(kDisconnectedByFault) : plan.unanswered));
        tell({}, false);
        return;
    }
    if (plan.parts.empty()) {
        if (!plan.unanswered.empty())
            AppendLogLine(GetTimeStamp() + " " + plan.unanswered);
        tell({}, false);
        return;
    }
    if (!plan.timed)
        plan.parts.front().after += m_timeline.Draw(Turnaround(plan.sender));
    TransmitTimeline::Reply reply {std::move(plan.parts), origin, plan.sender, {}};
    if (plan.done)
        reply.done = [done = std::move(plan.done)](const TransmitTimeline::Outcome& outcome) { done(outcome, false); };
    m_timeline.Schedule(std::move(reply));
}

bool CChannelLink::WriteToPort(const std::uint8_t* data, std::uint32_t count)
{
    const std::lock_guard<std::mutex> lock(m_sendMutex);
    if (!m_pPort) {
        if (m_closing) // the operator closed it: nothing more goes out, as on a real line
            return false;
        AppendLogLine("串口未成功打开");
        return false;
    }
    if (!m_pPort->Write(data, count)) {
        AppendLogLine("发送数据失败");
        return false;
    }
    return true;
}

void CChannelLink::OnPortLost(void* owner)
{
    auto* self = static_cast<CChannelLink*>(owner);
    if (!self->m_ui)
        return;
    // Only a check is queued: whichever port the link holds when it runs is
    // released if its line is gone, so a late word of an old port is harmless.
    self->m_ui->Post([self, alive = std::weak_ptr<char>(self->m_alive)] {
        if (alive.lock())
            self->HandleLoss();
    });
}

void CChannelLink::HandleLoss()
{
    if (!m_pPort || !m_pPort->LineGone())
        return;
    const int port = m_pPort->m_nPort;
    const PortReadCallback callback = m_pPort->m_pfnReadCallback;
    ++m_generation;
    ClosePortNow(); // at once, so a re-plugged adapter gets its old name back
    AppendLogLine("串口" + PortName(port) + "已断开");
    KeepTrying(port, callback);
}

void CChannelLink::ScheduleRetry()
{
    if (!m_ui)
        return;
    m_ui->PostLater(kRetryMs, [this, alive = std::weak_ptr<char>(m_alive), generation = m_generation] {
        if (alive.lock())
            TryReopen(generation);
    });
}

void CChannelLink::TryReopen(unsigned long generation)
{
    if (generation != m_generation || m_pPort || !m_ui)
        return; // the operator has opened or closed a port since
    if (m_probe.joinable()) { // an earlier generation's probe is still asking
        ScheduleRetry();
        return;
    }
    PortProbe probe = m_portProbe ? m_portProbe : [device = m_device](int port) {
        return ProbeSerialDevice(device.empty() ? ComPortPath(port) : device);
    };
    m_probe = std::thread([this, ui = m_ui, probe = std::move(probe), port = m_nRetryPort, generation,
                           alive = std::weak_ptr<char>(m_alive)] {
        const bool there = probe(port);
        ui->Post([this, alive, generation, there] {
            if (alive.lock())
                ProbeAnswered(generation, there);
        });
    });
}

void CChannelLink::ProbeAnswered(unsigned long generation, bool there)
{
    JoinProbe(); // it has posted this answer: it ends now
    if (generation != m_generation || m_pPort)
        return; // the operator has opened or closed a port since
    if (there && OpenQuietly(m_nRetryPort, m_retryCallback))
        LogOpened(m_nRetryPort);
    else
        ScheduleRetry();
}

void CChannelLink::NoteSettingsWrite(bool saved)
{
    if (!m_bSaveFailed.exchange(!saved) && !saved)
        AppendLogLine("保存conn.ini失败");
}

int CChannelLink::Send(const std::uint8_t* data, std::uint32_t count)
{
    if (!WriteToPort(data, count))
        return 0;
    AppendLogLine(GetTimeStamp() + " 发送：" + FormatHexText(data, count));
    return 1;
}

void CChannelLink::AppendLogLine(std::string line)
{
    if (!m_sink)
        return; // no pane: the line is dropped, the link works on
    line += "\r\n";
    m_sink->AppendLine(line);
}

namespace {

// The lines of one received chunk, told to the sink as one group.
class ChunkLines {
public:
    explicit ChunkLines(LogSink* sink) : m_sink(sink)
    {
        if (m_sink)
            m_sink->BeginChunk();
    }
    ~ChunkLines()
    {
        if (m_sink)
            m_sink->EndChunk();
    }
    ChunkLines(const ChunkLines&) = delete;
    ChunkLines& operator=(const ChunkLines&) = delete;

private:
    LogSink* m_sink;
};

} // namespace

void CChannelLink::OnReceive(const ReceivedChunk& chunk, PollAnswerer::Line line)
{
    // The receive line is queued first, so the pane shows it before the
    // reply's lines.
    const ChunkLines chunkLines(m_sink);
    AppendLogLine(GetTimeStamp() + " 收到数据：" + FormatHexText(chunk.data, chunk.count));
    if (m_answerer)
        Transmit(m_answerer->Answer(line, chunk), chunk.lastByte);
}

// Bytes before a silence that no request finished: shown as received, as
// a device's framer would see them, and not answered.
void CChannelLink::OnNoise(void* owner, const ReceivedChunk& chunk)
{
    auto* self = static_cast<CChannelLink*>(owner);
    const ChunkLines chunkLines(self->m_sink);
    self->AppendLogLine(GetTimeStamp() + " 收到数据：" + FormatHexText(chunk.data, chunk.count));
}

void CChannelLink::OnNote(void* owner, const std::string& line)
{
    static_cast<CChannelLink*>(owner)->AppendLogLine(GetTimeStamp() + " " + line);
}

bool CChannelLink::OnReceive232(const ReceivedChunk& chunk)
{
    OnReceive(chunk, PollAnswerer::Line::k232);
    return true;
}

bool CChannelLink::OnReceive485(const ReceivedChunk& chunk)
{
    OnReceive(chunk, PollAnswerer::Line::k485);
    return true;
}

void ReadCallback232(void* owner, const ReceivedChunk& chunk)
{
    if (chunk.count <= kMaxChunkBytes)
        static_cast<CChannelLink*>(owner)->OnReceive232(chunk);
}

void ReadCallback485(void* owner, const ReceivedChunk& chunk)
{
    if (chunk.count <= kMaxChunkBytes)
        static_cast<CChannelLink*>(owner)->OnReceive485(chunk);
}
