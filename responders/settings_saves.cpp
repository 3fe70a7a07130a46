#include "responders/settings_saves.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::recursive_mutex& SaveMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// How often a put-off save looks whether the file has settled (about 2 s
// after its last change).
constexpr std::chrono::milliseconds kRetryEvery {200};

SaveOutcome SaveWaiting()
{
    const std::lock_guard<std::recursive_mutex> lock(SaveMutex());
    return SaveWaitingSettings();
}

// Makes the put-off saves once the file lets it. Started by a save put off,
// it ends once none waits, so a program whose saves go through at once has
// no thread for it. A save that fails leaves its texts waiting for the next
// save, which says so in the pane.
class WaitingSaves {
public:
    ~WaitingSaves() { Stop(); }

    void Wake()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = true;
        ++m_wakes;
        if (!m_stopped && !m_running) {
            if (m_thread.joinable())
                m_thread.join(); // ended, or about to: it needs no lock to go
            m_running = true;
            m_thread = std::thread([this] { Run(); });
        }
        m_wake.notify_all();
    }

    // Ends the worker; the next save put off starts another.
    void Stop()
    {
        const std::lock_guard<std::mutex> stopping(m_stopMutex);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_thread = std::thread();
        m_stopped = m_waiting = m_running = false;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopped && m_waiting) {
            if (m_wake.wait_for(lock, kRetryEvery, [this] { return m_stopped; }))
                break;
            const unsigned long wakes = m_wakes;
            lock.unlock();
            const SaveOutcome outcome = SaveWaiting();
            lock.lock();
            if (outcome != SaveOutcome::PutOff && wakes == m_wakes) // no save put off meanwhile
                m_waiting = false;
        }
        m_running = false;
    }

    std::mutex m_stopMutex, m_mutex;
    std::condition_variable m_wake;
    bool m_waiting = false, m_stopped = false, m_running = false;
    unsigned long m_wakes = 0;
    std::thread m_thread;
};

WaitingSaves& Waiting()
{
    static WaitingSaves waiting;
    return waiting;
}

} // namespace

SaveOutcome SaveSettings(const ProfileEntries& entries, bool newest)
{
    const std::lock_guard<std::recursive_mutex> lock(SaveMutex());
    const SaveOutcome outcome = SaveSettingsNow(entries, newest);
    if (outcome == SaveOutcome::PutOff)
        Waiting().Wake();
    return outcome;
}

void WithSavesHeld(const std::function<void()>& step)
{
    const std::lock_guard<std::recursive_mutex> lock(SaveMutex());
    step();
}

bool FinishSettingsSaves(std::chrono::milliseconds within)
{
    Waiting().Stop();
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const SaveOutcome outcome = SaveWaiting();
        if (outcome != SaveOutcome::PutOff)
            return outcome == SaveOutcome::Saved && !HasWaitingSettings();
        if (std::chrono::steady_clock::now() + kRetryEvery > deadline)
            return false;
        std::this_thread::sleep_for(kRetryEvery); // nothing to wake on: the file settles with time
    }
}
