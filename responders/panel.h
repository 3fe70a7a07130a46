#pragma once
#include "responders/reply232.h"
#include "responders/reply485.h"
#include "settings/settings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Told that texts of the panel changed (by a reply's normalising, a load, or
// an edit from outside). Called on the thread that changed them, with the
// panel locked: it only schedules a refresh, it never calls the panel back.
class PanelObserver {
public:
    virtual void PanelChanged() = 0;

protected:
    ~PanelObserver() = default;
};

// Fields driven from outside the operator's typing (a scenario): the text a
// field stands for at a moment, or nothing when it is not driven then. Any
// thread.
class PanelDriver {
public:
    using Clock = std::chrono::steady_clock;
    // `stored` is the field's own text: where a driven value may start from.
    // Given by the caller, which may hold the panel's lock, so a driver never
    // reaches back into the panel.
    virtual std::optional<std::string> Driven232(int channel, const std::string& stored,
                                                 Clock::time_point now) const = 0;
    virtual std::optional<std::string> Driven485(std::uint8_t address, const std::string& stored,
                                                 Clock::time_point now) const = 0;

protected:
    ~PanelDriver() = default;
};

// What the operator's panel holds: the sixteen 232 channel texts and the six
// 485 slots (address text, value text), reached by channel 1-16 and slot
// 1-6; and the reply rules run on them. Safe from reader threads and the UI
// thread at once: every call sees and leaves the texts whole.
class Panel {
public:
    // Empty for a number out of range.
    std::string ChannelText(int channel) const;
    SlotTexts485 Slot(int slot) const;
    ChannelTexts232 Channels() const;
    SlotTable485 Slots() const;

    // An edit; a number out of range changes nothing.
    void SetChannelText(int channel, const std::string& text);
    void SetSlotAddress(int slot, const std::string& text);
    void SetSlotValue(int slot, const std::string& text);
    // An edit from outside the fields (the control channel), saved at once
    // in turn with the replies' saves: a field nobody polls keeps it too.
    SaveOutcome StoreChannelText(int channel, const std::string& text);
    SaveOutcome StoreSlotAddress(int slot, const std::string& text);
    SaveOutcome StoreSlotValue(int slot, const std::string& text);

    // The 232 reply to the texts as they are, which are normalised in the
    // same step; the sixteen keys saved before it returns. `saved` tells
    // whether the save succeeded.
    struct Answer232 {
        Reply232 reply;
        bool saved = true;
    };
    Answer232 Answer232Now();

    // The 485 reply for `address`, or nothing (and nothing changed) when no
    // slot carries it; the answering slot's value normalised and its two
    // keys saved.
    struct Answer485 {
        Reply485 reply;
        bool saved = true;
    };
    std::optional<Answer485> Answer485Now(std::uint8_t address);

    // Every text from conn.ini (or from that reading of it), as stored.
    void LoadStored();
    void LoadStored(const FileText& read);
    // Takes from a reading of conn.ini only the keys someone else changed
    // since they were last loaded or saved here: an edit whose save is put
    // off (the control channel's set) stays, unless its key changed too.
    void TakeOutsideEdits(const FileText& read);

    // While a driver is set, a driven field answers with the driver's text of
    // the moment; its own text is neither normalised nor saved, so the
    // operator's stored value is there again when the driving ends. Null: none.
    void SetDriver(std::shared_ptr<const PanelDriver> driver);
    std::shared_ptr<const PanelDriver> Driver() const;
    // The 232 texts and 485 slots as the fields show them at `now`: driven
    // fields with the driver's text.
    ChannelTexts232 ShownChannels(PanelDriver::Clock::time_point now) const;
    SlotTable485 ShownSlots(PanelDriver::Clock::time_point now) const;

    // One observer, or none; set it on the UI thread. Dropping an observer
    // that has been replaced since leaves the new one.
    void SetObserver(PanelObserver* observer);
    void DropObserver(PanelObserver* observer);

private:
    template <class Edit>
    void Change(Edit edit);
    template <class Set>
    SaveOutcome Store(const std::string& key, const std::string& text, Set set);

    mutable std::mutex m_mutex;
    ChannelTexts232 m_channels;
    SlotTable485 m_slots;
    PanelObserver* m_observer = nullptr;
    std::shared_ptr<const PanelDriver> m_driver; // under m_mutex
};
