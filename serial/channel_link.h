#pragma once
#include "serial/serial_port.h"
#include "serial/ui_handoff.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The private messages a receive handler posts to the main window: the
// window system's first private message number (0x0400) + 100 and + 101.
constexpr unsigned WM_SEND_232 = 0x0464; // lParam 0
constexpr unsigned WM_SEND_485 = 0x0465; // lParam: the queried address

// A channel's traffic log pane, as the window provides it.
struct LogPane {
    void* owner = nullptr;
    // UI thread only: puts `line` (which ends in CR LF) at the end of the
    // pane, whatever the caret, and scrolls to it.
    void (*pfnInsertLine)(void* owner, const std::string& line) = nullptr;
    // Any thread: runs `task` later on the UI thread, in posting order.
    UiHandoff::PostFn pfnRunOnUiThread = nullptr;
    // Optional, any thread: runs `task` at once on the calling thread, which
    // stands in for the UI thread meanwhile, when no UI work is running;
    // false (the task not run) otherwise. A front end without a window can
    // do this and so answer a poll on the reader thread, without a hop.
    bool (*pfnTryRunHere)(void* owner, const std::function<void()>& task) = nullptr;
    // UI thread only: runs `task` on the UI thread after `milliseconds`; a
    // link without it does not retry lost ports.
    void (*pfnRunOnUiThreadLater)(void* owner, int milliseconds, std::function<void()> task) = nullptr;
};

// The application's main window, as the receive handlers reach it.
struct MainWindow {
    void* owner = nullptr;
    // Any thread: posts `message` to the window; it is handled on the UI
    // thread. The receive handlers always pass 0 as wParam.
    void (*pfnPostMessage)(void* owner, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) = nullptr;
};

// One channel: its current port (owned), its log pane and the window its
// replies are asked of. Everything but the receive path runs on the UI thread.
class CChannelLink {
public:
    CChannelLink() = default;
    ~CChannelLink();
    CChannelLink(const CChannelLink&) = delete;
    CChannelLink& operator=(const CChannelLink&) = delete;

    // Set on the UI thread while no port is open; the thread that sets the
    // pane is taken as the UI thread.
    void SetLogPane(const LogPane& pane);
    void SetMainWindow(const MainWindow& window);

    // Closes the current port, then opens COM `port` (nothing for 0 or less)
    // and logs the outcome. 1 when open. Ends any retrying.
    int OpenPort(int port, PortReadCallback callback);
    // After a failed OpenPort: tries COM `port` again about once a second,
    // silently, until it opens (logged as any open) or the port is opened or
    // closed by the operator. A lost port is retried the same way.
    void KeepTrying(int port, PortReadCallback callback);
    // 1 when there was a port to close (now closed and deleted).
    int ClosePort();

    // Tells the operator, once, that conn.ini could not be saved; again only
    // after a save has succeeded in between.
    void NoteSettingsWrite(bool saved);
    // Writes a frame and logs it, or logs why nothing was sent. 1 when written.
    int Send(const std::uint8_t* data, std::uint32_t count);
    // Appends `line` + CR LF to the pane; from a reader thread it waits until
    // the UI thread has done so, or the port is closing.
    void AppendLogLine(std::string line);

    // The receive handlers, on the port's reader thread: log the chunk, then
    // ask the main window for the reply. Always true.
    bool OnReceive232(const std::uint8_t* data, std::uint32_t count);
    bool OnReceive485(const std::uint8_t* data, std::uint32_t count);

    std::unique_ptr<CSerialPort> m_pPort;
    // The pane's hooks (a struct, not a window pointer); empty: lines dropped.
    LogPane m_pLogWnd;

    // The retry interval of lost ports and missing stored ports.
    static constexpr int kRetryMs = 1000;

private:
    // Appends the line, then runs `then` right after it on the thread that
    // appended it, unless the port has started closing meanwhile.
    void DeliverLogLine(std::string line, const std::function<void()>& then);
    void OnReceive(const std::uint8_t* data, std::uint32_t count, unsigned message, std::intptr_t lParam);

    bool OpenQuietly(int port, PortReadCallback callback);
    void ClosePortNow();
    static void OnPortLost(void* owner); // reader thread
    void HandleLoss();                   // UI thread
    void ScheduleRetry();
    void TryReopen(unsigned long generation);

    MainWindow m_mainWnd;
    std::thread::id m_uiThread;
    UiHandoff m_handoff;

    // UI thread only. Every open or close by the operator starts a new
    // generation, which ends the retries of the one before.
    unsigned long m_generation = 0;
    int m_nRetryPort = 0;
    PortReadCallback m_retryCallback = nullptr;
    bool m_bSaveFailed = false;
    // Tasks queued for later hold this weakly: a link that is gone runs none.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

extern CChannelLink g_link232;
extern CChannelLink g_link485;

// A chunk of more than this many bytes is neither logged nor answered.
constexpr std::uint32_t kMaxChunkBytes = 1024;

void ReadCallback232(void* owner, const std::uint8_t* data, std::uint32_t count);
void ReadCallback485(void* owner, const std::uint8_t* data, std::uint32_t count);

int OpenLink232(int port);
int OpenLink485(int port);
