/*
 * Ties control ids to panel texts in both directions. An operator's edit is written straight to
 * the panel, while a notice from the panel queues one ShowAll, which reads both tables and hands
 * every text to m_show. Bind starts the notices and fills the fields at once; Unbind ends them.
 * While a driver is set the fields show its texts, but the driven marks are worked out from the
 * stored ones.
 */
#include "responders/panel_fields.h"

#include "settings/control_ids.h"

namespace {

// Where a control's text lives in the panel: channel n, or slot n's address
// or value; 0 when it is no panel field.
struct FieldPlace {
    int channel = 0;
    int addressOf = 0;
    int valueOf = 0;
};

FieldPlace PlaceOf(int controlId)
{
    for (int k = 0; k < kChannelCount232; ++k)
        if (kChannelFields[k] == controlId)
            return {k + 1, 0, 0};
    for (int i = 0; i < kSlotCount485; ++i) {
        if (kSlotFields[i].address == controlId)
            return {0, i + 1, 0};
        if (kSlotFields[i].value == controlId)
            return {0, 0, i + 1};
    }
    return {};
}

} // namespace

void PanelFields::Bind()
{
    m_bound = true;
    m_panel.SetObserver(this);
    ShowAll();
}

void PanelFields::Unbind()
{
    // The destructor comes through here too, so m_bound keeps a second call from dropping an
    // observer already dropped.
    if (m_bound)
        m_panel.DropObserver(this);
    m_bound = false;
}

void PanelFields::ShowAll()
{
    m_refreshQueued = false; // before reading: a change from now on queues again
    // One `now` for texts and marks, so that both describe the same moment.
    const auto now = PanelDriver::Clock::now();
    const auto driver = m_panel.Driver();
    const ChannelTexts232 channels = driver ? m_panel.ShownChannels(now) : m_panel.Channels();
    const SlotTable485 slots = driver ? m_panel.ShownSlots(now) : m_panel.Slots();
    for (int k = 0; k < kChannelCount232; ++k)
        m_show(kChannelFields[k], channels[k]);
    for (int i = 0; i < kSlotCount485; ++i) {
        m_show(kSlotFields[i].address, slots[i].address);
        m_show(kSlotFields[i].value, slots[i].value);
    }
    // Without a driver the tables read above already are the stored ones; with one they have to be
    // read again.
    if (m_driven.mark)
        MarkDriven(driver.get(), driver ? m_panel.Channels() : channels, driver ? m_panel.Slots() : slots, now);
    if (m_driven.driving)
        m_driven.driving(driver != nullptr);
}

// `slots` as stored: which slot answers an address is the operator's choice.
void PanelFields::MarkDriven(const PanelDriver* driver, const ChannelTexts232& channels, const SlotTable485& slots,
                             PanelDriver::Clock::time_point now)
{
    bool value485[kSlotCount485] = {};
    // Goes by address, since only the first slot with an address answers: with slots 2 and 5 both
    // at 7, only slot 2 is marked. The counter is an int because a std::uint8_t would wrap at 255
    // and never end the loop.
    for (int address = 0; driver && address <= 255; ++address) {
        const auto a = static_cast<std::uint8_t>(address);
        const auto reply = BuildReply485(a, slots);
        if (reply && driver->Driven485(a, slots[reply->slot - 1].value, now))
            value485[reply->slot - 1] = true;
    }
    for (int k = 0; k < kChannelCount232; ++k)
        m_driven.mark(kChannelFields[k], driver && driver->Driven232(k + 1, channels[k], now));
    for (int i = 0; i < kSlotCount485; ++i)
        m_driven.mark(kSlotFields[i].value, value485[i]);
}

bool PanelFields::Edited(int controlId, const std::string& text)
{
    const FieldPlace at = PlaceOf(controlId);
    if (at.channel)
        m_panel.SetChannelText(at.channel, text);
    else if (at.addressOf)
        m_panel.SetSlotAddress(at.addressOf, text);
    else if (at.valueOf)
        m_panel.SetSlotValue(at.valueOf, text);
    return at.channel || at.addressOf || at.valueOf;
}

std::optional<std::string> PanelFields::TextOf(int controlId) const
{
    const FieldPlace at = PlaceOf(controlId);
    if (at.channel)
        return m_panel.ChannelText(at.channel);
    if (at.addressOf)
        return m_panel.Slot(at.addressOf).address;
    if (at.valueOf)
        return m_panel.Slot(at.valueOf).value;
    return std::nullopt;
}

void PanelFields::PanelChanged()
{
    // exchange gives the old value, so only the first of several notices posts; ShowAll clears the
    // flag again.
    if (!m_refreshQueued.exchange(true))
        m_ui.Post([this] { ShowAll(); });
}
