#include "serial/channel_link.h"

#include "serial/log_text.h"

CChannelLink g_link232;
CChannelLink g_link485;

CChannelLink::~CChannelLink()
{
    ClosePort();
}

void CChannelLink::SetLogPane(const LogPane& pane)
{
    m_pLogWnd = pane;
    m_uiThread = std::this_thread::get_id();
}

void CChannelLink::SetMainWindow(const MainWindow& window)
{
    m_mainWnd = window;
}

int CChannelLink::OpenPort(int port, PortReadCallback callback)
{
    ClosePort();
    if (port <= 0)
        return 0;
    if (OpenQuietly(port, callback)) {
        AppendLogLine("打开串口" + std::to_string(port) + "成功");
        return 1;
    }
    AppendLogLine("打开串口" + std::to_string(port) + "失败");
    return 0;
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
    m_handoff.Rearm();
    m_pPort = std::make_unique<CSerialPort>();
    m_pPort->m_pfnReadCallback = callback;
    m_pPort->m_pfnLostCallback = &CChannelLink::OnPortLost;
    if (m_pPort->Open(this, port))
        return true;
    m_pPort.reset();
    return false;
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
    // The reader may be waiting for this (UI) thread to take a log line:
    // release it before waiting for the reader to end.
    m_handoff.Abandon();
    m_pPort->Close();
    m_pPort.reset();
}

void CChannelLink::OnPortLost(void* owner)
{
    auto* self = static_cast<CChannelLink*>(owner);
    const LogPane pane = self->m_pLogWnd;
    if (!pane.pfnRunOnUiThread)
        return;
    // Only a check is queued: whichever port the link holds when it runs is
    // released if its line is gone, so a late word of an old port is harmless.
    pane.pfnRunOnUiThread(pane.owner, [self, alive = std::weak_ptr<char>(self->m_alive)] {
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
    AppendLogLine("串口" + std::to_string(port) + "已断开");
    KeepTrying(port, callback);
}

void CChannelLink::ScheduleRetry()
{
    const LogPane pane = m_pLogWnd;
    if (!pane.pfnRunOnUiThreadLater)
        return;
    pane.pfnRunOnUiThreadLater(pane.owner, kRetryMs,
                               [this, alive = std::weak_ptr<char>(m_alive), generation = m_generation] {
                                   if (alive.lock())
                                       TryReopen(generation);
                               });
}

void CChannelLink::TryReopen(unsigned long generation)
{
    if (generation != m_generation || m_pPort)
        return; // the operator has opened or closed a port since
    if (OpenQuietly(m_nRetryPort, m_retryCallback))
        AppendLogLine("打开串口" + std::to_string(m_nRetryPort) + "成功");
    else
        ScheduleRetry();
}

void CChannelLink::NoteSettingsWrite(bool saved)
{
    if (!saved && !m_bSaveFailed)
        AppendLogLine("保存conn.ini失败");
    m_bSaveFailed = !saved;
}

int CChannelLink::Send(const std::uint8_t* data, std::uint32_t count)
{
    if (!m_pPort) {
        AppendLogLine("串口未成功打开");
        return 0;
    }
    if (!m_pPort->Write(data, count)) {
        AppendLogLine("发送数据失败");
        return 0;
    }
    AppendLogLine(GetTimeStamp() + " 发送：" + FormatHexText(data, count));
    return 1;
}

void CChannelLink::AppendLogLine(std::string line)
{
    DeliverLogLine(std::move(line), nullptr);
}

void CChannelLink::DeliverLogLine(std::string line, const std::function<void()>& then)
{
    const LogPane pane = m_pLogWnd;
    if (pane.pfnInsertLine) {
        line += "\r\n";
        if (pane.pfnRunOnUiThread && std::this_thread::get_id() != m_uiThread) {
            const auto here = [&] {
                pane.pfnInsertLine(pane.owner, line);
                if (then)
                    then();
            };
            if (pane.pfnTryRunHere && pane.pfnTryRunHere(pane.owner, here))
                return; // no port closes while UI work runs here
            // The UI thread takes the line and, in the same turn, asks for
            // the reply: one hop to the UI thread per chunk, not two.
            m_handoff.RunAndWait(pane.pfnRunOnUiThread, pane.owner,
                                 [pane, line = std::move(line), then](bool live) {
                                     pane.pfnInsertLine(pane.owner, line);
                                     if (live && then)
                                         then();
                                 });
            return;
        }
        pane.pfnInsertLine(pane.owner, line);
    }
    if (then)
        then(); // no pane: the line is dropped, the link works on
}

void CChannelLink::OnReceive(const std::uint8_t* data, std::uint32_t count, unsigned message, std::intptr_t lParam)
{
    const MainWindow window = m_mainWnd;
    DeliverLogLine(GetTimeStamp() + " 收到数据：" + FormatHexText(data, count), [window, message, lParam] {
        if (window.pfnPostMessage)
            window.pfnPostMessage(window.owner, message, 0, lParam);
    });
}

bool CChannelLink::OnReceive232(const std::uint8_t* data, std::uint32_t count)
{
    OnReceive(data, count, WM_SEND_232, 0);
    return true;
}

bool CChannelLink::OnReceive485(const std::uint8_t* data, std::uint32_t count)
{
    OnReceive(data, count, WM_SEND_485, static_cast<std::intptr_t>(data[0]));
    return true;
}

void ReadCallback232(void* owner, const std::uint8_t* data, std::uint32_t count)
{
    if (count <= kMaxChunkBytes)
        static_cast<CChannelLink*>(owner)->OnReceive232(data, count);
}

void ReadCallback485(void* owner, const std::uint8_t* data, std::uint32_t count)
{
    if (count <= kMaxChunkBytes)
        static_cast<CChannelLink*>(owner)->OnReceive485(data, count);
}

int OpenLink232(int port)
{
    return g_link232.OpenPort(port, ReadCallback232);
}

int OpenLink485(int port)
{
    return g_link485.OpenPort(port, ReadCallback485);
}
