/*
 * Holds the panel's texts, answers polls from them and keeps the settings file in step. Edits go
 * through Change, which locks the panel and tells the observer when a text really changed. A
 * method that also saves takes WithSavesHeld first and the panel's lock inside it, and lets go of
 * the panel before SaveSettings runs; new code must keep that order. Driven texts are put only
 * into copies of the tables, so the stored ones stay as the operator left them.
 */
#include "responders/panel.h"

#include "responders/settings_saves.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"

namespace {

bool IsChannel(int channel)
{
    // Channels and slots count from 1 and the arrays from 0, hence the - 1 wherever they are
    // indexed.
    return channel >= 1 && channel <= kChannelCount232;
}

bool IsSlot(int slot)
{
    return slot >= 1 && slot <= kSlotCount485;
}

} // namespace

std::string Panel::ChannelText(int channel) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The getters return copies, which stay whole after the lock is released.
    return IsChannel(channel) ? m_channels[channel - 1] : std::string();
}

SlotTexts485 Panel::Slot(int slot) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return IsSlot(slot) ? m_slots[slot - 1] : SlotTexts485 {};
}

ChannelTexts232 Panel::Channels() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels;
}

SlotTable485 Panel::Slots() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots;
}

// Runs `edit` on the texts with the panel locked; the observer hears of it
// when it reports a change.
template <class Edit>
void Panel::Change(Edit edit)
{
    // The mutex is not recursive: neither `edit` nor the observer may call a Panel method that
    // locks it. `edit` runs whether or not there is an observer.
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (edit() && m_observer)
        m_observer->PanelChanged();
}

namespace {

bool Assign(std::string& field, const std::string& text)
{
    // Reporting an equal text as no change spares the observer a needless refresh.
    if (field == text)
        return false;
    field = text;
    return true;
}

} // namespace

void Panel::SetChannelText(int channel, const std::string& text)
{
    if (IsChannel(channel))
        Change([&] { return Assign(m_channels[channel - 1], text); });
}

void Panel::SetSlotAddress(int slot, const std::string& text)
{
    if (IsSlot(slot))
        Change([&] { return Assign(m_slots[slot - 1].address, text); });
}

void Panel::SetSlotValue(int slot, const std::string& text)
{
    if (IsSlot(slot))
        Change([&] { return Assign(m_slots[slot - 1].value, text); });
}

template <class Set>
SaveOutcome Panel::Store(const std::string& key, const std::string& text, Set set)
{
    SaveOutcome outcome = SaveOutcome::Saved;
    // Setting and saving are one step among the saves: a reply's save cannot come between them and
    // leave the file with an older text than the panel. The setter has released the panel's lock
    // by the time the file is written.
    WithSavesHeld([&] {
        set();
        outcome = SaveSettings({{key, text}}, true);
    });
    return outcome;
}

SaveOutcome Panel::StoreChannelText(int channel, const std::string& text)
{
    // A number out of range counts as Saved, though nothing is set or written.
    if (!IsChannel(channel))
        return SaveOutcome::Saved;
    return Store(ChannelKey232(channel), text, [&] { SetChannelText(channel, text); });
}

SaveOutcome Panel::StoreSlotAddress(int slot, const std::string& text)
{
    if (!IsSlot(slot))
        return SaveOutcome::Saved;
    return Store(AddressKey485(slot), text, [&] { SetSlotAddress(slot, text); });
}

SaveOutcome Panel::StoreSlotValue(int slot, const std::string& text)
{
    if (!IsSlot(slot))
        return SaveOutcome::Saved;
    return Store(ValueKey485(slot), text, [&] { SetSlotValue(slot, text); });
}

Panel::Answer232 Panel::Answer232Now()
{
    Answer232 answer;
    // Saves in the order of the normalising: the file ends with the newest.
    WithSavesHeld([&] {
        // Filled under the panel's lock and read again for the save, so both leave out the same
        // channels.
        std::array<bool, kChannelCount232> driven {};
        Change([&] {
            ChannelTexts232 texts = m_channels;
            if (m_driver) {
                // One moment for all channels, so that a single reply does not mix driven values
                // of different times.
                const auto now = PanelDriver::Clock::now(); // the moment the request is answered
                for (int k = 0; k < kChannelCount232; ++k)
                    if (auto text = m_driver->Driven232(k + 1, m_channels[k], now)) {
                        texts[k] = *text;
                        driven[k] = true;
                    }
            }
            // Built from the copy, in which driven channels carry the driver's text and the others
            // their own.
            answer.reply = BuildReply232(texts);
            bool changed = false;
            // Assign stands left of || so that it runs for every channel. With `changed` first,
            // the channels after the first change would not be normalised.
            for (int k = 0; k < kChannelCount232; ++k)
                changed = (!driven[k] && Assign(m_channels[k], answer.reply.normalised[k])) || changed;
            return changed;
        });
        // The keys in channel order, with one file replace.
        ProfileEntries keys;
        for (int k = 0; k < kChannelCount232; ++k)
            if (!driven[k])
                keys.emplace_back(ChannelKey232(k + 1), answer.reply.normalised[k]);
        // No keys are left when every channel is driven; with nothing to write, that is no
        // failure.
        answer.saved = keys.empty() || SaveSettings(keys) != SaveOutcome::Failed;
    });
    return answer;
}

std::optional<Panel::Answer485> Panel::Answer485Now(std::uint8_t address)
{
    std::optional<Answer485> answer;
    WithSavesHeld([&] {
        bool driven = false;
        Change([&] {
            // The first build finds the slot that answers. Without one, `answer` stays empty, the
            // observer hears nothing and no key is saved.
            auto reply = BuildReply485(address, m_slots);
            if (!reply)
                return false;
            const std::string& stored = m_slots[reply->slot - 1].value;
            const auto text = m_driver ? m_driver->Driven485(address, stored, PanelDriver::Clock::now()) : std::nullopt;
            if (text) {
                // A driven value needs a second build, since the first was made from the stored
                // text. Only the value differs in this copy; the addresses are the same.
                SlotTable485 slots = m_slots;
                slots[reply->slot - 1].value = *text;
                reply = BuildReply485(address, slots);
                driven = true;
            }
            // The true holds only until the save below gives the real result.
            answer = Answer485 {*reply, true};
            return !driven && Assign(m_slots[reply->slot - 1].value, reply->normalised);
        });
        if (answer) {
            const int slot = answer->reply.slot;
            // The address is saved even for a driven slot; the value is left out then, so the
            // driver's text never reaches the file.
            ProfileEntries keys {{AddressKey485(slot), answer->reply.addressText}};
            if (!driven)
                keys.emplace_back(ValueKey485(slot), answer->reply.normalised);
            answer->saved = SaveSettings(keys) != SaveOutcome::Failed;
        }
    });
    return answer;
}

namespace {

// Every stored text, from one reading of the file: the 232 channels, then
// each slot's address and value.
std::vector<StoredSetting> ReadStored(const FileText& read)
{
    // The order here must match Fields, as the two lists are paired by index: after the sixteen
    // channels, index 16 is slot 1's address and 17 its value.
    std::vector<std::string> keys;
    for (int k = 0; k < kChannelCount232; ++k)
        keys.push_back(ChannelKey232(k + 1));
    for (int i = 0; i < kSlotCount485; ++i) {
        keys.push_back(AddressKey485(i + 1));
        keys.push_back(ValueKey485(i + 1));
    }
    return TakeSettings(read, keys);
}

// The fields in the order ReadStored gives them.
std::vector<std::string*> Fields(ChannelTexts232& channels, SlotTable485& slots)
{
    // These point into the panel's own tables, so they are used only inside Change, with the lock
    // held.
    std::vector<std::string*> fields;
    for (std::string& channel : channels)
        fields.push_back(&channel);
    for (SlotTexts485& slot : slots) {
        fields.push_back(&slot.address);
        fields.push_back(&slot.value);
    }
    return fields;
}

} // namespace

void Panel::LoadStored()
{
    LoadStored(ReadSettingsFile());
}

void Panel::LoadStored(const FileText& read)
{
    // The keys are looked up before the panel is locked, which keeps polls from waiting on it.
    const std::vector<StoredSetting> stored = ReadStored(read);
    Change([&] {
        bool changed = false;
        const std::vector<std::string*> fields = Fields(m_channels, m_slots);
        // Every field is overwritten, an edit not yet saved included; TakeOutsideEdits is the
        // gentler way.
        for (std::size_t i = 0; i < fields.size(); ++i)
            changed = Assign(*fields[i], stored[i].text) || changed;
        return changed;
    });
}

void Panel::TakeOutsideEdits(const FileText& read)
{
    const std::vector<StoredSetting> stored = ReadStored(read);
    Change([&] {
        bool changed = false;
        const std::vector<std::string*> fields = Fields(m_channels, m_slots);
        // `news` is tested first, so a field whose key has no news is not touched, even where its
        // text differs from the file's.
        for (std::size_t i = 0; i < fields.size(); ++i)
            changed = (stored[i].news && Assign(*fields[i], stored[i].text)) || changed;
        return changed;
    });
}

void Panel::SetDriver(std::shared_ptr<const PanelDriver> driver)
{
    // The fields show the change: driven values now, stored ones after.
    Change([&] {
        // If this was the last reference, the former driver is destroyed here with the panel
        // locked, so its destructor must not call the panel either.
        m_driver = std::move(driver);
        return true;
    });
}

std::shared_ptr<const PanelDriver> Panel::Driver() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The shared pointer returned keeps the driver alive for the caller even if SetDriver replaces
    // it.
    return m_driver;
}

ChannelTexts232 Panel::ShownChannels(PanelDriver::Clock::time_point now) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ChannelTexts232 texts = m_channels;
    // Only for showing: nothing is normalised, stored or saved, unlike in Answer232Now.
    for (int k = 0; m_driver && k < kChannelCount232; ++k)
        if (auto text = m_driver->Driven232(k + 1, m_channels[k], now))
            texts[k] = *text;
    return texts;
}

SlotTable485 Panel::ShownSlots(PanelDriver::Clock::time_point now) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    SlotTable485 slots = m_slots;
    if (!m_driver)
        return slots;
    // The slot that answers an address shows what that address answers now.
    for (int address = 0; address <= 255; ++address) {
        const auto reply = BuildReply485(static_cast<std::uint8_t>(address), m_slots);
        if (!reply)
            continue;
        const std::string& stored = m_slots[reply->slot - 1].value;
        if (auto text = m_driver->Driven485(static_cast<std::uint8_t>(address), stored, now))
            slots[reply->slot - 1].value = *text;
    }
    return slots;
}

void Panel::SetObserver(PanelObserver* observer)
{
    // PanelChanged is called under this same lock, so once this returns no call to the former
    // observer is still running.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = observer;
}

void Panel::DropObserver(PanelObserver* observer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // After this the observer gets no more calls and may be destroyed.
    if (m_observer == observer)
        m_observer = nullptr;
}
