#include "responders/reply_routines.h"

#include "responders/reply232.h"
#include "serial/channel_link.h"
#include "settings/control_ids.h"
#include "settings/settings.h"
#include "settings/stored_fields.h"

int SendReply232(const DialogFields& fields, CChannelLink& link)
{
    ChannelTexts232 texts;
    for (int k = 0; k < kChannelCount232; ++k)
        texts[k] = fields.pfnGetText(fields.owner, kChannelFields[k]);
    const Reply232 reply = BuildReply232(texts);

    // Every key saved and every field normalised before the frame goes out;
    // the sixteen keys in channel order, with one file replace.
    ProfileEntries keys;
    for (int k = 0; k < kChannelCount232; ++k)
        keys.emplace_back(ChannelKey232(k + 1), reply.normalised[k]);
    link.NoteSettingsWrite(WriteSettings(keys));
    for (int k = 0; k < kChannelCount232; ++k)
        fields.pfnSetText(fields.owner, kChannelFields[k], reply.normalised[k]);
    return link.Send(reply.frame.data(), kReplySize232);
}

int FillDeviceValue(const DialogFields& fields, int address, Frame485& frame, CChannelLink& link)
{
    if (address < 0 || address > 255)
        return 0;
    SlotTable485 table;
    for (int i = 0; i < kSlotCount485; ++i)
        table[i] = {fields.pfnGetText(fields.owner, kSlotFields[i].address),
                    fields.pfnGetText(fields.owner, kSlotFields[i].value)};
    const auto reply = BuildReply485(static_cast<std::uint8_t>(address), table);
    if (!reply)
        return 0;
    fields.pfnSetText(fields.owner, kSlotFields[reply->slot - 1].value, reply->normalised);
    link.NoteSettingsWrite(WriteSettings({{AddressKey485(reply->slot), reply->addressText},
                                          {ValueKey485(reply->slot), reply->normalised}}));
    frame = reply->frame;
    return 1;
}

int SendReply485(const DialogFields& fields, CChannelLink& link, int address)
{
    Frame485 frame {};
    if (!FillDeviceValue(fields, address, frame, link))
        return 0;
    link.Send(frame.data(), kReplySize485);
    return 1;
}
