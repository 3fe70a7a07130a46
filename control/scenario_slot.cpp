/*
 * Swaps the running scenario in and out of the panel, the fault stage and the two optional
 * handlers, and reports on it. Load and Stop hold m_changeMutex for the whole change and take
 * m_mutex inside it just for the pointer. Readers go through Current, which copies the shared
 * pointer, so they need not wait for a change to finish.
 */
#include "control/scenario_slot.h"

#include "control/json_line.h"

std::string ElapsedClockText(double seconds)
{
    // Fractions are dropped and negative times count as 0: 3599.9 gives "59:59", 3600 gives
    // "1:00:00".
    const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    auto twoDigits = [](long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    if (s < 3600)
        return std::to_string(s / 60) + ":" + twoDigits(s % 60);
    return std::to_string(s / 3600) + ":" + twoDigits(s / 60 % 60) + ":" + twoDigits(s % 60);
}

std::string ScenarioSlot::Load(const std::string& path)
{
    // The file is read before the lock and the stop, so a refused one returns with the running
    // scenario untouched.
    std::string error;
    auto scenario = LoadScenario(path, error);
    if (!scenario)
        return error;
    // Two loads at once (a control client and the window's menu) must not
    // leave the panel and the fault stage on different scenarios.
    const std::lock_guard<std::mutex> change(m_changeMutex);
    StopLocked();
    // The seed and the turnarounds are used before the scenario is moved into the driver below.
    m_stage.Reseed(scenario->seed);
    for (const auto& [target, range] : scenario->turnarounds)
        if (m_setTurnaround) {
            m_setTurnaround(target, range);
            // Remembered so that StopLocked knows which targets to give back.
            m_turnarounds.push_back(target);
        }
    auto driver = std::make_shared<ScenarioDriver>(std::move(*scenario), Clock::now());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_driver = driver;
    }
    m_stage.SetSchedule(driver);
    m_panel.SetDriver(driver);
    if (m_setReplays && driver->Replays())
        m_setReplays(driver);
    return {};
}

bool ScenarioSlot::Stop()
{
    const std::lock_guard<std::mutex> change(m_changeMutex);
    return StopLocked();
}

bool ScenarioSlot::StopLocked()
{
    // Moving the pointer out leaves m_driver null, so readers see nothing running from here on,
    // while this local keeps the driver alive through the steps below.
    std::shared_ptr<ScenarioDriver> driver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        driver = std::move(m_driver);
    }
    if (!driver)
        return false;
    // Targets are listed only when the handler was set, hence no check here.
    for (const FaultTarget& target : m_turnarounds)
        m_setTurnaround(target, std::nullopt);
    m_turnarounds.clear();
    if (m_setReplays)
        m_setReplays(nullptr);
    m_panel.SetDriver(nullptr);
    m_stage.SetSchedule(nullptr);
    // Last, when the stage no longer holds this driver as its schedule.
    driver->ClearArmed(m_stage.faults());
    return true;
}

std::shared_ptr<ScenarioDriver> ScenarioSlot::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_driver;
}

// The target's own text (hold and drift start there): the channel's, or
// that of the slot that answers the address.
std::string ScenarioSlot::StoredText(const ValueTarget& t) const
{
    if (t.channel == 232)
        return m_panel.ChannelText(t.number);
    // Slots count from 1 in the reply and from 0 in the table: slot 3 is slots[2]. An address no
    // slot answers gives an empty text.
    const SlotTable485 slots = m_panel.Slots();
    const auto reply = BuildReply485(static_cast<std::uint8_t>(t.number), slots);
    return reply ? slots[reply->slot - 1].value : std::string();
}

std::string ScenarioSlot::Name() const
{
    const auto d = Current();
    return d ? d->run().scenario().name : std::string();
}

std::optional<double> ScenarioSlot::Elapsed(Clock::time_point now) const
{
    // This copy keeps the scenario alive while it is read, even if a stop comes in between.
    const auto d = Current();
    if (!d)
        return std::nullopt;
    return d->run().Elapsed(now);
}

std::string ScenarioSlot::StatusJson(Clock::time_point now) const
{
    // One driver serves the whole reply, so a load midway cannot mix two scenarios in it.
    const auto d = Current();
    JsonLine status;
    status.Bool("ok", true).Bool("running", d != nullptr);
    if (!d)
        return status.Done();
    const ScenarioRun& run = d->run();
    JsonLine values;
    for (const ValueTarget& t : run.Targets()) {
        const std::string key = std::to_string(t.channel) + ":" + std::to_string(t.number);
        // A target without a text is still listed, as null.
        if (auto text = run.Text(t, now, StoredText(t)))
            values.Text(key.c_str(), *text);
        else
            values.Null(key.c_str());
    }
    return status.Text("name", run.scenario().name)
        .Real("elapsed", run.Elapsed(now))
        .Real("timeline", run.TimelineAt(now))
        .Bool("over", run.Over(now))
        .Raw("values", values.Done())
        .Done();
}
